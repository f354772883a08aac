// Rendering a status snapshot and applying a storage mode.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openHud, snapshot, useBrowser } from './support/hud.mjs';

const env = useBrowser();

const GREEN = { background: 'rgb(34, 197, 94)', shadow: 'rgba(34, 197, 94, 0.75) 0px 0px 10px 0px' };
const BLUE = { background: 'rgb(59, 130, 246)', shadow: 'rgba(59, 130, 246, 0.75) 0px 0px 10px 0px' };
const AMBER = { background: 'rgb(212, 169, 66)', shadow: 'rgba(212, 169, 66, 0.6) 0px 0px 10px 0px' };

async function rendered(hud) {
  return {
    message: await hud.text('#message'),
    path: await hud.text('#path'),
    error: await hud.text('#error'),
    errorHidden: await hud.hidden('#error-row'),
    phase: await hud.attribute('#status-dot', 'data-phase'),
  };
}

test('state_emit snapshots render texts, phase and the error row', async (t) => {
  const hud = await openHud(env());
  const long = 'x'.repeat(400);
  const cases = [
    {
      name: 'nulls show dashes and hide the error row',
      snapshot: { message: 'Ready', last_saved_path: null, last_error: null },
      want: { message: 'Ready', path: '-', error: '-', errorHidden: true, phase: 'idle' },
    },
    {
      name: 'a saved path',
      snapshot: { message: 'Capture complete. Path copied.', last_saved_path: '/home/dev/screenshots/20250114-093005-042.png' },
      want: {
        message: 'Capture complete. Path copied.',
        path: '/home/dev/screenshots/20250114-093005-042.png',
        error: '-',
        errorHidden: true,
        phase: 'idle',
      },
    },
    {
      name: 'an empty path stays empty',
      snapshot: { last_saved_path: '' },
      want: { message: 'Ready', path: '', error: '-', errorHidden: true, phase: 'idle' },
    },
    {
      name: 'an error shows the row',
      snapshot: { phase: 'error', message: 'Clipboard wait timed out', last_error: 'Clipboard wait timed out' },
      want: {
        message: 'Clipboard wait timed out',
        path: '-',
        error: 'Clipboard wait timed out',
        errorHidden: false,
        phase: 'error',
      },
    },
    {
      name: 'an empty error keeps the row hidden',
      snapshot: { phase: 'error', message: '', last_error: '' },
      want: { message: '', path: '-', error: '', errorHidden: true, phase: 'error' },
    },
    {
      name: 'the error row hides again when the error clears',
      snapshot: { phase: 'snipping', message: 'Open snipping and capture an area' },
      want: { message: 'Open snipping and capture an area', path: '-', error: '-', errorHidden: true, phase: 'snipping' },
    },
    {
      name: 'long texts are kept whole',
      snapshot: { phase: 'saving', message: long, last_saved_path: long, last_error: long },
      want: { message: long, path: long, error: long, errorHidden: false, phase: 'saving' },
    },
    {
      name: 'markup in texts stays text',
      snapshot: {
        message: '<b>bold</b>',
        last_saved_path: '<img src=x onerror="window.__owned=1">',
        last_error: '&amp; <script>window.__owned=1</script>',
      },
      want: {
        message: '<b>bold</b>',
        path: '<img src=x onerror="window.__owned=1">',
        error: '&amp; <script>window.__owned=1</script>',
        errorHidden: false,
        phase: 'idle',
      },
    },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await hud.emitStatus(snapshot(c.snapshot));
        assert.deepEqual(await rendered(hud), c.want);
      });
    }
    const injected = await hud.page.evaluate(() => ({
      elements: document.querySelectorAll('main b, main script, main img:not(.app-icon)').length,
      owned: window.__owned,
    }));
    assert.deepEqual(injected, { elements: 0, owned: undefined });
  } finally {
    await hud.close();
  }
});

test('rendering does nothing when one of its five elements is missing', async (t) => {
  for (const id of ['message', 'path', 'error', 'error-row', 'status-dot']) {
    await t.test(`#${id} missing`, async () => {
      const hud = await openHud(env());
      try {
        await hud.page.evaluate((i) => document.getElementById(i).remove(), id);
        await hud.emitStatus(snapshot({ phase: 'error', message: 'changed', last_saved_path: '/x', last_error: 'e' }));
        const left = await hud.page.evaluate(() => ({
          message: document.getElementById('message')?.textContent ?? null,
          path: document.getElementById('path')?.textContent ?? null,
          phase: document.getElementById('status-dot')?.dataset.phase ?? null,
          rowHidden: document.getElementById('error-row')?.classList.contains('hidden') ?? null,
        }));
        const untouched = { message: 'Ready', path: '-', phase: 'idle', rowHidden: true };
        const expected = Object.fromEntries(
          Object.entries(untouched).map(([k, v]) => {
            const gone = { message: 'message', path: 'path', phase: 'status-dot', rowHidden: 'error-row' }[k] === id;
            return [k, gone ? null : v];
          }),
        );
        assert.deepEqual(left, expected);
        assert.deepEqual(hud.errors, []);
      } finally {
        await hud.close();
      }
    });
  }
});

test('the dot colour follows the phase', async (t) => {
  const hud = await openHud(env());
  const cases = [
    ['idle', GREEN],
    ['inserting', GREEN],
    ['snipping', BLUE],
    ['saving', BLUE],
    ['error', AMBER],
    ['unknown', GREEN],
  ];
  try {
    for (const [phase, colour] of cases) {
      await t.test(phase, async () => {
        await hud.emitStatus(snapshot({ phase }));
        assert.equal(await hud.attribute('#status-dot', 'data-phase'), phase);
        assert.deepEqual(
          {
            background: await hud.style('#status-dot', 'background-color'),
            shadow: await hud.style('#status-dot', 'box-shadow'),
          },
          colour,
        );
      });
    }
  } finally {
    await hud.close();
  }
});

test('a capture that is not ok is followed by a status read, which is rendered', async (t) => {
  const failed = snapshot({ phase: 'error', message: 'Capture already running', last_error: 'Capture already running' });
  const cases = [
    { name: 'ok false', reply: { value: { ok: false, operation_id: 0, saved_path: null, error: 'x' } }, reads: 1 },
    { name: 'no outcome', reply: { value: null }, reads: 1 },
    { name: 'ok not a boolean', reply: { value: { ok: 'true' } }, reads: 1 },
    { name: 'ok true', reply: { value: { ok: true, operation_id: 3, saved_path: '/a.png', error: null } }, reads: 0 },
    { name: 'request rejected', reply: { error: 'capture task failed' }, reads: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const hud = await openHud(env(), { trigger_capture: c.reply });
      try {
        await hud.setReply('get_status', { value: failed });
        await hud.page.click('#capture-btn');
        await hud.waitForCall('trigger_capture');
        await hud.settleFrame();
        const reads = (await hud.names()).filter((n) => n === 'get_status').length - 1;
        assert.equal(reads, c.reads);
        assert.equal(await hud.text('#message'), c.reads ? 'Capture already running' : 'Ready');
        assert.equal(await hud.hidden('#error-row'), c.reads === 0);
        assert.deepEqual((await hud.calls()).find((x) => x.name === 'trigger_capture').args, {});
      } finally {
        await hud.close();
      }
    });
  }
});

test('the storage mode sets the button border and title', async (t) => {
  const cases = [
    { mode: 'windows', border: 'rgba(59, 130, 246, 0.5)', title: 'Mode: Windows (click to switch)' },
    { mode: 'wsl', border: 'rgba(249, 115, 22, 0.5)', title: 'Mode: WSL (click to switch)' },
    { mode: 'WSL', border: 'rgba(255, 255, 255, 0.14)', title: 'Mode: Windows (click to switch)' },
    { mode: 'other', border: 'rgba(255, 255, 255, 0.14)', title: 'Mode: Windows (click to switch)' },
  ];
  for (const c of cases) {
    await t.test(`start-up reply ${c.mode}`, async () => {
      const hud = await openHud(env(), { get_storage_mode: { value: c.mode } });
      try {
        assert.equal(await hud.attribute('#config-btn', 'data-mode'), c.mode);
        assert.equal(await hud.attribute('#config-btn', 'title'), c.title);
        assert.equal(await hud.style('#config-btn', 'border-top-color'), c.border);
      } finally {
        await hud.close();
      }
    });
  }
  await t.test('toggle replies apply in turn; a failed toggle changes nothing', async () => {
    const hud = await openHud(env());
    try {
      await hud.page.mouse.move(0, 0);
      for (const [reply, mode] of [
        [{ value: 'windows' }, 'windows'],
        [{ value: 'wsl' }, 'wsl'],
        [{ error: 'failed to write settings file /x/settings.json: Permission denied' }, 'wsl'],
      ]) {
        const before = (await hud.names()).filter((n) => n === 'toggle_storage_mode').length;
        await hud.setReply('toggle_storage_mode', reply);
        await hud.page.locator('#config-btn').click();
        await hud.waitForCall('toggle_storage_mode', { count: before + 1 });
        await hud.settleFrame();
        assert.equal(await hud.attribute('#config-btn', 'data-mode'), mode);
      }
      assert.deepEqual(hud.errors, []);
    } finally {
      await hud.close();
    }
  });
});

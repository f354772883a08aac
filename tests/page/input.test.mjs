// Keyboard shortcuts, the drag rule and the buttons.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openHud, snapshot, useBrowser } from './support/hud.mjs';

const env = useBrowser();

async function countOf(hud, name) {
  return (await hud.names()).filter((n) => n === name).length;
}

test('keyboard shortcuts', async (t) => {
  const hud = await openHud(env());
  const cases = [
    { keys: 'Alt+S', command: 'trigger_capture' },
    { keys: 'Alt+s', command: 'trigger_capture' },
    { keys: 'Alt+Shift+S', command: 'trigger_capture' },
    { keys: 'Control+Alt+S', command: 'trigger_capture' },
    { keys: 'Control+E', command: 'test_error' },
    { keys: 'Control+Shift+E', command: 'test_error' },
    { keys: 'Control+Alt+E', command: 'test_error' },
    { keys: 'S', command: null },
    { keys: 'Shift+S', command: null },
    { keys: 'Control+S', command: null },
    { keys: 'Alt+E', command: null },
    { keys: 'E', command: null },
    { keys: 'Alt+D', command: null },
  ];
  try {
    await hud.page.evaluate(() => {
      window.__keys = [];
      // Added after the page's own listener, so it sees what that one decided.
      window.addEventListener('keydown', (e) => {
        if (!['Alt', 'Control', 'Shift'].includes(e.key)) window.__keys.push(e.defaultPrevented);
      });
    });
    for (const c of cases) {
      await t.test(c.keys, async () => {
        const before = await hud.names();
        await hud.page.keyboard.press(c.keys);
        await hud.settleFrame();
        const added = (await hud.names()).slice(before.length);
        assert.deepEqual(added, c.command ? [c.command] : []);
        const prevented = await hud.page.evaluate(() => window.__keys.at(-1));
        assert.equal(prevented, c.command !== null, 'default action prevented only for a shortcut');
      });
    }
  } finally {
    await hud.close();
  }
});

// Where to press, as a point inside an element's box (fractions of width and height,
// or pixel offsets from the box's top left when given as { dx, dy }).
const PRESS_TARGETS = [
  { name: 'status message', selector: '#message', at: [0.5, 0.5], drags: true },
  { name: 'status dot', selector: '#status-dot', at: [0.5, 0.5], drags: true },
  { name: 'path value', selector: '#path', at: [0.2, 0.5], drags: true },
  { name: 'path label', selector: '.path-label', at: [0.5, 0.5], drags: true },
  { name: 'path box edge', selector: '.path-row', at: { dx: 2, dy: 2 }, drags: true },
  { name: 'header title', selector: '.hud-title', at: [0.5, 0.5], drags: true },
  { name: 'header middle', selector: '.hud-header', at: [0.5, 0.5], drags: true },
  { name: 'version', selector: '#version', at: [0.5, 0.5], drags: true },
  { name: 'card padding, left', selector: '.hud', at: { dx: 3, dy: 70 }, drags: true },
  { name: 'card padding, bottom', selector: '.hud', at: { dx: 150, dy: -3 }, drags: true },
  { name: 'error row', selector: '#error-row', at: [0.5, 0.5], drags: true },
  { name: 'capture icon', selector: '#capture-btn', at: [0.5, 0.5], drags: false, hit: 'IMG' },
  { name: 'capture button edge', selector: '#capture-btn', at: { dx: 2, dy: 2 }, drags: false, hit: 'BUTTON' },
  { name: 'mode gear', selector: '#config-btn path', at: [0.5, 0.15], drags: false },
  { name: 'mode button edge', selector: '#config-btn', at: { dx: 2, dy: 14 }, drags: false, hit: 'BUTTON' },
  { name: 'close cross', selector: '#close-btn svg', at: [0.5, 0.5], drags: false },
  { name: 'close button edge', selector: '#close-btn', at: { dx: 26, dy: 14 }, drags: false, hit: 'BUTTON' },
];

function pointIn(box, at) {
  if (Array.isArray(at)) return { x: box.x + box.width * at[0], y: box.y + box.height * at[1] };
  return {
    x: at.dx >= 0 ? box.x + at.dx : box.right + at.dx,
    y: at.dy >= 0 ? box.y + at.dy : box.bottom + at.dy,
  };
}

test('a primary press drags the window except inside buttons', async (t) => {
  const hud = await openHud(env(), { trigger_capture: { value: { ok: true } } });
  try {
    await hud.emitStatus(snapshot({ phase: 'error', message: 'e', last_error: 'e', last_saved_path: '/p.png' }));
    for (const target of PRESS_TARGETS) {
      await t.test(target.name, async () => {
        const { x, y } = pointIn(await hud.box(target.selector), target.at);
        const hit = await hud.page.evaluate(([px, py]) => {
          const el = document.elementFromPoint(px, py);
          return { tag: el.tagName.toUpperCase(), inButton: !!el.closest('button') };
        }, [x, y]);
        assert.equal(hit.inButton, !target.drags, `pressed ${hit.tag}`);
        if (target.hit) assert.equal(hit.tag, target.hit);

        const before = await countOf(hud, 'drag_window');
        await hud.page.mouse.move(x, y);
        await hud.page.mouse.down();
        await hud.page.mouse.up();
        await hud.settleFrame();
        assert.equal(await countOf(hud, 'drag_window'), before + (target.drags ? 1 : 0));
      });
    }
  } finally {
    await hud.close();
  }
});

test('other mouse buttons never drag', async (t) => {
  const hud = await openHud(env());
  try {
    const { x, y } = pointIn(await hud.box('#message'), [0.5, 0.5]);
    for (const button of ['right', 'middle']) {
      await t.test(button, async () => {
        await hud.page.mouse.move(x, y);
        await hud.page.mouse.down({ button });
        await hud.page.mouse.up({ button });
        await hud.settleFrame();
        assert.equal(await countOf(hud, 'drag_window'), 0);
      });
    }
  } finally {
    await hud.close();
  }
});

test('drag requests are not awaited: each press sends one, even while one is pending', async () => {
  const hud = await openHud(env(), { drag_window: { defer: true } });
  try {
    const { x, y } = pointIn(await hud.box('#message'), [0.5, 0.5]);
    for (let i = 0; i < 3; i++) {
      await hud.page.mouse.move(x, y);
      await hud.page.mouse.down();
      await hud.page.mouse.up();
    }
    await hud.waitForCall('drag_window', { settled: false, count: 3 });
    await hud.page.keyboard.press('Alt+S');
    await hud.waitForCall('trigger_capture');
  } finally {
    await hud.close();
  }
});

test('buttons invoke their commands with no arguments', async (t) => {
  const cases = [
    { button: '#capture-btn', command: 'trigger_capture' },
    { button: '#config-btn', command: 'toggle_storage_mode' },
    { button: '#close-btn', command: 'hide_app' },
  ];
  for (const c of cases) {
    await t.test(c.command, async () => {
      const hud = await openHud(env());
      try {
        await hud.page.click(c.button);
        const call = await hud.waitForCall(c.command);
        assert.deepEqual(call.args, {});
        assert.equal(await countOf(hud, 'drag_window'), 0);
      } finally {
        await hud.close();
      }
    });
  }
});

test('a failing hide request changes nothing on the page', async () => {
  const hud = await openHud(env(), { hide_app: { error: 'state not managed' } });
  try {
    await hud.emitStatus(snapshot({ message: 'Capture complete. Path copied.', last_saved_path: '/a.png' }));
    const before = await hud.page.locator('main').innerHTML();
    await hud.page.click('#close-btn');
    await hud.waitForCall('hide_app');
    await hud.settleFrame();
    assert.equal(await hud.page.locator('main').innerHTML(), before);
    assert.deepEqual(hud.errors, []);
  } finally {
    await hud.close();
  }
});

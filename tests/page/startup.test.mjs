// The start-up sequence: its order, the initial content it leaves until the
// replies come, and where it stops when a step fails.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openHud, snapshot, useBrowser } from './support/hud.mjs';

const env = useBrowser();

const INITIAL = {
  version: 'v…',
  versionTitle: 'App version',
  phase: 'idle',
  message: 'Ready',
  path: '-',
  errorHidden: true,
  mode: 'wsl',
  modeTitle: 'Mode: WSL (click to switch)',
};

async function visibleState(hud) {
  return {
    version: await hud.text('#version'),
    versionTitle: await hud.attribute('#version', 'title'),
    phase: await hud.attribute('#status-dot', 'data-phase'),
    message: await hud.text('#message'),
    path: await hud.text('#path'),
    errorHidden: await hud.hidden('#error-row'),
    mode: await hud.attribute('#config-btn', 'data-mode'),
    modeTitle: await hud.attribute('#config-btn', 'title'),
  };
}

test('subscribes first, then reads the mode, then asks status and version together', async () => {
  const deferred = { defer: true };
  const hud = await openHud(
    env(),
    { 'listen:state_emit': deferred, get_storage_mode: deferred, get_status: deferred, version: deferred },
    { waitForStartup: false },
  );
  try {
    const listen = await hud.waitForCall('state_emit', { settled: false });
    assert.equal(listen.kind, 'listen');
    await hud.settleFrame();
    assert.deepEqual(await hud.names(), ['state_emit'], 'nothing else before the subscription is in place');
    assert.deepEqual(await visibleState(hud), INITIAL);

    await hud.settle(listen.seq, { value: null });
    const mode = await hud.waitForCall('get_storage_mode', { settled: false });
    assert.deepEqual(mode.args, {});
    await hud.settleFrame();
    assert.deepEqual(await hud.names(), ['state_emit', 'get_storage_mode']);

    await hud.settle(mode.seq, { value: 'windows' });
    const status = await hud.waitForCall('get_status', { settled: false });
    const version = await hud.waitForCall('version', { settled: false });
    assert.equal(await hud.attribute('#config-btn', 'data-mode'), 'windows');
    // Both requests are out before either has an answer.
    assert.deepEqual(
      (await hud.calls()).slice(2).map(({ name, settled }) => [name, settled]).sort(),
      [['get_status', false], ['version', false]],
    );

    await hud.settle(version.seq, { value: '0.2.1' });
    await hud.page.waitForFunction(() => document.getElementById('version').textContent === 'v0.2.1');
    assert.equal(await hud.attribute('#version', 'title'), 'tovik v0.2.1');
    assert.equal(await hud.text('#message'), 'Ready', 'status not rendered before its reply');

    await hud.settle(status.seq, {
      value: snapshot({ phase: 'error', message: 'boom', last_error: 'boom', last_saved_path: '/tmp/a.png' }),
    });
    await hud.page.waitForFunction(() => document.getElementById('message').textContent === 'boom');
    assert.equal(await hud.text('#path'), '/tmp/a.png');
    assert.equal(await hud.hidden('#error-row'), false);
    assert.deepEqual(hud.errors, []);
  } finally {
    await hud.close();
  }
});

test('keyboard shortcuts start working once the subscription is in place', async () => {
  const hud = await openHud(env(), { 'listen:state_emit': { defer: true } }, { waitForStartup: false });
  try {
    const listen = await hud.waitForCall('state_emit', { settled: false });
    await hud.page.keyboard.press('Alt+S');
    await hud.settleFrame();
    assert.ok(!(await hud.names()).includes('trigger_capture'));
    await hud.settle(listen.seq, { value: null });
    await hud.waitForCall('version');
    await hud.page.keyboard.press('Alt+S');
    await hud.waitForCall('trigger_capture');
  } finally {
    await hud.close();
  }
});

test('a failing storage-mode read stops start-up; buttons, keys and events still work', async () => {
  const hud = await openHud(
    env(),
    { get_storage_mode: { error: 'settings lock poisoned' } },
    { waitForStartup: false },
  );
  try {
    await hud.waitForCall('get_storage_mode');
    await hud.settleFrame();
    assert.deepEqual(await hud.names(), ['state_emit', 'get_storage_mode']);
    assert.deepEqual(await visibleState(hud), INITIAL);

    await hud.page.click('#config-btn');
    await hud.waitForCall('toggle_storage_mode');
    await hud.page.waitForFunction(() => document.getElementById('config-btn').dataset.mode === 'windows');
    await hud.page.click('#capture-btn');
    await hud.waitForCall('trigger_capture');
    await hud.page.click('#close-btn');
    await hud.waitForCall('hide_app');
    await hud.page.keyboard.press('Control+E');
    await hud.waitForCall('test_error');

    await hud.emitStatus(snapshot({ phase: 'snipping', message: 'Open snipping and capture an area' }));
    assert.equal(await hud.text('#message'), 'Open snipping and capture an area');
    assert.equal(await hud.text('#version'), 'v…', 'version is never asked');
    assert.ok(!(await hud.names()).includes('version'));
    assert.ok(!(await hud.names()).includes('get_status'));
  } finally {
    await hud.close();
  }
});

test('a failing subscription stops start-up before the keyboard and the mode', async () => {
  const hud = await openHud(
    env(),
    { 'listen:state_emit': { error: 'event.listen not allowed' } },
    { waitForStartup: false },
  );
  try {
    await hud.waitForCall('state_emit');
    await hud.page.keyboard.press('Alt+S');
    await hud.settleFrame();
    assert.deepEqual(await hud.names(), ['state_emit']);
    await hud.page.click('#capture-btn');
    await hud.waitForCall('trigger_capture');
  } finally {
    await hud.close();
  }
});

test('a failing status read still lets the version label be set', async () => {
  const hud = await openHud(env(), { get_status: { error: 'status lock poisoned' } });
  try {
    await hud.waitForCall('get_status');
    assert.equal(await hud.text('#version'), 'v0.2.1');
    assert.equal(await hud.attribute('#version', 'title'), 'tovik v0.2.1');
    assert.equal(await hud.text('#message'), 'Ready');
  } finally {
    await hud.close();
  }
});

test('version label', async (t) => {
  const cases = [
    { name: 'answered', reply: { value: '0.2.1' }, text: 'v0.2.1', title: 'tovik v0.2.1' },
    { name: 'another version', reply: { value: '10.0.0-rc1' }, text: 'v10.0.0-rc1', title: 'tovik v10.0.0-rc1' },
    { name: 'query fails', reply: { error: 'app.version not allowed' }, text: 'v?', title: 'App version' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const hud = await openHud(env(), { version: c.reply });
      try {
        await hud.waitForCall('get_status');
        assert.equal(await hud.text('#version'), c.text);
        assert.equal(await hud.attribute('#version', 'title'), c.title);
      } finally {
        await hud.close();
      }
    });
  }
});

test('the markup carries every id, class, text and attribute the card needs', async () => {
  // Start-up held at its first step, so the markup is as loaded.
  const hud = await openHud(env(), { 'listen:state_emit': { defer: true } }, { waitForStartup: false });
  try {
    const facts = await hud.page.evaluate(() => {
      const el = (s) => document.querySelector(s);
      const attrs = (s, ...names) => Object.fromEntries(names.map((n) => [n, el(s)?.getAttribute(n)]));
      const icon = (s) => {
        const svg = el(s);
        return {
          cls: svg.getAttribute('class'),
          viewBox: svg.getAttribute('viewBox'),
          fill: svg.getAttribute('fill'),
          hidden: svg.getAttribute('aria-hidden'),
        };
      };
      return {
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: el('meta[name=viewport]').content,
        title: document.title,
        moduleScripts: [...document.querySelectorAll('script')].map((s) => [s.type, !!s.src, s.textContent]),
        stylesheets: document.querySelectorAll('link[rel=stylesheet]').length,
        rows: [...el('main').children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`),
        hud: attrs('main.hud', 'aria-live', 'data-drag-region'),
        header: attrs('header.hud-header', 'data-drag-region'),
        title_text: el('.hud-header > .hud-title').textContent,
        version: attrs('.hud-header > #version', 'class', 'title'),
        topRow: [...el('section.top-row').children].map((c) => c.id || c.className),
        capture: attrs('#capture-btn', 'class', 'type', 'aria-label'),
        captureImg: attrs('#capture-btn > img', 'src', 'class', 'alt'),
        statusRow: attrs('div.status-row', 'data-drag-region'),
        dot: attrs('.status-row > #status-dot', 'class', 'data-phase', 'aria-hidden'),
        message: attrs('.status-row > #message', 'class'),
        config: attrs('#config-btn', 'class', 'type', 'data-mode', 'title', 'aria-label'),
        gear: icon('#config-btn > svg'),
        gearCircle: attrs('#config-btn circle', 'cx', 'cy', 'r'),
        close: attrs('#close-btn', 'class', 'type', 'title', 'aria-label'),
        cross: icon('#close-btn > svg'),
        crossPath: el('#close-btn path').getAttribute('d'),
        pathRow: attrs('section.path-row', 'data-drag-region'),
        pathLabel: el('.path-row > .path-label').textContent,
        path: attrs('.path-row > #path', 'class'),
        errorRow: attrs('section#error-row', 'class', 'data-drag-region'),
        errorLabel: el('#error-row > .error-label').textContent,
        error: attrs('#error-row > #error', 'class'),
      };
    });
    const icon = { cls: 'icon', viewBox: '0 0 24 24', fill: 'none', hidden: 'true' };
    assert.deepEqual(facts, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'tovik',
      moduleScripts: [['module', true, '']],
      stylesheets: 1,
      rows: ['header.hud-header', 'section.top-row', 'section.path-row', 'section.error-row hidden'],
      hud: { 'aria-live': 'polite', 'data-drag-region': '' },
      header: { 'data-drag-region': '' },
      title_text: 'tovik',
      version: { class: 'version-tag mono', title: 'App version' },
      topRow: ['capture-btn', 'status-row', 'config-btn', 'close-btn'],
      capture: { class: 'icon-btn', type: 'button', 'aria-label': 'Capture screenshot' },
      captureImg: { src: '/brindex-icon.svg', class: 'icon app-icon', alt: '' },
      statusRow: { 'data-drag-region': '' },
      dot: { class: 'status-dot', 'data-phase': 'idle', 'aria-hidden': 'true' },
      message: { class: 'status-message' },
      config: {
        class: 'config-btn',
        type: 'button',
        'data-mode': 'wsl',
        title: 'Mode: WSL (click to switch)',
        'aria-label': 'Toggle storage mode',
      },
      gear: icon,
      gearCircle: { cx: '12', cy: '12', r: '2.6' },
      close: { class: 'close-btn', type: 'button', title: 'Close', 'aria-label': 'Close' },
      cross: icon,
      crossPath: 'M6 6L18 18M18 6L6 18',
      pathRow: { 'data-drag-region': '' },
      pathLabel: 'Last Path',
      path: { class: 'path-value mono' },
      errorRow: { class: 'error-row hidden', 'data-drag-region': '' },
      errorLabel: 'Error',
      error: { class: 'status-error mono' },
    });
  } finally {
    await hud.close();
  }
});

test('the icons load', async () => {
  const hud = await openHud(env());
  try {
    const img = await hud.page.locator('#capture-btn img').evaluate(async (el) => {
      await el.decode();
      return { w: el.naturalWidth, h: el.naturalHeight };
    });
    assert.deepEqual(img, { w: 512, h: 512 });
  } finally {
    await hud.close();
  }
});

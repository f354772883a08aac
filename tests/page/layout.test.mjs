// How the card looks at the window's 320 x 156: long texts, the stylesheet's
// rules as the engine computes them, and screenshots to look at.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CARD, openHud, outputDir, snapshot, useBrowser } from './support/hud.mjs';

const env = useBrowser();

const LONG_MESSAGE = 'Saving screenshot in output directory '.repeat(6).trim();
const LONG_PATH = '/home/developer/screenshots/' + 'nested-folder/'.repeat(8) + '20250114-093005-042.png';
const LONG_ERROR =
  'failed to write screenshot \\\\wsl$\\Ubuntu-24.04\\home\\developer\\screenshots\\20250114-093005-042.png: ' +
  'The network path was not found. ' +
  'x'.repeat(120);

function metrics(hud, selector) {
  return hud.page.locator(selector).evaluate((el) => {
    const style = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return {
      scrollWidth: el.scrollWidth,
      clientWidth: el.clientWidth,
      height: r.height,
      right: r.right,
      lineHeight: parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2,
      textOverflow: style.textOverflow,
      whiteSpace: style.whiteSpace,
    };
  });
}

test('a long message and a long path stay on one line and end with an ellipsis', async (t) => {
  const hud = await openHud(env());
  try {
    await hud.emitStatus(snapshot({ phase: 'saving', message: LONG_MESSAGE, last_saved_path: LONG_PATH }));
    const card = await hud.box('.hud');
    for (const selector of ['#message', '#path']) {
      await t.test(selector, async () => {
        const m = await metrics(hud, selector);
        assert.ok(m.scrollWidth > m.clientWidth, `${selector} is cut (${m.scrollWidth} > ${m.clientWidth})`);
        assert.equal(m.textOverflow, 'ellipsis');
        assert.equal(m.whiteSpace, 'nowrap');
        assert.ok(m.height < 2 * m.lineHeight, `${selector} is one line high (${m.height})`);
        assert.ok(m.right <= card.right, `${selector} ends inside the card`);
      });
    }
    // The buttons keep their place and size beside a long message.
    const close = await hud.box('#close-btn');
    assert.ok(close.right <= card.right);
    assert.deepEqual([close.width, close.height], [28, 28]);
  } finally {
    await hud.close();
  }
});

test('a long error wraps inside its row, long words broken anywhere', async (t) => {
  const hud = await openHud(env());
  try {
    for (const [name, error] of [
      ['with spaces', LONG_ERROR],
      ['one long word', 'E'.repeat(300)],
    ]) {
      await t.test(name, async () => {
        await hud.emitStatus(snapshot({ phase: 'error', message: 'Capture failed', last_error: error }));
        const m = await metrics(hud, '#error');
        const row = await hud.box('#error-row');
        assert.ok(m.height >= 2 * m.lineHeight, `the error spans several lines (${m.height})`);
        assert.ok(m.scrollWidth <= m.clientWidth, 'no text runs out sideways');
        assert.ok(m.right <= row.right, 'the error ends inside its row');
      });
    }
  } finally {
    await hud.close();
  }
});

test('the stylesheet rules as computed', async (t) => {
  const hud = await openHud(env());
  try {
    await hud.page.mouse.move(0, 0);
    await hud.emitStatus(snapshot({ phase: 'error', message: 'm', last_error: 'e', last_saved_path: '/p' }));
    const rules = [
      ['html', { overflow: 'hidden', 'background-color': 'rgb(14, 17, 23)', color: 'rgb(238, 242, 248)' }],
      [
        'body',
        {
          margin: '0px',
          display: 'flex',
          'align-items': 'center',
          'justify-content': 'center',
          padding: '4px',
          color: 'rgb(227, 232, 242)',
          'background-color': 'rgb(14, 17, 23)',
          width: '320px',
          height: '156px',
        },
      ],
      [
        '.hud',
        {
          width: '312px',
          height: '148px',
          'border-radius': '12px',
          'border-top': '1px solid rgba(255, 255, 255, 0.12)',
          'background-color': 'rgb(22, 27, 34)',
          'backdrop-filter': 'blur(8px)',
          'box-shadow': 'rgba(0, 0, 0, 0.45) 0px 16px 32px 0px, rgba(255, 255, 255, 0.06) 0px 1px 0px 0px inset',
          padding: '5.76px',
          display: 'grid',
          gap: '4.8px',
          'box-sizing': 'border-box',
          'font-family': '"Segoe UI", Inter, sans-serif',
        },
      ],
      [
        '.hud-header',
        { display: 'flex', 'align-items': 'center', 'justify-content': 'space-between', gap: '6.4px', padding: '0px 1.92px', 'user-select': 'none' },
      ],
      [
        '.hud-title',
        { 'font-size': '8.32px', 'font-weight': '600', 'letter-spacing': '0.6656px', 'text-transform': 'uppercase', color: 'rgb(138, 147, 168)' },
      ],
      [
        '#version',
        { 'font-size': '8.32px', 'letter-spacing': '0.3328px', color: 'rgb(111, 120, 140)', 'font-family': '"Cascadia Code", Consolas, monospace' },
      ],
      ['.top-row', { display: 'grid', 'align-items': 'center', gap: '6.4px' }],
      [
        '#capture-btn',
        {
          width: '28px',
          height: '28px',
          display: 'grid',
          'place-items': 'center',
          padding: '0px',
          'border-top': '1px solid rgba(255, 255, 255, 0.14)',
          'background-color': 'rgba(255, 255, 255, 0.04)',
          color: 'rgb(237, 242, 251)',
          'border-radius': '10px',
          cursor: 'pointer',
          'transition-property': 'border-color, background-color, transform',
          'transition-duration': '0.14s, 0.14s, 0.14s',
          'transition-timing-function': 'ease, ease, ease',
        },
      ],
      ['#capture-btn img', { width: '18px', height: '18px', 'object-fit': 'contain', 'border-radius': '4px' }],
      [
        '#config-btn svg',
        { width: '14px', height: '14px', stroke: 'rgb(237, 242, 251)', 'stroke-width': '2px', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', fill: 'none' },
      ],
      ['#config-btn', { width: '28px', height: '28px', padding: '0px', display: 'grid', 'place-items': 'center', 'border-radius': '10px' }],
      ['#close-btn', { width: '28px', height: '28px', padding: '0px', display: 'grid', 'place-items': 'center', 'border-top-color': 'rgba(255, 255, 255, 0.14)' }],
      ['.status-row', { display: 'flex', 'align-items': 'center', gap: '5.6px', 'min-width': '0px', 'user-select': 'none' }],
      ['#status-dot', { width: '8px', height: '8px', 'border-radius': '999px', flex: '0 0 auto' }],
      ['#message', { 'font-size': '10.88px', color: 'rgb(219, 228, 244)', overflow: 'hidden' }],
      [
        '.path-row',
        {
          'border-radius': '9px',
          'border-top': '1px solid rgba(255, 255, 255, 0.1)',
          'background-color': 'rgb(28, 33, 40)',
          padding: '4.8px 6.4px',
          display: 'grid',
          gap: '1.6px',
        },
      ],
      ['.path-label', { 'font-size': '8.96px', 'text-transform': 'uppercase', 'letter-spacing': '0.6272px', color: 'rgb(154, 165, 186)' }],
      ['#path', { 'font-size': '10.08px', color: 'rgb(239, 243, 251)', overflow: 'hidden', 'font-family': '"Cascadia Code", Consolas, monospace' }],
      [
        '#error-row',
        {
          display: 'flex',
          'flex-wrap': 'wrap',
          'align-items': 'baseline',
          gap: '6.4px',
          'font-size': '10.24px',
          color: 'rgb(196, 178, 138)',
          'background-color': 'rgba(120, 100, 50, 0.15)',
          'border-top': '1px solid rgba(200, 170, 80, 0.25)',
          'border-radius': '10px',
          padding: '4px 5.6px',
        },
      ],
      ['.error-label', { color: 'rgb(212, 196, 154)', 'font-weight': '600' }],
      ['#error', { color: 'rgb(221, 213, 191)', 'overflow-wrap': 'anywhere', 'min-width': '0px' }],
    ];
    for (const [selector, expected] of rules) {
      await t.test(selector, async () => {
        const actual = {};
        for (const property of Object.keys(expected)) actual[property] = await hud.style(selector, property);
        assert.deepEqual(actual, expected);
      });
    }
    await t.test('drag regions and their exceptions', async () => {
      const regions = await hud.page.evaluate(() =>
        ['main', 'header', '.status-row', '.path-row', '#error-row', '.top-row', 'button', '#capture-btn img'].map((s) => [
          s,
          getComputedStyle(document.querySelector(s)).getPropertyValue('-webkit-app-region') ||
            getComputedStyle(document.querySelector(s)).getPropertyValue('app-region'),
        ]),
      );
      assert.deepEqual(regions, [
        ['main', 'drag'],
        ['header', 'drag'],
        ['.status-row', 'drag'],
        ['.path-row', 'drag'],
        ['#error-row', 'drag'],
        // The engine inherits the region into unmarked children.
        ['.top-row', 'drag'],
        ['button', 'no-drag'],
        ['#capture-btn img', 'no-drag'],
      ]);
    });
    await t.test('the error row disappears with the hidden class', async () => {
      await hud.emitStatus(snapshot({ last_error: null }));
      assert.equal(await hud.style('#error-row', 'display'), 'none');
    });
  } finally {
    await hud.close();
  }
});

test('hovered and pressed buttons', async (t) => {
  const hud = await openHud(env(), { get_storage_mode: { value: 'unset' } });
  try {
    const cases = [
      ['#capture-btn', 'rgba(130, 186, 255, 0.5)', 'rgba(130, 186, 255, 0.12)'],
      ['#config-btn', 'rgba(130, 186, 255, 0.5)', 'rgba(130, 186, 255, 0.12)'],
      ['#close-btn', 'rgba(248, 113, 113, 0.5)', 'rgba(248, 113, 113, 0.15)'],
    ];
    for (const [selector, border, background] of cases) {
      await t.test(selector, async () => {
        await hud.page.hover(selector);
        assert.equal(await hud.style(selector, 'border-top-color'), border);
        assert.equal(await hud.style(selector, 'background-color'), background);
        await hud.page.mouse.down();
        assert.equal(await hud.style(selector, 'transform'), 'matrix(1, 0, 0, 1, 0, 1)');
        await hud.page.mouse.up();
      });
    }
  } finally {
    await hud.close();
  }
});

test('screenshots of the card in each phase', async (t) => {
  const hud = await openHud(env());
  const states = [
    ['idle', snapshot({ message: 'Capture complete. Path copied.', last_saved_path: '/home/dev/screenshots/20250114-093005-042.png' })],
    ['snipping', snapshot({ phase: 'snipping', message: 'Open snipping and capture an area', last_saved_path: '/home/dev/screenshots/20250114-093005-042.png' })],
    ['saving', snapshot({ phase: 'saving', message: 'Saving screenshot in output directory', last_saved_path: '/home/dev/screenshots/20250114-093005-042.png' })],
    [
      'error',
      snapshot({
        phase: 'error',
        message: 'Timed out waiting for a screenshot on the clipboard',
        last_saved_path: null,
        last_error: 'Timed out waiting for a screenshot on the clipboard',
      }),
    ],
  ];
  try {
    await hud.page.mouse.move(CARD.width - 1, CARD.height - 1);
    await hud.page.locator('#capture-btn img').evaluate((img) => img.decode());
    for (const [name, state] of states) {
      await t.test(name, async () => {
        await hud.emitStatus(state);
        await hud.settleFrame();
        await hud.screenshot(name);
        const size = await hud.page.evaluate(() => [innerWidth, innerHeight]);
        assert.deepEqual(size, [CARD.width, CARD.height]);
      });
    }
    t.diagnostic(`screenshots in ${outputDir}`);
  } finally {
    await hud.close();
  }
});

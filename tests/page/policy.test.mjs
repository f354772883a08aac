// The content policy the page is served with: its own script runs, inline
// scripts do not unless the shell marks them with the load's nonce, inline styles
// and data:/blob: images are allowed, plug-in objects are not.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openHud, useBrowser } from './support/hud.mjs';

const env = useBrowser();

function nonceOf(hud) {
  const policy = hud.response.headers()['content-security-policy'];
  const nonce = /'nonce-([^']+)'/.exec(policy)?.[1];
  assert.ok(nonce, `policy carries a nonce: ${policy}`);
  return nonce;
}

// Records the policy violations caused by `action` (a function run in the page):
// until the first one arrives, or for a short while when `expectNone` says none
// should. Violation reports are queued tasks, so they are awaited, not timed.
async function withViolations(hud, action, arg, { expectNone = false } = {}) {
  await hud.page.evaluate(() => {
    window.__violations = [];
    window.__firstViolation = new Promise((resolve) => {
      window.__onViolation = (e) => {
        window.__violations.push(e.effectiveDirective);
        resolve();
      };
    });
    document.addEventListener('securitypolicyviolation', window.__onViolation);
  });
  const result = await hud.page.evaluate(action, arg);
  const violations = await hud.page.evaluate(async (none) => {
    const wait = new Promise((resolve) => setTimeout(resolve, none ? 200 : 5000));
    await Promise.race([window.__firstViolation, wait]);
    document.removeEventListener('securitypolicyviolation', window.__onViolation);
    return window.__violations;
  }, expectNone);
  return { ...result, violations };
}

// Adds a script element the way injected markup would; reports whether it ran.
function addInlineScript(hud, nonce, options) {
  const action = (n) => {
    window.__inlineRan = false;
    const script = document.createElement('script');
    if (n) script.nonce = n;
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    return { ran: window.__inlineRan };
  };
  return withViolations(hud, action, nonce, options);
}

test('the page script runs under the policy it is served with', async () => {
  const hud = await openHud(env());
  try {
    const policy = hud.response.headers()['content-security-policy'];
    assert.match(policy, /^default-src 'self'; img-src /);
    assert.match(policy, /; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'nonce-[^']+'; /);
    assert.equal(await hud.text('#version'), 'v0.2.1', 'the module script ran');
    assert.deepEqual(hud.errors, []);
  } finally {
    await hud.close();
  }
});

test('inline scripts', async (t) => {
  const hud = await openHud(env());
  try {
    await t.test('without the nonce: blocked', async () => {
      assert.deepEqual(await addInlineScript(hud, null), { ran: false, violations: ['script-src-elem'] });
    });
    await t.test('with a wrong nonce: blocked', async () => {
      assert.deepEqual(await addInlineScript(hud, 'not-the-nonce'), {
        ran: false,
        violations: ['script-src-elem'],
      });
    });
    await t.test('with the nonce of this load: runs', async () => {
      const result = await addInlineScript(hud, nonceOf(hud), { expectNone: true });
      assert.deepEqual(result, { ran: true, violations: [] });
    });
    await t.test('an inline event handler: blocked', async () => {
      const result = await withViolations(hud, async () => {
        window.__handlerRan = false;
        const img = document.createElement('img');
        const failed = new Promise((resolve) => img.addEventListener('error', resolve));
        img.setAttribute('onerror', 'window.__handlerRan = true');
        img.src = 'data:,not-an-image';
        document.body.append(img);
        await failed;
        img.remove();
        return { ran: window.__handlerRan };
      });
      assert.deepEqual(result, { ran: false, violations: ['script-src-attr'] });
    });
  } finally {
    await hud.close();
  }
});

test('each load gets a fresh nonce', async () => {
  const first = await openHud(env());
  const second = await openHud(env());
  try {
    assert.notEqual(nonceOf(first), nonceOf(second));
    const stale = await addInlineScript(second, nonceOf(first));
    assert.deepEqual(stale, { ran: false, violations: ['script-src-elem'] });
  } finally {
    await first.close();
    await second.close();
  }
});

test('inline styles, data: and blob: images load', async () => {
  const hud = await openHud(env());
  try {
    const result = await withViolations(
      hud,
      async () => {
        const style = document.createElement('style');
        style.textContent = '.hud-title { color: rgb(1, 2, 3); }';
        document.head.append(style);
        const styled = getComputedStyle(document.querySelector('.hud-title')).color;
        style.remove();

        const load = (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve(0);
            img.src = src;
          });
        const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"/>';
        const dataWidth = await load(`data:image/svg+xml,${encodeURIComponent(svg)}`);
        const blobWidth = await load(URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' })));
        return { styled, dataWidth, blobWidth };
      },
      null,
      { expectNone: true },
    );
    assert.deepEqual(result, { styled: 'rgb(1, 2, 3)', dataWidth: 3, blobWidth: 3, violations: [] });
  } finally {
    await hud.close();
  }
});

test('refused loads', async (t) => {
  const hud = await openHud(env());
  const cases = [
    {
      name: 'a plug-in object',
      directive: 'object-src',
      action: () => {
        const object = document.createElement('object');
        object.type = 'application/x-shockwave-flash';
        object.data = 'data:application/x-shockwave-flash,';
        document.body.append(object);
        return {};
      },
    },
    {
      name: 'an image from another origin',
      directive: 'img-src',
      action: () => {
        new Image().src = 'http://198.51.100.1/x.png';
        return {};
      },
    },
    {
      name: 'a script from another origin',
      directive: 'script-src-elem',
      action: () => {
        const script = document.createElement('script');
        script.src = 'http://198.51.100.1/x.js';
        document.body.append(script);
        return {};
      },
    },
    {
      name: 'a connection to another origin',
      directive: 'connect-src',
      action: () => {
        fetch('http://198.51.100.1/x').catch(() => {});
        return {};
      },
    },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        assert.deepEqual(await withViolations(hud, c.action), { violations: [c.directive] });
      });
    }
  } finally {
    await hud.close();
  }
});

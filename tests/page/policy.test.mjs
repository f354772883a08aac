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

// Adds a script element the way an attacker's injected markup would, and reports
// whether it ran and which directive the engine reported as violated.
function addInlineScript(hud, nonce) {
  return hud.page.evaluate(async (n) => {
    const violations = [];
    const onViolation = (e) => violations.push(e.effectiveDirective);
    document.addEventListener('securitypolicyviolation', onViolation);
    window.__inlineRan = false;
    const script = document.createElement('script');
    if (n) script.nonce = n;
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 50));
    document.removeEventListener('securitypolicyviolation', onViolation);
    return { ran: window.__inlineRan, violations };
  }, nonce);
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
      assert.deepEqual(await addInlineScript(hud, nonceOf(hud)), { ran: true, violations: [] });
    });
    await t.test('an inline event handler: blocked', async () => {
      const result = await hud.page.evaluate(async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        window.__handlerRan = false;
        const img = document.createElement('img');
        img.setAttribute('onerror', 'window.__handlerRan = true');
        img.src = 'data:,not-an-image';
        document.body.append(img);
        await new Promise((resolve) => setTimeout(resolve, 100));
        img.remove();
        return { ran: window.__handlerRan, violations };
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
    assert.equal(stale.ran, false);
  } finally {
    await first.close();
    await second.close();
  }
});

test('inline styles, data: and blob: images load; plug-in objects do not', async () => {
  const hud = await openHud(env());
  try {
    const result = await hud.page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));

      const style = document.createElement('style');
      style.textContent = '.hud-title { color: rgb(1, 2, 3); }';
      document.head.append(style);
      const styled = getComputedStyle(document.querySelector('.hud-title')).color;
      style.remove();

      const load = (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth);
          img.addEventListener('error', () => resolve(0));
          img.src = src;
        });
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"/>';
      const dataWidth = await load(`data:image/svg+xml,${encodeURIComponent(svg)}`);
      const blobUrl = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      const blobWidth = await load(blobUrl);

      const object = document.createElement('object');
      object.data = 'data:application/x-shockwave-flash,';
      object.type = 'application/x-shockwave-flash';
      document.body.append(object);
      await new Promise((resolve) => setTimeout(resolve, 100));
      object.remove();
      return { styled, dataWidth, blobWidth, violations };
    });
    assert.deepEqual(result, {
      styled: 'rgb(1, 2, 3)',
      dataWidth: 3,
      blobWidth: 3,
      violations: ['object-src'],
    });
  } finally {
    await hud.close();
  }
});

test('images from other origins are refused', async () => {
  const hud = await openHud(env());
  try {
    const result = await hud.page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const img = new Image();
      img.src = 'http://198.51.100.1/x.png';
      await new Promise((resolve) => setTimeout(resolve, 100));
      return violations;
    });
    assert.deepEqual(result, ['img-src']);
  } finally {
    await hud.close();
  }
});

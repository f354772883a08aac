// Opens the built HUD page in headless Chromium with the stub bridge, at the
// window's size, and offers the few helpers the suites share.
import { mkdirSync } from 'node:fs';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_LAUNCH } from './chromium-launch.mjs';
import { startPageServer } from './server.mjs';
import { defaultReplies, installStubBridge } from './stub-bridge.mjs';

export const CARD = { width: 320, height: 156 };
export const outputDir = fileURLToPath(new URL('../output/', import.meta.url));

/**
 * Starts one browser and one page server for the test file; returns a getter
 * for them, valid inside tests.
 */
export function useBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startPageServer();
    shared.browser = await chromium.launch(CHROMIUM_LAUNCH);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return () => shared;
}

/**
 * Loads the page with the given replies layered over the healthy defaults.
 * `waitForStartup` waits until the start-up requests have been answered.
 */
export async function openHud({ browser, server }, replies = {}, { waitForStartup = true } = {}) {
  const context = await browser.newContext({ viewport: CARD, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.addInitScript(installStubBridge, { ...defaultReplies, ...replies });
  const response = await page.goto(server.url);
  const hud = new Hud(page, context, response, errors);
  if (waitForStartup) await hud.waitForCall('version');
  return hud;
}

export class Hud {
  constructor(page, context, response, errors) {
    this.page = page;
    this.context = context;
    this.response = response;
    this.errors = errors;
  }

  close() {
    return this.context.close();
  }

  calls() {
    return this.page.evaluate(() => window.__stub.calls());
  }

  async names() {
    return (await this.calls()).map((call) => call.name);
  }

  /** Waits until a call of that name has been made and has settled; returns it. */
  async waitForCall(name, { settled = true, count = 1 } = {}) {
    await this.page.waitForFunction(
      ([n, s, c]) => window.__stub.calls().filter((x) => x.name === n && (!s || x.settled)).length >= c,
      [name, settled, count],
    );
    return (await this.calls()).filter((call) => call.name === name)[count - 1];
  }

  settle(seq, outcome) {
    return this.page.evaluate(([s, o]) => window.__stub.settle(s, o), [seq, outcome]);
  }

  setReply(key, answer) {
    return this.page.evaluate(([k, a]) => window.__stub.setReply(k, a), [key, answer]);
  }

  /** Delivers a state_emit event, as the program does after every status change. */
  async emitStatus(snapshot) {
    const delivered = await this.page.evaluate((s) => window.__stub.emit('state_emit', s), snapshot);
    if (!delivered) throw new Error('the page has no state_emit subscription');
  }

  /** Lets queued promise work and one rendering frame run in the page. */
  settleFrame() {
    return this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }

  text(selector) {
    return this.page.locator(selector).evaluate((el) => el.textContent);
  }

  attribute(selector, name) {
    return this.page.locator(selector).getAttribute(name);
  }

  /** The computed value once running transitions (border colours, .14s) are over. */
  style(selector, property, pseudo = null) {
    return this.page.locator(selector).evaluate(
      async (el, [p, ps]) => {
        await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {})));
        return getComputedStyle(el, ps).getPropertyValue(p);
      },
      [property, pseudo],
    );
  }

  async hidden(selector) {
    return this.page.locator(selector).evaluate((el) => getComputedStyle(el).display === 'none');
  }

  box(selector) {
    return this.page.locator(selector).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    });
  }

  async screenshot(name) {
    mkdirSync(outputDir, { recursive: true });
    await this.page.screenshot({ path: `${outputDir}card-${name}.png` });
  }
}

export function snapshot(fields = {}) {
  return {
    phase: 'idle',
    status_version: 2,
    message: 'Ready',
    last_saved_path: null,
    last_error: null,
    ...fields,
  };
}

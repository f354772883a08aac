// The stand-in WebView2 runtime's engine: Debian's Chromium, headless, driven through
// playwright-core. The stand-in WebView2Loader.dll (inside tovik.exe under Wine)
// connects over loopback TCP and speaks one JSON object per line; this side turns
// its calls into the engine's and the engine's doings into its events.
//   node engine_relay.mjs [--port N]     prints "port N" once it listens
// One connection is one runtime: its browser is launched when the runtime asks for an
// environment and ends with the connection.
import net from 'node:net';
import { inflateSync } from 'node:zlib';
import { chromium } from '../../page/node_modules/playwright-core/index.mjs';
import { CHROMIUM_LAUNCH } from '../../page/support/chromium-launch.mjs';

const LAUNCH = {
  ...CHROMIUM_LAUNCH,
  // No network: a request nobody answers fails, as it would for tovik.localhost.
  args: [...CHROMIUM_LAUNCH.args, '--host-resolver-rules=MAP * ~NOTFOUND'],
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT by Playwright's resource type.
const CONTEXTS = {
  document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8,
  texttrack: 9, eventsource: 10, websocket: 11, manifest: 12, other: 16,
};

// COREWEBVIEW2_WEB_ERROR_STATUS by Chromium's net error.
const ERRORS = {
  'net::ERR_TIMED_OUT': 7,
  'net::ERR_CONNECTION_ABORTED': 9,
  'net::ERR_CONNECTION_RESET': 10,
  'net::ERR_INTERNET_DISCONNECTED': 11,
  'net::ERR_CONNECTION_REFUSED': 12,
  'net::ERR_NAME_NOT_RESOLVED': 13,
  'net::ERR_ABORTED': 14,
};
const UNEXPECTED_ERROR = 16;

// WebView2's page-side API, first in every document: what the program's injected
// script and the page rely on. Runs in the page, serialised; no closures.
function installWebView() {
  if (window.chrome && window.chrome.webview) return;
  const listeners = new Set();
  const webview = {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message cannot be serialised');
      window.__standinPost(typeof message === 'string', json);
    },
    addEventListener(type, listener) {
      if (type === 'message' && typeof listener === 'function') listeners.add(listener);
    },
    removeEventListener(type, listener) {
      if (type === 'message') listeners.delete(listener);
    },
  };
  Object.defineProperty(window, '__standinDeliver', {
    value: (json) => {
      const event = new MessageEvent('message', { data: JSON.parse(json) });
      for (const listener of [...listeners]) {
        try {
          listener.call(webview, event);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
      return listeners.size;
    },
  });
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = webview;
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__standinNote(`policy-violation directive=${e.effectiveDirective} blocked=${e.blockedURI || '(inline)'}`);
  });
}

function matches(pattern, text) {
  const escaped = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*');
  return new RegExp(`^${escaped}$`).test(text);
}

function parseHeaders(lines) {
  const headers = {};
  for (const line of (lines || '').split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
  }
  return headers;
}

// A screencast frame (PNG, 8-bit RGB or RGBA, not interlaced) as top-down BGRA.
function pngToBgra(png) {
  let pos = 8;
  let width = 0, height = 0, colour = 0;
  const idat = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const kind = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unsupported PNG');
      colour = body[9];
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + length;
  }
  const channels = colour === 6 ? 4 : colour === 2 ? 3 : 0;
  if (!channels) throw new Error(`unsupported PNG colour type ${colour}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      row[i] = (row[i] + add) & 255;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      out[o] = row[x * channels + 2];
      out[o + 1] = row[x * channels + 1];
      out[o + 2] = row[x * channels];
      out[o + 3] = 255;
    }
    previous = row;
  }
  return { width, height, bgra: out };
}

class Session {
  constructor(socket) {
    this.socket = socket;
    this.browser = null;
    this.context = null;
    this.page = null;
    this.cdp = null;
    this.viewport = { width: 320, height: 156 };
    this.crashedPages = new WeakSet();
    this.routes = new Map();   // request number -> { route, request }
    this.asked = new Map();    // request number -> { route, page }: a new window's first request
    this.nextNumber = 1;
    this.navigation = null;    // { nid, request, status, done }
    this.visible = true;
    this.frozen = false;
    this.closed = false;
    this.lastUrl = null;
    this.queue = Promise.resolve();
    this.posts = Promise.resolve();
  }

  send(message) {
    if (!this.closed) this.socket.write(`${JSON.stringify(message)}\n`);
  }

  journal(line) {
    this.send({ ev: 'journal', line: `engine ${line}` });
  }

  // Calls the runtime makes are handled one after another, in order; answers to the
  // engine's own questions (requests, new windows) go ahead of them, since a call may
  // be waiting for one (a navigation waits for its document's response).
  receive(message) {
    const now = { respond: 1, continue: 1, cancel: 1, new_window: 1 };
    if (now[message.op]) {
      this.answer(message);
      return;
    }
    if (message.op === 'post') {
      // Their own lane: a frozen page takes no script, and nothing else may wait on it.
      this.posts = this.posts.then(() => this.post(message.json)).catch((e) => this.journal(`post failed: ${e.message}`));
      return;
    }
    this.queue = this.queue.then(() => this.handle(message)).catch((e) => this.journal(`${message.op} failed: ${e.message}`));
  }

  async handle(message) {
    switch (message.op) {
      case 'environment': return this.environment();
      case 'controller': return this.controller(message);
      case 'add_script':
        await this.context.addInitScript({ content: message.script });
        return;
      case 'navigate': return this.navigate(message.uri);
      case 'reload': return this.reload();
      case 'bounds': return this.bounds(message);
      case 'visible': return this.setVisible(message.on);
      case 'suspend': return this.suspend();
      case 'resume': return this.resume();
      case 'memory_level': return this.memoryLevel(message.level);
      case 'mouse': return this.mouse(message);
      case 'key': return this.key(message);
      case 'test': return this.test(message.name, message.rest || '');
      default: this.journal(`unknown call ${message.op}`);
    }
  }

  async environment() {
    try {
      this.browser = await chromium.launch(LAUNCH);
    } catch (error) {
      this.journal(`browser did not start: ${error.message}`);
      this.send({ ev: 'environment', ok: false });
      return;
    }
    this.browser.on('disconnected', () => {
      if (this.closed) return;
      this.journal('browser ended');
      this.send({ ev: 'process_failed', kind: 0 });
    });
    this.send({ ev: 'environment', ok: true });
  }

  async controller(message) {
    if (message.width > 0 && message.height > 0) this.viewport = { width: message.width, height: message.height };
    this.context = await this.browser.newContext({ viewport: this.viewport, deviceScaleFactor: 1 });
    await this.context.exposeBinding('__standinPost', ({ frame }, isString, json) => {
      this.send({ ev: 'message', source: frame.url(), is_string: Boolean(isString), json: String(json) });
    });
    await this.context.exposeBinding('__standinNote', (_source, line) => this.journal(String(line)));
    await this.context.addInitScript(installWebView);
    await this.context.route('**/*', (route, request) => this.route(route, request));
    this.context.on('page', (page) => {
      if (!this.opening && page !== this.page && Date.now() < (this.refusing ?? 0)) {
        page.close().catch(() => {});
      }
    });
    await this.newPage();
    this.send({ ev: 'controller', ok: true });
  }

  async newPage() {
    this.opening = true;
    const page = await this.context.newPage().finally(() => { this.opening = false; });
    this.page = page;
    this.frozen = false;
    page.on('console', (message) => {
      if (message.type() === 'error') this.journal(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => this.journal(`page error: ${error.message}`));
    page.on('load', () => this.loaded(page));
    page.on('requestfailed', (request) => this.failed(request));
    page.on('crash', () => {
      this.crashedPages.add(page);
      if (page !== this.page) return;
      this.journal('renderer crashed');
      this.send({ ev: 'process_failed', kind: 1 });
    });
    const cdp = await this.context.newCDPSession(page);
    this.cdp = cdp;
    cdp.on('Page.screencastFrame', (frame) => {
      cdp.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
      if (page === this.page) this.frame(frame);
    });
    if (this.visible) await this.startPainting();
  }

  async startPainting() {
    await this.cdp.send('Page.startScreencast', { format: 'png', everyNthFrame: 1 }).catch(() => {});
  }

  frame({ data }) {
    if (!this.visible) return;
    try {
      const { width, height, bgra } = pngToBgra(Buffer.from(data, 'base64'));
      this.send({ ev: 'frame', width, height, bgra: bgra.toString('base64') });
    } catch (error) {
      this.journal(`frame not painted: ${error.message}`);
    }
  }

  isMainDocument(request) {
    return request.isNavigationRequest() && request.frame().parentFrame() === null &&
      request.frame().page() === this.page;
  }

  // Every request of the page goes to the runtime, which decides: a navigation first
  // raises NavigationStarting, a request its filters cover WebResourceRequested.
  async route(route, request) {
    let owner = null;
    try {
      owner = request.frame().page();
    } catch {
      // The first request of a window the page opens comes before its frame exists.
      owner = null;
    }
    if (owner !== this.page) {
      // A new window: the runtime asks the program first (NewWindowRequested); until it
      // has answered, and unless it lets the window open, it loads nothing.
      if (!owner && request.isNavigationRequest()) {
        const number = this.nextNumber++;
        this.asked.set(number, { route });
        this.send({ ev: 'new_window', rid: number, uri: request.url() });
        return;
      }
      await route.abort('blockedbyclient').catch(() => {});
      return;
    }
    const number = this.nextNumber++;
    this.routes.set(number, { route, request });
    this.send({
      ev: 'request', rid: number, uri: request.url(), method: request.method(),
      context: CONTEXTS[request.resourceType()] ?? 16, navigation: this.isMainDocument(request),
    });
  }

  answer(message) {
    if (message.op === 'new_window') return this.newWindowAnswered(message);
    const held = this.routes.get(message.rid);
    if (!held) return;
    this.routes.delete(message.rid);
    const { route, request } = held;
    if (message.nid !== undefined) {
      this.navigation = { nid: message.nid, request, status: 0, done: false };
    }
    if (message.op === 'cancel') {
      this.complete(false, 14);
      route.abort('aborted').catch(() => {});
    } else if (message.op === 'continue') {
      route.continue().catch(() => {});
    } else {
      if (this.navigation && this.navigation.request === request) this.navigation.status = message.status;
      route.fulfill({
        status: message.status,
        headers: parseHeaders(message.headers),
        body: Buffer.from(message.body || '', 'base64'),
      }).catch((error) => this.journal(`response not delivered: ${error.message}`));
    }
  }

  complete(success, status) {
    const navigation = this.navigation;
    if (!navigation || navigation.done) return;
    navigation.done = true;
    this.send({ ev: 'navigation_completed', nid: navigation.nid, success, status, uri: navigation.request.url() });
  }

  loaded(page) {
    if (page !== this.page || !this.navigation || this.navigation.done) return;
    this.lastUrl = this.navigation.request.url();
    const ok = this.navigation.status > 0 && this.navigation.status < 400;
    this.complete(ok, 0);
  }

  failed(request) {
    if (!this.navigation || this.navigation.request !== request) return;
    const text = request.failure()?.errorText ?? '';
    this.complete(false, ERRORS[text] ?? UNEXPECTED_ERROR);
  }

  async navigate(uri) {
    this.lastUrl = uri;
    // Not awaited: its document's response comes from the runtime, after this call.
    this.page.goto(uri).catch(() => {});
  }

  async reload() {
    if (this.page.isClosed() || this.crashed()) {
      // A renderer that ended: a new one takes the page, as the runtime's reload does.
      const old = this.page;
      await this.newPage();
      old.close().catch(() => {});
      this.page.goto(this.lastUrl).catch(() => {});
      return;
    }
    this.page.reload().catch(() => {});
  }

  crashed() {
    return this.crashedPages.has(this.page);
  }

  async bounds({ width, height }) {
    if (width <= 0 || height <= 0) return;
    this.viewport = { width, height };
    await this.page?.setViewportSize(this.viewport);
  }

  async setVisible(on) {
    if (this.visible === on) return;
    this.visible = on;
    this.journal(on ? 'lifecycle visible' : 'lifecycle hidden');
    if (!this.cdp) return;
    if (on) {
      await this.startPainting();
    } else {
      await this.cdp.send('Page.stopScreencast').catch(() => {});
    }
  }

  async suspend() {
    try {
      await this.cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
      await this.cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
      this.frozen = true;
      this.journal('lifecycle frozen');
      this.send({ ev: 'suspended', ok: true });
    } catch (error) {
      this.journal(`not frozen: ${error.message}`);
      this.send({ ev: 'suspended', ok: false });
    }
  }

  async resume() {
    if (!this.frozen) return;
    await this.cdp.send('Page.setWebLifecycleState', { state: 'active' });
    this.frozen = false;
    this.journal('lifecycle resumed');
  }

  async memoryLevel(level) {
    this.journal(`memory level ${level === 1 ? 'low' : 'normal'}`);
    if (level === 1) await this.cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
  }

  async post(json) {
    if (!this.page || this.page.isClosed()) return;
    const heard = await this.page.evaluate((text) => (window.__standinDeliver ? window.__standinDeliver(text) : -1), json);
    if (heard < 0) this.journal('message lost: the document has no web view API');
  }

  async mouse({ type, x, y, button }) {
    const which = button === 2 ? 'right' : button === 1 ? 'middle' : 'left';
    if (type !== 'move') {
      const target = await this.page.evaluate(([px, py]) => {
        const el = document.elementFromPoint(px, py);
        return el ? `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}` : 'nothing';
      }, [x, y]).catch(() => '?');
      this.journal(`mouse ${type} ${which} at ${x},${y} on ${target}`);
    }
    await this.page.mouse.move(x, y);
    if (type === 'down') await this.page.mouse.down({ button: which });
    if (type === 'up') await this.page.mouse.up({ button: which });
  }

  async key({ type, key }) {
    if (type === 'down') await this.page.keyboard.down(key);
    else await this.page.keyboard.up(key);
  }

  newWindowAnswered({ rid, handled, opened }) {
    const held = this.asked.get(rid);
    this.asked.delete(rid);
    if (!held) return;
    if (handled && !opened) {
      held.route.abort('blockedbyclient').catch(() => {});
      this.refusing = Date.now() + 2000;
      for (const page of this.context.pages()) {
        if (page !== this.page) page.close().catch(() => {});
      }
      this.journal('new window closed');
    } else {
      held.route.continue().catch(() => {});
      this.journal('new window left open');
    }
  }

  // What a test does to the engine itself, as the user or the system would.
  async test(name, rest) {
    if (name === 'eval') {
      const value = await this.page.evaluate(rest).catch((e) => `error: ${e.message}`);
      this.journal(`eval ${JSON.stringify(value ?? null)}`);
    } else if (name === 'crash-renderer') {
      this.cdp.send('Page.crash').catch(() => {});
    } else if (name === 'kill-browser') {
      // The browser process itself ends, as when the runtime's browser crashes.
      const session = await this.browser.newBrowserCDPSession();
      session.send('Browser.crash').catch(() => {});
    } else if (name === 'frame-message') {
      // A frame of another origin (sandboxed: an opaque one) posts through the API.
      await this.page.evaluate(() => {
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = '<p>elsewhere</p>';
        document.body.appendChild(frame);
        return new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      });
      const frame = this.page.frames().find((f) => f.parentFrame() !== null);
      await frame.evaluate((text) => window.chrome.webview.postMessage(text), rest);
      this.journal(`frame-message posted from ${frame.url()}`);
    } else {
      this.journal(`unknown test command ${name}`);
    }
  }


  close() {
    this.closed = true;
    return this.browser?.close().catch(() => {});
  }
}

function serve(port) {
  const sessions = new Set();
  const server = net.createServer((socket) => {
    const session = new Session(socket);
    sessions.add(session);
    let buffered = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        if (!line.trim()) continue;
        try {
          session.receive(JSON.parse(line));
        } catch (error) {
          session.journal(`bad call: ${error.message}`);
        }
      }
    });
    socket.on('close', () => session.close());
    socket.on('error', () => session.close());
  });
  server.listen(port, '127.0.0.1', () => {
    process.stdout.write(`port ${server.address().port}\n`);
  });
  const stop = () => {
    server.close();
    Promise.allSettled([...sessions].map((s) => s.close())).then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

const at = process.argv.indexOf('--port');
serve(at > 0 ? Number(process.argv[at + 1]) : 0);

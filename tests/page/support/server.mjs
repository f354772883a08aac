// Serves the built page the way the program does: files looked up after
// percent-decoding, anything unknown answered with index.html, and HTML sent with
// the program's content policy, script-src extended by the module script's hash
// and a fresh nonce per load.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const distDir = fileURLToPath(new URL('../../../web/dist/', import.meta.url));

// The program's policy text. tests/unit/page_policy_test.cc pins the same text
// against the program's own builder, so the two cannot drift apart unnoticed.
const POLICY_DIRECTIVES = [
  ['default-src', ["'self'"]],
  ['img-src', ["'self'", 'data:', 'blob:', 'asset:', 'asset://localhost', 'https://asset.localhost']],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['script-src', ["'self'"]],
  ['connect-src', ["'self'", 'ipc:', 'ipc://localhost']],
  ['object-src', ["'none'"]],
  ['base-uri', ["'self'"]],
];

const MEDIA_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path) : [path];
  });
}

function loadDist() {
  const files = new Map();
  for (const path of listFiles(distDir)) {
    files.set('/' + relative(distDir, path).split(sep).join('/'), readFileSync(path));
  }
  if (!files.has('/index.html')) {
    throw new Error(`${distDir}index.html is missing: run web/build.sh`);
  }
  return files;
}

function moduleScriptHash(files) {
  const html = files.get('/index.html').toString('utf8');
  const src = /<script type="module"[^>]*\ssrc="([^"]+)"/.exec(html)?.[1];
  if (!src || !files.has(src)) throw new Error('index.html loads no built module script');
  return `'sha256-${createHash('sha256').update(files.get(src)).digest('base64')}'`;
}

export function htmlPolicy(hashSource, nonce) {
  return POLICY_DIRECTIVES.map(([name, sources]) => {
    const all = name === 'script-src' ? [...sources, hashSource, `'nonce-${nonce}'`] : sources;
    return [name, ...all].join(' ');
  }).join('; ');
}

function mediaType(path) {
  const extension = path.slice(path.lastIndexOf('.'));
  return MEDIA_TYPES[extension] ?? 'application/octet-stream';
}

function decodePath(rawUrl) {
  const path = new URL(rawUrl, 'http://page').pathname;
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/** Starts the server on 127.0.0.1 at a free port; resolves with { url, close }. */
export async function startPageServer() {
  const files = loadDist();
  const hashSource = moduleScriptHash(files);
  const server = createServer((request, response) => {
    const requested = decodePath(request.url);
    const path = files.has(requested) ? requested : '/index.html';
    const headers = { 'Content-Type': mediaType(path), 'Cache-Control': 'no-store' };
    if (path.endsWith('.html')) {
      headers['Content-Security-Policy'] = htmlPolicy(hashSource, randomBytes(16).toString('base64'));
    }
    response.writeHead(200, headers);
    response.end(files.get(path));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

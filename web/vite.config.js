import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';

// The page's background is the program's (kPageBackground in the shell description):
// the web view paints it before the page has, and the native cards stand on it.
const shellDescription = new URL('../src/core/page/shell_description.h', import.meta.url);
const found = readFileSync(shellDescription, 'utf8').match(
  /kPageBackground = "(#[0-9a-fA-F]{6})"/,
);
if (!found) throw new Error(`no kPageBackground = "#rrggbb" in ${shellDescription.pathname}`);
const pageBackground = found[1].toLowerCase();

// Before Vite's own CSS handling, so the colour is in place wherever the style goes.
function programColours() {
  return {
    name: 'tovik-program-colours',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('.css')) return null;
      return { code: code.replaceAll('__TOVIK_PAGE_BACKGROUND__', pageBackground), map: null };
    },
  };
}

export default defineConfig({
  // The program serves dist/ at the root of its own origin.
  base: '/',
  server: { port: 1430, strictPort: true },
  plugins: [programColours()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill is an inline script, which the page's content policy blocks.
    modulePreload: { polyfill: false },
    // Everything stays a separate file: the policy allows no inline script, and the
    // program embeds exactly the files listed in dist/.
    assetsInlineLimit: 0,
    target: 'es2022',
  },
});

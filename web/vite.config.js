import { defineConfig } from 'vite';

export default defineConfig({
  // The program serves dist/ at the root of its own origin.
  base: '/',
  server: { port: 1430, strictPort: true },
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

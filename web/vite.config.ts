import { defineConfig } from 'vite';

// The shell embeds dist/ as its asset table: one script module and one style
// sheet with fingerprinted names, no inline script (the policy forbids it).
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
});

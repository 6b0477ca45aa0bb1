/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';

// Build settings come from CMake (web/CMakeLists.txt) through the environment,
// so the page and the native side share one API origin and one version.
const testSettings: Record<string, string> = {
  MK_API_ORIGIN: 'https://api.test',
  MK_VERSION: '0.0.0-test',
  MK_FONT_STYLESHEET_ORIGIN: 'https://fonts.test',
  MK_FONT_FILE_ORIGIN: 'https://font-files.test',
};

function setting(name: string, mode: string): string {
  const value = process.env[name];
  if (value) return value;
  if (mode === 'test') return testSettings[name];
  throw new Error(`${name} is not set: build the page through CMake (cmake --build --preset debug)`);
}

function fontOrigins(mode: string): Plugin {
  return {
    name: 'mk-font-origins',
    transformIndexHtml(html) {
      return html
        .replaceAll('%MK_FONT_STYLESHEET_ORIGIN%', setting('MK_FONT_STYLESHEET_ORIGIN', mode))
        .replaceAll('%MK_FONT_FILE_ORIGIN%', setting('MK_FONT_FILE_ORIGIN', mode));
    },
  };
}

// The shell embeds dist/ as its asset table: one script module and one style
// sheet with fingerprinted names, no inline script (the policy forbids it).
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [fontOrigins(mode)],
  define: {
    __MK_API_ORIGIN__: JSON.stringify(setting('MK_API_ORIGIN', mode)),
    __MK_VERSION__: JSON.stringify(setting('MK_VERSION', mode)),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // The style sheet is named after the page like the script: index-<hash>.css.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts'],
  },
}));

// Drives the real launcher window under X (Xvfb in CI) through WebKitWebDriver.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const launcher = process.env.MK_LAUNCHER;
if (!launcher) throw new Error('MK_LAUNCHER must name the launcher executable');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A fresh per-user world for one launcher run: data folder and web-view profile.
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'mk-window-'));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      LOCALAPPDATA: join(home, 'local'),
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    },
    // The web view's helper processes outlive a killed launcher by a moment and may
    // still be writing their data there.
    dispose: () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

async function waitForPort(port, limitMs) {
  const until = Date.now() + limitMs;
  while (Date.now() < until) {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error(`WebDriver did not start on port ${port}`);
}

// Starts WebKitWebDriver and a session whose browser is the launcher itself
// (or `binary`, a wrapper that starts it).
export async function openSession(env, binary = launcher) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  await waitForPort(port, 10000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'marrowkeeper',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  return {
    driver,
    async close() {
      try {
        await driver.quit();
      } catch {
        // the window may already be gone
      }
      driverProcess.kill('SIGTERM');
    },
  };
}

// Clicks a control whose action closes the window (starting the game does): the
// window can be gone before WebDriver's answer to the click, which then comes back
// as a bare WebDriverError. The caller checks the outcome itself; any more
// specific failure (not interactable, stale, no such element) still throws.
export async function clickThatClosesTheWindow(element) {
  try {
    await element.click();
  } catch (error) {
    if (error?.name !== 'WebDriverError') throw error;
  }
}

// Clicks once the element takes clicks: a control that has only just come back (after an
// install, say) may still be covered by the view it replaces or by a toast for a moment.
export async function clickWhenInteractable(element, limitMs = 10000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    try {
      await element.click();
      return;
    } catch (error) {
      if (error?.name !== 'ElementNotInteractableError' || Date.now() > deadline) throw error;
      await sleep(100);
    }
  }
}

// The dev server's demo account.
export const DEMO_EMAIL = 'demo@marrowkeeper.test';
export const DEMO_PASSWORD = 'marrow-demo-1';

// Text as the page holds it (WebDriver's getText applies the CSS upper-casing).
export const textOf = (driver, css) =>
  driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, css);

/** Polls `check` every 100 ms until it gives something truthy, and gives that; fails after `limitMs`. */
export async function waitFor(what, check, limitMs = 30000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`waiting for ${what}: gave up after ${limitMs} ms`);
    await sleep(100);
  }
}

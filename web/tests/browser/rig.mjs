// The browser rig: the built page served by mk-pageserve (the shell's own asset
// server and policy), Debian's Chromium through playwright-core, a fake of the
// shell's bridge injected before the page's scripts, and the real dev API
// server on the build's API origin.
import { spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);

export async function startPageServer() {
  const bin = process.env.MK_PAGESERVE;
  if (!bin) throw new Error('MK_PAGESERVE must name the page server executable');
  const child = spawn(bin, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on (http:\/\/\S+)/.exec(out);
      if (found) resolve(found[1]);
    });
    child.on('exit', (code) => reject(new Error(`mk-pageserve ended with ${code}`)));
  });
  return {
    origin,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// Chromium trusts exactly the dev server's key (as the window of a dev build
// does), not every certificate.
function devServerKeyPin() {
  const pem = readFileSync(process.env.MK_DEV_SERVER_CERT_FILE, 'utf8');
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

// A browser with a profile of its own, like the launcher's web view: cookies
// persist within it, and third-party cookies are allowed, as the window allows
// the API server's session cookie (the page origin is not the API origin).
async function launchProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'mk-chromium-'));
  mkdirSync(join(dir, 'Default'));
  writeFileSync(join(dir, 'Default', 'Preferences'), JSON.stringify({ profile: { cookie_controls_mode: 0 } }));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: process.env.MK_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', `--ignore-certificate-errors-spki-list=${devServerKeyPin()}`],
    viewport: { width: 1280, height: 720 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Stands in for the shell's channel: records calls, answers the window calls,
// refuses the updater as a launcher without that facility does, and plays the
// native side for the tests that set it up: canned answers, commands held
// until the test settles them, and events sent to the page's listeners.
const fakeBridge = () => {
  const calls = [];
  const violations = [];
  const dblclicks = [];
  const answers = { 'plugin:window|minimize': { ok: true, value: null }, 'plugin:window|close': { ok: true, value: null } };
  const held = new Set();
  const pending = [];
  const listeners = new Map();
  let nextListener = 1;
  const native = {
    /** Answers every later call of `name` at once. */
    answer(name, value, ok = true) {
      answers[name] = { ok, value };
      held.delete(name);
    },
    /** Keeps every later call of `name` waiting until `settle`. */
    hold(name) {
      held.add(name);
      delete answers[name];
    },
    pending: (name) => pending.filter((p) => p.name === name).length,
    /** Answers the oldest waiting call of `name`. */
    settle(name, value, ok = true) {
      const index = pending.findIndex((p) => p.name === name);
      if (index < 0) throw new Error(`no waiting ${name} call`);
      const [call] = pending.splice(index, 1);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    emit(event, payload) {
      for (const [, entry] of listeners) if (entry.event === event) entry.handler({ event, payload });
    },
    listening: (event) => [...listeners.values()].filter((l) => l.event === event).length,
  };
  Object.defineProperty(window, '__test', { value: { calls, violations, dblclicks, native } });
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  document.addEventListener('dblclick', (e) => dblclicks.push(e.target.className || e.target.tagName));
  Object.defineProperty(window, '__MK_INTERNALS__', {
    value: Object.freeze({
      invoke(name, args = {}) {
        calls.push({ name, args });
        if (held.has(name)) return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
        const canned = answers[name];
        if (canned) return canned.ok ? Promise.resolve(canned.value) : Promise.reject(canned.value);
        return Promise.reject(`${name} is not provided by this launcher`);
      },
      listen(event, handler) {
        const id = nextListener++;
        listeners.set(id, { event, handler });
        return Promise.resolve(id);
      },
      unlisten(_event, id) {
        listeners.delete(id);
        return Promise.resolve();
      },
    }),
  });
};

/** A fresh browser (no cookies) with the fake bridge and a console log. */
export async function openPage(pageOrigin) {
  const profile = await launchProfile();
  const { context } = profile;
  await context.addInitScript(fakeBridge);
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  return {
    page,
    consoleLines,
    load: () => page.goto(`${pageOrigin}/index.html`),
    bridgeCalls: () => page.evaluate(() => window.__test.calls),
    violations: () => page.evaluate(() => window.__test.violations),
    /** Calls one operation of the fake native side: answer, hold, settle, emit, pending, listening. */
    native: (operation, ...args) => page.evaluate(([op, values]) => window.__test.native[op](...values), [operation, args]),
    close: () => profile.close(),
  };
}

export function screenshotPath(name) {
  const dir = process.env.MK_SCREENSHOT_DIR ?? join(process.cwd(), 'page-screenshots');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

/**
 * The serious and critical axe-core findings on the page as it stands. The
 * palette is the product's own (red and slate on near-black), so contrast is
 * not judged here (docs/accessibility.md lists what it finds); preloading
 * would fetch the font style sheet, which the policy refuses.
 */
export async function auditAccessibility(page) {
  // Evaluated through the browser's debugging channel, which the page's policy does not govern.
  if (!(await page.evaluate(() => 'axe' in window))) {
    await page.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  }
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      resultTypes: ['violations'],
      preload: false,
      rules: { 'color-contrast': { enabled: false } },
    });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

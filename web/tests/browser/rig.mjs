// The browser rig: the built page served by mk-pageserve (the shell's own asset
// server and policy), Debian's Chromium through playwright-core, a fake of the
// shell's bridge injected before the page's scripts, and the real dev API
// server on the build's API origin.
import { spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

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
// and refuses the updater as a launcher without that facility does.
const fakeBridge = () => {
  const calls = [];
  const violations = [];
  const dblclicks = [];
  Object.defineProperty(window, '__test', { value: { calls, violations, dblclicks } });
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  document.addEventListener('dblclick', (e) => dblclicks.push(e.target.className || e.target.tagName));
  const answers = { 'plugin:window|minimize': null, 'plugin:window|close': null };
  Object.defineProperty(window, '__MK_INTERNALS__', {
    value: Object.freeze({
      invoke(name, args = {}) {
        calls.push({ name, args });
        if (name in answers) return Promise.resolve(answers[name]);
        return Promise.reject(`${name} is not provided by this launcher`);
      },
      listen: () => Promise.resolve(1),
      unlisten: () => Promise.resolve(),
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
    close: () => profile.close(),
  };
}

export function screenshotPath(name) {
  const dir = process.env.MK_SCREENSHOT_DIR ?? join(process.cwd(), 'page-screenshots');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

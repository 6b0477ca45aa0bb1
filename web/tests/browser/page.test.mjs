// The built page in Chromium, served with the shell's policy, against the real
// dev API server over HTTPS with CORS and cookies.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { auditAccessibility, openPage, screenshotPath, startPageServer } from './rig.mjs';

const DEMO_EMAIL = 'demo@marrowkeeper.test';
const DEMO_PASSWORD = 'marrow-demo-1';

describe('the launcher page in a browser', () => {
  let pages;
  let server;
  const opened = [];

  const startServer = () => startDevServer({ port: apiPort(), args: ['--allow-origin', pages.origin] });

  async function fresh() {
    const tab = await openPage(pages.origin);
    opened.push(tab);
    return tab;
  }

  const text = (page, css) => page.locator(css).evaluate((el) => el.textContent);

  async function signedOutAndReady(tab) {
    await tab.load();
    await tab.page.waitForSelector('#app:not(.app-booting) #form-sign-in', { timeout: 15000 });
  }

  async function fillSignIn(page, email, password) {
    await page.fill('#sign-in-email', email);
    await page.fill('#sign-in-password', password);
    await page.click('#submit-sign-in');
  }

  before(async () => {
    pages = await startPageServer();
    server = await startServer();
  });

  after(async () => {
    for (const tab of opened) await tab.close().catch(() => undefined);
    await server?.stop();
    await pages?.stop();
  });

  test('shows the start-up overlay for at least 2 seconds, then the sign-in view', async () => {
    const tab = await fresh();
    const { page } = tab;
    const startedAt = Date.now();
    await tab.load();
    assert.equal(await page.title(), 'Marrow Keeper');
    assert.equal(await text(page, '#init-overlay'), '\n        \n        Initialization...\n      ');
    assert.equal(await page.locator('#init-overlay.is-visible [role="status"]').getAttribute('aria-label'), 'Loading');
    await page.waitForTimeout(300); // the spinner is drawn and turning
    await page.screenshot({ path: screenshotPath('startup-overlay.png') });

    await page.waitForSelector('#app:not(.app-booting)', { timeout: 15000 });
    assert.ok(Date.now() - startedAt >= 2000);
    assert.equal(await page.locator('#init-overlay').getAttribute('aria-hidden'), 'true');
    assert.ok(await page.locator('#form-sign-in').isVisible());
    assert.equal(await text(page, '#titlebar-status'), 'Offline');
    // The bar's measured height is published for the layout below it.
    const [published, measured] = await page.evaluate(() => [
      getComputedStyle(document.documentElement).getPropertyValue('--titlebar-height').trim(),
      `${document.getElementById('titlebar').getBoundingClientRect().height}px`,
    ]);
    assert.equal(published, measured);
    // The update step ran through the bridge and its failure went to the console.
    assert.ok((await tab.bridgeCalls()).some((c) => c.name === 'plugin:updater|check'));
    await page.waitForTimeout(100);
    assert.ok(
      tab.consoleLines.some((l) => l.startsWith('error: [updater] check failed: plugin:updater|check is not provided')),
      tab.consoleLines.join('\n'),
    );
  });

  test('the page paints while the web-font style sheet is still on its way, and uses it once it arrives', async () => {
    const tab = await fresh();
    const { page } = tab;
    let release;
    const arrived = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/css2?*', async (route) => {
      await arrived;
      await route.fulfill({ contentType: 'text/css', body: ':root { --web-fonts: applied; }' });
    });
    // Not until "load": the held style sheet keeps the load event back.
    await page.goto(`${pages.origin}/index.html`, { waitUntil: 'domcontentloaded' });
    const firstPaint = () => page.evaluate(() => performance.getEntriesByType('paint').map((e) => e.name));
    await page.waitForFunction(() => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint'));
    assert.ok((await firstPaint()).includes('first-contentful-paint'));
    const fontsApplied = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--web-fonts').trim());
    assert.equal(await fontsApplied(), '');
    // Text is never invisible meanwhile: the overlay's label is drawn in a fallback font.
    assert.ok((await page.locator('.init-label').boundingBox()).width > 0);

    release();
    await page.waitForFunction(() => document.getElementById('web-fonts').media === 'all');
    assert.equal(await fontsApplied(), 'applied');
  });

  test('signs in with the demo account ("Online"), then signs out', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    await fillSignIn(page, DEMO_EMAIL, DEMO_PASSWORD);
    await page.waitForFunction(() => document.getElementById('titlebar-status')?.textContent === 'Online', null, {
      timeout: 10000,
    });
    await page.waitForSelector('#launcher-sign-out-btn');
    assert.equal(await text(page, '#player-name'), 'Demo Survivor');
    assert.ok(await page.locator('#launcher-shell.launcher-shell--main-menu').count());

    await page.click('#launcher-sign-out-btn');
    await page.waitForSelector('#form-sign-in', { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById('titlebar-status')?.textContent === 'Offline');
    const toasts = await page.locator('#toast-host .toast-message').allTextContents();
    assert.deepEqual(toasts, ['Signed in successfully.', 'Signed out.']);

    // The session cookie is gone with the session: a reload stays signed out.
    await signedOutAndReady(tab);
    await page.waitForTimeout(300);
    assert.equal(await text(page, '#titlebar-status'), 'Offline');
  });

  test('a signed-in player who reloads comes straight back to the main view', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    await fillSignIn(page, DEMO_EMAIL, DEMO_PASSWORD);
    await page.waitForSelector('#launcher-sign-out-btn', { timeout: 10000 });
    await tab.load();
    await page.waitForSelector('#app:not(.app-booting) #launcher-sign-out-btn', { timeout: 15000 });
    assert.equal(await text(page, '#titlebar-status'), 'Online');
  });

  test('a wrong password shows the server message and status', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    await fillSignIn(page, DEMO_EMAIL, 'not-the-password');
    const toast = page.locator('#toast-host .toast--error.toast--visible');
    await toast.waitFor({ timeout: 10000 });
    assert.equal(await toast.locator('.toast-message').textContent(), 'Invalid email or password. (401)');
    assert.equal(await toast.getAttribute('role'), 'alert');
    await page.waitForTimeout(300); // the toast has slid into place
    await page.screenshot({ path: screenshotPath('sign-in-error.png') });
    assert.equal(await text(page, '#titlebar-status'), 'Offline');
  });

  test('a server message with markup is shown as typed and creates no element', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    const message = '<b>x</b> & "y"';
    await server.control('endpoint', {
      path: '/api/auth/sign-in/email',
      status: 401,
      body: JSON.stringify({ message }),
    });
    try {
      await fillSignIn(page, DEMO_EMAIL, DEMO_PASSWORD);
      const shown = page.locator('#toast-host .toast-message');
      await shown.waitFor({ timeout: 10000 });
      assert.equal(await shown.textContent(), `${message} (401)`);
      assert.equal(await page.locator('#toast-host b').count(), 0);
      assert.equal(await shown.evaluate((el) => el.childElementCount), 0);
    } finally {
      await server.control('endpoint', { path: '/api/auth/sign-in/email' });
    }
  });

  test('with the server down the overlay shows the failure and "Retry" recovers once it is up', async () => {
    await server.stop();
    const tab = await fresh();
    const { page } = tab;
    await tab.load();
    await page.waitForSelector('#init-retry', { timeout: 15000 });
    assert.equal(await text(page, '#init-overlay [role="alert"]'), 'Failed to fetch');
    assert.ok(await page.locator('#app.app-booting').count());
    await page.screenshot({ path: screenshotPath('startup-failure.png') });

    server = await startServer();
    await page.click('#init-retry');
    // The failure stays until the new attempt's probe has ended.
    assert.equal(await text(page, '#init-overlay [role="alert"]'), 'Failed to fetch');
    await page.waitForSelector('#app:not(.app-booting) #form-sign-in', { timeout: 15000 });
    assert.equal(await page.locator('#init-overlay.is-visible').count(), 0);
  });

  test('a double-click on the title bar reaches nothing and calls nothing', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    for (const css of ['.titlebar-spacer', '.titlebar-title', '#titlebar']) {
      await page.dblclick(css, { position: { x: 5, y: 5 } });
    }
    assert.deepEqual(await page.evaluate(() => window.__test.dblclicks), []);
    const windowCalls = (await tab.bridgeCalls()).filter((c) => c.name.startsWith('plugin:window'));
    assert.deepEqual(windowCalls, []);
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [1280, 720]);

    await page.click('#titlebar-minimize');
    const after = (await tab.bridgeCalls()).filter((c) => c.name.startsWith('plugin:window'));
    assert.deepEqual(after, [{ name: 'plugin:window|minimize', args: { label: 'main' } }]);
  });

  test('the sign-in view has no serious accessibility faults', async () => {
    const tab = await fresh();
    const { page } = tab;
    await signedOutAndReady(tab);
    assert.deepEqual(await auditAccessibility(page), []);
  });

  test('no page reported a content-security-policy violation', async () => {
    for (const tab of opened) {
      if (tab.page.isClosed()) continue;
      assert.deepEqual(await tab.violations(), []);
      const reported = tab.consoleLines.filter((l) => /Content Security Policy/i.test(l));
      assert.deepEqual(reported, []);
    }
    assert.ok(opened.length >= 5);
  });
});

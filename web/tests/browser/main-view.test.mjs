// The main view on the built page in Chromium: the fake bridge plays the native
// side (status answers, progress and phase events); the session and the player
// record come from the real dev API server.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { auditAccessibility, openPage, screenshotPath, startPageServer } from './rig.mjs';

const DEMO_EMAIL = 'demo@marrowkeeper.test';
const DEMO_PASSWORD = 'marrow-demo-1';

const NOT_INSTALLED = { remoteVersion: '1.4.2', installedVersion: null, exePresent: false, updateAvailable: false };
const INSTALLED = { remoteVersion: '1.4.2', installedVersion: '1.4.2', exePresent: true, updateAvailable: false };
const SPECS = { cpu: 'AMD Ryzen 7 5800X 8-Core Processor', gpu: 'NVIDIA GeForce RTX 3070', ramTotalGb: 31.9, diskTotalGb: 1862.5 };
const ARCHIVE_BYTES = 40_000_000;
const APP_VERSION = JSON.parse(readFileSync(new URL('../../../app.json', import.meta.url), 'utf8')).version;

describe('the main view in a browser', () => {
  let pages;
  let server;
  const opened = [];

  before(async () => {
    pages = await startPageServer();
    server = await startDevServer({ port: apiPort(), args: ['--allow-origin', pages.origin] });
  });

  after(async () => {
    for (const tab of opened) await tab.close().catch(() => undefined);
    await server?.stop();
    await pages?.stop();
  });

  const text = (page, css) => page.locator(css).evaluate((el) => el.textContent);

  // Signs in with the demo account; the native side answers as `setUp` says
  // before the main view starts asking it.
  async function signedIn(setUp) {
    const tab = await openPage(pages.origin);
    opened.push(tab);
    const { page } = tab;
    await tab.load();
    await page.waitForSelector('#app:not(.app-booting) #form-sign-in', { timeout: 15000 });
    await setUp(tab);
    await page.fill('#sign-in-email', DEMO_EMAIL);
    await page.fill('#sign-in-password', DEMO_PASSWORD);
    await page.click('#submit-sign-in');
    await page.waitForSelector('#view-main-menu', { timeout: 10000 });
    // The player record has arrived from the server.
    await page.waitForFunction(() => document.getElementById('player-level')?.textContent !== '…', null, { timeout: 10000 });
    return tab;
  }

  const button = async (page) => ({
    label: await text(page, '#launcher-action-btn .launch-btn__label'),
    enabled: await page.locator('#launcher-action-btn').isEnabled(),
  });

  // Lets the toasts slide away so that a screenshot shows the view itself.
  const withoutToasts = (page) => page.waitForFunction(() => document.querySelectorAll('#toast-host .toast').length === 0, null, { timeout: 8000 });

  const settle = (page) => page.waitForTimeout(400); // transitions end

  test('download at 42 % with its speed, a failure with "Retry", "Installing", then "Play"', async () => {
    const tab = await signedIn(async (t) => {
      await t.native('answer', 'get_game_status', NOT_INSTALLED);
      await t.native('answer', 'get_system_specs', SPECS);
      await t.native('answer', 'saved_dir_exists', true);
      await t.native('hold', 'download_game');
      await t.native('hold', 'extract_game');
    });
    const { page } = tab;
    await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Download');
    assert.equal(await text(page, '#launcher-version'), 'v1.4.2');
    // The status check carried the token of the session that opened the view.
    const statusCall = (await tab.bridgeCalls()).find((c) => c.name === 'get_game_status');
    assert.match(statusCall.args.token, /\S/);
    assert.equal(await text(page, '#player-name'), 'Demo Survivor');
    assert.equal(await text(page, '.main-menu-footer__text'), `v${APP_VERSION} - © ${new Date().getFullYear()} Lumen Harbor. All rights reserved.`);

    await withoutToasts(page);
    await page.click('#launcher-action-btn');
    await page.waitForFunction(() => window.__test.native.pending('download_game') === 1);
    assert.equal((await tab.bridgeCalls()).filter((c) => c.name === 'download_game')[0].args.token, statusCall.args.token);
    await tab.native('emit', 'game-phase', 'downloading');
    // 250 ms apart, as the native side reports: 2.1 MB a step, about 8.4 MB/s.
    for (let step = 1; step <= 8; step += 1) {
      const bytes = Math.round(step * 0.0525 * ARCHIVE_BYTES);
      await tab.native('emit', 'game-download-progress', { percent: (bytes / ARCHIVE_BYTES) * 100, bytesDone: bytes });
      await page.waitForTimeout(250);
    }
    await page.waitForFunction(() => document.getElementById('launcher-launch-meta-label')?.textContent === 'Downloading');
    const progress = page.locator('#launcher-launch-meta-progress');
    assert.equal(await progress.getAttribute('aria-valuenow'), '42');
    const speed = await text(page, '#launcher-version');
    // The events' real spacing varies (a loaded machine bunches them), so the speed may land on
    // either side of 10 MB/s; the decimals must still follow the magnitude.
    assert.match(speed, /^(\d\.\d\d|\d\d\.\d|\d{3,4}) MB\/s$/);
    assert.deepEqual(await button(page), { label: 'Play', enabled: false });
    await settle(page);
    await page.screenshot({ path: screenshotPath('main-downloading.png') });
    assert.deepEqual(await auditAccessibility(page), []);

    await tab.native('settle', 'download_game', 'Download failed: connection reset by the server', false);
    await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Retry');
    assert.deepEqual(await page.locator('#toast-host .toast-message').allTextContents(), [
      'Download failed: connection reset by the server',
    ]);
    assert.deepEqual(await button(page), { label: 'Retry', enabled: true });
    await settle(page);
    await page.screenshot({ path: screenshotPath('main-retry.png') });
    assert.deepEqual(await auditAccessibility(page), []);

    // "Retry" after a failed install starts a fresh download.
    await page.click('#launcher-action-btn');
    await page.waitForFunction(() => window.__test.native.pending('download_game') === 1);
    await tab.native('settle', 'download_game', null);
    await page.waitForFunction(() => window.__test.native.pending('extract_game') === 1);
    await tab.native('emit', 'game-phase', 'extracting');
    await page.waitForFunction(() => document.getElementById('launcher-launch-meta-label')?.textContent === 'Installing');
    assert.equal(await progress.getAttribute('aria-valuenow'), null);
    await withoutToasts(page);
    await page.screenshot({ path: screenshotPath('main-installing.png') });
    assert.deepEqual(await auditAccessibility(page), []);

    await tab.native('answer', 'get_game_status', INSTALLED);
    await tab.native('settle', 'extract_game', null);
    await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Play');
    assert.deepEqual(await button(page), { label: 'Play', enabled: true });
    assert.equal(await text(page, '#launcher-launch-meta-label'), 'Client Version');
    await settle(page);
    await page.screenshot({ path: screenshotPath('main-play.png') });
    assert.deepEqual(await auditAccessibility(page), []);
  });

  test('the narrow layouts keep every block apart and inside the window; markup in a processor name stays text', async () => {
    const tab = await signedIn(async (t) => {
      await t.native('answer', 'get_game_status', INSTALLED);
      await t.native('answer', 'get_system_specs', { ...SPECS, cpu: '<img src=x id=injected> <b>Ryzen</b> & "9"' });
      await t.native('answer', 'saved_dir_exists', false);
    });
    const { page } = tab;
    await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Play');
    const cpuLine = page.locator('#system-specs-lines .system-specs__line').first();
    await page.waitForFunction(() => !document.querySelector('#system-specs-lines')?.textContent?.includes('…'));
    assert.equal(await cpuLine.textContent(), 'CPU : <img src=x id=injected> <b>Ryzen</b> & "9"');
    assert.equal(await page.locator('#injected, #system-specs-lines b').count(), 0);
    assert.equal(await page.locator('#launcher-clear-cache-btn').isDisabled(), true);

    await withoutToasts(page);
    const blocks = ['.title-block', '#player-overlay', '#system-specs-overlay', '#launcher-launch-card', '#main-menu-footer'];
    for (const [width, height] of [
      [768, 720],
      [480, 720],
    ]) {
      await page.setViewportSize({ width, height });
      await settle(page);
      const boxes = await Promise.all(blocks.map(async (css) => ({ css, box: await page.locator(css).boundingBox() })));
      for (const { css, box } of boxes) {
        assert.ok(box && box.width > 0 && box.height > 0, `${css} is shown at ${width}`);
        assert.ok(box.x >= 0 && box.x + box.width <= width + 0.5, `${css} fits the width ${width}: ${JSON.stringify(box)}`);
        assert.ok(box.y >= 0 && box.y + box.height <= height + 0.5, `${css} fits the height at ${width}: ${JSON.stringify(box)}`);
      }
      for (let i = 0; i < boxes.length; i += 1) {
        for (let j = i + 1; j < boxes.length; j += 1) {
          const [a, b] = [boxes[i].box, boxes[j].box];
          const apart = a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5;
          assert.ok(apart, `${boxes[i].css} and ${boxes[j].css} overlap at ${width}: ${JSON.stringify([a, b])}`);
        }
      }
      await page.screenshot({ path: screenshotPath(`main-${width}.png`) });
    }
  });

  test('no main view reported a content-security-policy violation', async () => {
    assert.ok(opened.length >= 2);
    for (const tab of opened) {
      assert.deepEqual(await tab.violations(), []);
      assert.deepEqual(tab.consoleLines.filter((l) => /Content Security Policy/i.test(l)), []);
    }
  });
});

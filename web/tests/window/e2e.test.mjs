// The launcher as a player meets it, end to end: the real window, the real
// native side and the dev API server, with the server steered into the
// situations a player runs into (server down, a new client version, a cut
// download, a damaged archive, a restart with a remembered session).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { apiPort, startDevServerOnSharedPort, waitForFreePort } from '../support/devserver.mjs';
import { buildFolder, captureWindow } from '../support/x-window.mjs';
import { storedZip } from '../support/zip.mjs';
import { DEMO_EMAIL, DEMO_PASSWORD, freshHome, launcher, openSession } from './harness.mjs';

const DOWNLOAD_PATH = '/api/launcher/game/download';

const build = buildFolder(launcher);
const demoArchive = join(build, 'share', 'demo-client.zip');
const shotFolder = process.env.MK_E2E_SCREENSHOT_DIR ?? join(build, 'e2e-screenshots');

async function waitFor(driver, what, check, limitMs = 20000) {
  try {
    return await driver.wait(check, limitMs);
  } catch (error) {
    // What the window showed when the wait gave up says more than the time-out.
    let picture = '';
    try {
      picture = `; the window: ${captureWindow(process.env, shotFolder, `timeout-${what.replace(/\W+/g, '-')}`)}`;
    } catch {
      // no window to show
    }
    throw new Error(`waiting for ${what}: ${error.message}${picture}`);
  }
}

const page = (driver, script, ...args) => driver.executeScript(script, ...args);

const actionLabel = (driver) =>
  page(driver, `return document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent ?? null`);

async function actionReads(driver, label, limitMs = 30000) {
  await waitFor(
    driver,
    `the action button to read "${label}" and be enabled`,
    async () =>
      page(
        driver,
        `const b = document.getElementById('launcher-action-btn');
         return !!b && !b.disabled && b.querySelector('.launch-btn__label').textContent === arguments[0]`,
        label,
      ),
    limitMs,
  );
}

const booted = (driver) => page(driver, `return !document.getElementById('app').classList.contains('app-booting')`);

// Every toast the page shows from now on, kept even after it has gone.
async function recordToasts(driver) {
  await page(
    driver,
    `if (window.__e2eToasts) return;
     window.__e2eToasts = [];
     const host = document.getElementById('toast-host');
     new MutationObserver((changes) => {
       for (const change of changes)
         for (const node of change.addedNodes)
           if (node.classList?.contains('toast'))
             window.__e2eToasts.push({
               kind: node.classList.contains('toast--error') ? 'error' : 'other',
               text: node.querySelector('.toast-message')?.textContent ?? '',
             });
     }).observe(host, { childList: true });`,
  );
}

async function errorToastMatching(driver, pattern, limitMs = 30000) {
  let seen = [];
  try {
    return await driver.wait(async () => {
      seen = (await page(driver, 'return window.__e2eToasts ?? []')).filter((t) => t.kind === 'error');
      return seen.find((t) => pattern.test(t.text))?.text;
    }, limitMs);
  } catch {
    throw new Error(`no error toast matching ${pattern}; error toasts: ${JSON.stringify(seen)}`);
  }
}

async function clearToastLog(driver) {
  await page(driver, 'if (window.__e2eToasts) window.__e2eToasts.length = 0');
}

async function signIn(driver) {
  await waitFor(driver, 'the sign-in form', until.elementLocated(By.id('form-sign-in')));
  await driver.findElement(By.id('sign-in-email')).sendKeys(DEMO_EMAIL);
  await driver.findElement(By.id('sign-in-password')).sendKeys(DEMO_PASSWORD);
  await driver.findElement(By.id('submit-sign-in')).click();
  await waitFor(driver, 'the main view', until.elementLocated(By.id('launcher-action-btn')));
}

async function clickAction(driver) {
  await driver.findElement(By.id('launcher-action-btn')).click();
}

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function startServerOnPort(port) {
  return startDevServerOnSharedPort({ port, args: ['--archive', demoArchive] });
}

describe('the launcher end to end against the dev API server', () => {
  const port = apiPort();
  let world;
  let server;
  let session;
  let driver;
  let gameFolder;
  let savedFolder;

  const shot = (name) => captureWindow(world.env, shotFolder, name);
  const recordedVersion = () => JSON.parse(readFileSync(join(gameFolder, 'installed.json'), 'utf8')).version;
  const makeSavedData = () => {
    mkdirSync(join(savedFolder, 'Profiles'), { recursive: true });
    writeFileSync(join(savedFolder, 'Profiles', 'slot1.sav'), 'progress');
  };
  // What a failed install must leave exactly as it was.
  const installFingerprint = () => ({
    record: readFileSync(join(gameFolder, 'installed.json'), 'utf8'),
    exe: sha256(join(gameFolder, 'Marrowkeeper.exe')),
    saved: readFileSync(join(savedFolder, 'Profiles', 'slot1.sav'), 'utf8'),
  });

  async function startLauncher() {
    session = await openSession(world.env);
    driver = session.driver;
    await waitFor(driver, 'the page', until.elementLocated(By.id('init-overlay')), 20000);
  }

  before(async () => {
    await waitForFreePort(port);
    world = freshHome();
    gameFolder = join(world.env.LOCALAPPDATA, 'Marrowkeeper', 'Game');
    savedFolder = join(world.env.LOCALAPPDATA, 'Marrowkeeper', 'Saved');
  });

  after(async () => {
    await session?.close();
    await server?.stop();
    world?.dispose();
  });

  test('server down at start: the overlay says why and offers "Retry", which opens the sign-in view once the server answers', async () => {
    await startLauncher();
    await waitFor(driver, 'the start-up failure', until.elementLocated(By.id('init-retry')), 20000);
    const down = await page(
      driver,
      `const o = document.getElementById('init-overlay');
       const alert = o.querySelector('[role="alert"]');
       return {
         visible: o.classList.contains('is-visible'),
         booting: document.getElementById('app').classList.contains('app-booting'),
         label: o.querySelector('.init-label')?.textContent,
         failure: alert?.textContent ?? null,
       };`,
    );
    assert.equal(down.visible, true);
    assert.equal(down.booting, true, 'the page stays hidden behind the overlay');
    assert.equal(down.label, 'Initialization...');
    // The web view's own description of a refused connection, passed on as it is.
    assert.equal(down.failure, 'Load failed');
    shot('startup-server-down');

    // The server comes up but fails: the next attempt says so with its status.
    server = await startServerOnPort(port);
    await server.control('endpoint', { path: '/api/auth/get-session', status: 503 });
    await driver.findElement(By.id('init-retry')).click();
    await waitFor(driver, 'the 503 failure', async () =>
      page(driver, `return document.querySelector('#init-overlay [role="alert"]')?.textContent === 'Server unreachable (503).'`),
    );
    assert.equal(await booted(driver), false);
    shot('startup-server-503');

    await server.control('endpoint', { path: '/api/auth/get-session' });
    await driver.findElement(By.id('init-retry')).click();
    await waitFor(driver, 'the overlay to go', () => booted(driver));
    await waitFor(driver, 'the sign-in form', until.elementIsVisible(driver.findElement(By.id('form-sign-in'))));
    shot('startup-retry-sign-in');
  });

  test('signs in and installs the offered client', async () => {
    await signIn(driver);
    await recordToasts(driver);
    await actionReads(driver, 'Download');
    shot('signed-in-download');
    await clickAction(driver);
    await actionReads(driver, 'Play', 60000);
    assert.equal(recordedVersion(), '1.0.0');
    assert.equal(await page(driver, `return document.getElementById('launcher-version').textContent`), 'v1.0.0');
    assert.equal(existsSync(join(gameFolder, 'Marrowkeeper.zip')), false);
    shot('installed-play');
  });

  test('a restart with the session cookie opens straight into the main view, which offers the new version as "Update"', async () => {
    await server.control('manifest', { version: '1.1.0', clearCache: true });
    makeSavedData();
    const signInsBefore = (await server.counts())['/api/auth/sign-in/email'] ?? 0;
    await session.close();
    session = null;

    await startLauncher();
    await waitFor(driver, 'the overlay to go', () => booted(driver));
    await waitFor(driver, 'the main view', until.elementLocated(By.id('launcher-action-btn')), 10000);
    assert.equal(await page(driver, `return document.getElementById('form-sign-in')`), null);
    await actionReads(driver, 'Update');
    assert.equal(await page(driver, `return document.getElementById('launcher-version').textContent`), 'v1.0.0');
    assert.equal((await server.counts())['/api/auth/sign-in/email'] ?? 0, signInsBefore, 'no new sign-in');
    shot('update-offered');
  });

  test('"Update" downloads with live progress, installs, clears the saved data as the manifest asks, and ends in "Play"', async () => {
    await recordToasts(driver);
    // Slow enough to watch the progress, short enough not to cost much.
    await server.control('endpoint', { path: DOWNLOAD_PATH, bytesPerSecond: 40000 });
    await clickAction(driver);
    await waitFor(driver, 'download progress', async () =>
      page(
        driver,
        `const bar = document.getElementById('launcher-launch-meta-progress');
         return document.getElementById('launcher-launch-meta-label').textContent === 'Downloading' &&
                Number(bar.getAttribute('aria-valuenow')) > 0`,
      ),
    );
    shot('update-downloading');
    await actionReads(driver, 'Play', 60000);
    await server.control('endpoint', { path: DOWNLOAD_PATH });

    assert.equal(recordedVersion(), '1.1.0');
    assert.equal(existsSync(savedFolder), false, 'the saved-data folder is cleared');
    assert.equal(await page(driver, `return document.getElementById('launcher-version').textContent`), 'v1.1.0');
    shot('update-installed');
  });

  test('a download cut short by the server: its failure in a toast, "Retry", and the install left as it was', async () => {
    await server.control('manifest', { version: '1.2.0', clearCache: true });
    makeSavedData();
    // A fresh main view asks for the status again.
    await driver.findElement(By.id('launcher-sign-out-btn')).click();
    await signIn(driver);
    await actionReads(driver, 'Update');
    const before = installFingerprint();

    await clearToastLog(driver);
    await server.control('endpoint', { path: DOWNLOAD_PATH, cutAfter: 20000 });
    await clickAction(driver);
    const text = await errorToastMatching(driver, /^Read stream : /);
    await actionReads(driver, 'Retry');
    shot('download-cut-retry');

    assert.deepEqual(installFingerprint(), before);
    assert.equal(existsSync(join(gameFolder, 'Marrowkeeper.zip')), false);
    assert.equal(statSync(join(gameFolder, 'Marrowkeeper.zip.download')).size, 20000, text);
  });

  test('an archive with a bad checksum: "Invalid checksum" in a toast, "Retry", and the install left as it was', async () => {
    const before = installFingerprint();
    const damaged = join(world.home, 'damaged.zip');
    writeFileSync(damaged, storedZip([{ name: 'Content/patch.pak', data: 'new level data', crc: 0x12345678 }]));
    await server.control('endpoint', { path: DOWNLOAD_PATH });
    await server.control('archive', { path: damaged });

    await clearToastLog(driver);
    await clickAction(driver);
    await errorToastMatching(driver, /^Invalid checksum$/);
    await actionReads(driver, 'Retry');
    shot('bad-checksum-retry');

    assert.deepEqual(installFingerprint(), before);
    assert.equal(recordedVersion(), '1.1.0');
    // The archive stays for another attempt; nothing of it counts as installed.
    assert.equal(existsSync(join(gameFolder, 'Marrowkeeper.zip')), true);
  });

  // A damaged copy of a file the install already has must not replace the good one:
  // installed.json keeps the old version, and with that version still current the
  // launcher would offer "Play" on a broken executable.
  test(
    'an archive whose damaged entry is a file the install already has leaves that file as it was',
    async () => {
      const before = installFingerprint();
      const damaged = join(world.home, 'damaged-exe.zip');
      writeFileSync(damaged, storedZip([{ name: 'Marrowkeeper.exe', data: 'MZ damaged in transit', crc: 0x12345678 }]));
      await server.control('archive', { path: damaged });
      await clearToastLog(driver);
      await clickAction(driver);
      await errorToastMatching(driver, /^Invalid checksum$/);
      await actionReads(driver, 'Retry');
      assert.deepEqual(installFingerprint(), before);
    },
  );

  test('"Retry" with a sound archive installs the new version and ends in "Play"', async () => {
    await server.control('archive', { path: demoArchive });
    await clearToastLog(driver);
    await clickAction(driver);
    await actionReads(driver, 'Play', 60000);
    assert.equal(recordedVersion(), '1.2.0');
    assert.equal(existsSync(savedFolder), false);
    shot('retry-installed');
    assert.deepEqual(
      (await page(driver, 'return window.__e2eToasts')).filter((t) => t.kind === 'error'),
      [],
    );
  });
});

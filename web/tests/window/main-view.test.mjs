// The main view in the real window with the real native side: the client is
// downloaded from the dev server, unpacked, and started under wine, which
// closes the launcher.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { clickThatClosesTheWindow, clickWhenInteractable, DEMO_EMAIL, DEMO_PASSWORD, freshHome, launcher, openSession, textOf, waitFor } from './harness.mjs';

const GAME_VERSION = '2.3.1';

// The native tests' wine prefix, made here when no test has made it yet (under
// the same lock they take), so that the game's start does not pay for it.
function winePrefix() {
  const prefix = process.env.MK_WINEPREFIX;
  if (!prefix) throw new Error('MK_WINEPREFIX must name the wine prefix');
  const env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all' };
  delete env.DISPLAY;
  execFileSync('flock', [`${prefix}.lock`, 'sh', '-c', 'test -f "$WINEPREFIX/system.reg" || { wineboot -i && wineserver -w; }'], {
    env,
    stdio: 'ignore',
    timeout: 300000,
  });
  return prefix;
}

describe('the main view in the launcher window', () => {
  let world;
  let session;
  let driver;
  let server;
  let exitCodeFile;
  let product;

  before(async () => {
    server = await startDevServer({ port: apiPort(), args: ['--game-version', GAME_VERSION] });
    world = freshHome();
    world.env.WINEPREFIX = winePrefix();
    world.env.WINEDEBUG = '-all';
    product = join(world.env.LOCALAPPDATA, 'Marrowkeeper');
    // The launcher's exit code, kept by a wrapper that WebDriver starts instead.
    exitCodeFile = join(world.home, 'launcher-exit-code');
    const wrapper = join(world.home, 'launcher.sh');
    writeFileSync(wrapper, `#!/bin/sh\n"$0.real" "$@"\necho $? > '${exitCodeFile}'\n`);
    chmodSync(wrapper, 0o755);
    execFileSync('ln', ['-s', launcher, `${wrapper}.real`]);
    // A saved-data folder from an earlier game session.
    mkdirSync(join(product, 'Saved', 'profiles'), { recursive: true });
    session = await openSession(world.env, wrapper);
    driver = session.driver;
  }, { timeout: 360000 }); // a first wine prefix takes a while; a window that never comes fails here

  after(async () => {
    await session?.close();
    // The game's wine processes still write below the home for a moment.
    if (world?.env.WINEPREFIX) {
      await promisify(execFile)('wineserver', ['-w'], { env: world.env, timeout: 60000 }).catch(() => undefined);
    }
    world?.dispose();
    await server?.stop();
  });

  test('signs in, clears the saved data, downloads and installs the client, starts it with DirectX 12 and closes', async () => {
    await driver.wait(until.elementLocated(By.css('#app:not(.app-booting) #form-sign-in')), 20000);
    await driver.findElement(By.id('sign-in-email')).sendKeys(DEMO_EMAIL);
    await driver.findElement(By.id('sign-in-password')).sendKeys(DEMO_PASSWORD);
    await driver.findElement(By.id('submit-sign-in')).click();
    await driver.wait(until.elementLocated(By.id('view-main-menu')), 15000);

    // The status from the dev server: nothing installed, the server's version.
    await waitFor('"Download"', async () => (await textOf(driver, '#launcher-action-btn .launch-btn__label')) === 'Download', 15000);
    assert.equal(await textOf(driver, '#launcher-version'), `v${GAME_VERSION}`);

    // "Clear cache" is there for the existing folder, and goes with it.
    const clear = await driver.findElement(By.id('launcher-clear-cache-btn'));
    await driver.wait(until.elementIsEnabled(clear), 10000);
    await clear.click();
    await waitFor('the clear button to close', async () => !(await clear.isEnabled()) && (await clear.getAttribute('title')) === 'No Saved folder to clear', 10000);
    assert.equal(existsSync(join(product, 'Saved')), false);
    const toasts = await driver.executeScript(`return [...document.querySelectorAll('#toast-host .toast-message')].map((m) => m.textContent)`);
    assert.ok(toasts.includes('Saved data cleared.'), toasts.join(' | '));

    // Slow enough for several progress reports (one every 250 ms at most).
    await server.control('endpoint', { path: '/api/launcher/game/download', bytesPerSecond: 40000 });
    await driver.executeScript(`
      window.__seen = [];
      const meta = document.getElementById('launcher-launch-meta');
      const progress = document.getElementById('launcher-launch-meta-progress');
      new MutationObserver(() => {
        const label = document.getElementById('launcher-launch-meta-label').textContent;
        window.__seen.push([label, progress.getAttribute('aria-valuenow'), document.getElementById('launcher-version').textContent]);
      }).observe(meta, { subtree: true, childList: true, characterData: true, attributes: true });
    `);
    await driver.findElement(By.id('launcher-action-btn')).click();
    await waitFor('"Play" after the install', async () => (await textOf(driver, '#launcher-action-btn .launch-btn__label')) === 'Play' && (await textOf(driver, '#launcher-launch-meta-label')) === 'Client Version', 60000);
    assert.equal(await textOf(driver, '#launcher-version'), `v${GAME_VERSION}`);
    const seen = await driver.executeScript('return window.__seen');
    const downloading = seen.filter(([label]) => label === 'Downloading');
    const percents = new Set(downloading.map(([, percent]) => Number(percent)).filter((p) => p > 0 && p < 100));
    assert.ok(percents.size >= 3, `live progress: ${JSON.stringify(downloading)}`);
    assert.ok(downloading.some(([, , speed]) => /^\d+(\.\d+)? KB\/s$/.test(speed)), JSON.stringify(downloading));
    assert.ok(seen.some(([label, percent]) => label === 'Installing' && percent === null), JSON.stringify(seen));
    assert.equal(existsSync(join(product, 'Game', 'Marrowkeeper.exe')), true);

    await clickWhenInteractable(await driver.findElement(By.id('launcher-dx-trigger')));
    await clickWhenInteractable(await driver.findElement(By.css('#launcher-dx-menu [data-value="12"]')));
    assert.equal(await driver.executeScript(`return document.getElementById('launcher-dx-value').value`), '12');
    await clickThatClosesTheWindow(await driver.findElement(By.id('launcher-action-btn')));

    // The launcher closes its window once the game runs, and ends with 0.
    const code = await waitFor('the launcher to end', () => existsSync(exitCodeFile) && readFileSync(exitCodeFile, 'utf8').trim(), 30000);
    assert.equal(code, '0');

    // The game (under wine) records its command line beside itself.
    const record = join(product, 'Game', 'launch-args.txt');
    await waitFor('the game to record its arguments', () => existsSync(record) && readFileSync(record, 'utf8').split('\n').length >= 4, 120000);
    const [, , dx, tokenArgument] = readFileSync(record, 'utf8').split(/\r?\n/);
    assert.equal(dx, '-dx12');
    const token = /^-token="([A-Za-z0-9._~%-]+)"$/.exec(tokenArgument)?.[1];
    assert.ok(token, tokenArgument);
    // It is the signed-in session's token: the server knows it as the demo player's.
    const answer = await fetch(`${server.origin}/api/auth/get-session`, {
      headers: { authorization: `Bearer ${decodeURIComponent(token)}` },
    });
    assert.equal((await answer.json())?.user?.name, 'Demo Survivor');
  });
});

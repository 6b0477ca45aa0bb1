import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { DEMO_EMAIL, DEMO_PASSWORD, freshHome, launcher, openSession, sleep, textOf } from './harness.mjs';


describe('the launcher window, driven over WebDriver', () => {
  let world;
  let session;
  let driver;
  let server;
  let overlayAtStart;

  before(async () => {
    server = await startDevServer({ port: apiPort() });
    world = freshHome();
    session = await openSession(world.env);
    driver = session.driver;
    await driver.wait(until.elementLocated(By.id('init-overlay')), 15000);
    overlayAtStart = await driver.executeScript(
      `const o = document.getElementById('init-overlay');
       return [o.classList.contains('is-visible'), document.getElementById('app').classList.contains('app-booting'), o.textContent.trim()]`,
    );
  });

  after(async () => {
    await session?.close();
    world?.dispose();
    await server?.stop();
  });

  test('loads the page from the asset table under its own origin, 1280 x 720', async () => {
    assert.equal(await driver.getTitle(), 'Marrow Keeper');
    assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
    const size = await driver.executeScript('return [window.innerWidth, window.innerHeight, window.isSecureContext]');
    assert.deepEqual(size, [1280, 720, true]);
    const version = await driver.executeScript('return document.documentElement.dataset.version');
    assert.equal(version, JSON.parse(readFileSync(new URL('../../../app.json', import.meta.url))).version);
  });

  test('keeps the web view\'s data and cache, the session cookie among them, to the user alone', async () => {
    const { identifier } = JSON.parse(readFileSync(new URL('../../../app.json', import.meta.url)));
    const folders = ['data', 'cache'].flatMap((base) => [
      join(world.home, base, identifier),
      join(world.home, base, identifier, 'webview'),
    ]);
    const modes = folders.map((folder) => [folder, (statSync(folder).mode & 0o777).toString(8)]);
    assert.deepEqual(modes, folders.map((folder) => [folder, '700']));
  });

  test('shows the start-up overlay, then the sign-in view once the API server answered', async () => {
    assert.deepEqual(overlayAtStart, [true, true, 'Initialization...']);
    await driver.wait(
      async () => driver.executeScript(`return !document.getElementById('app').classList.contains('app-booting')`),
      15000,
    );
    await driver.findElement(By.id('form-sign-in'));
    assert.equal(await textOf(driver, '#titlebar-status'), 'Offline');
  });

  test('signs in with the demo account, shows "Online", and signs out', async () => {
    await driver.wait(until.elementLocated(By.id('form-sign-in')), 15000);
    await driver.findElement(By.id('sign-in-email')).sendKeys(DEMO_EMAIL);
    await driver.findElement(By.id('sign-in-password')).sendKeys(DEMO_PASSWORD);
    await driver.findElement(By.id('submit-sign-in')).click();
    await driver.wait(async () => (await textOf(driver, '#titlebar-status')) === 'Online', 15000);
    await driver.wait(until.elementLocated(By.id('launcher-sign-out-btn')), 10000);
    assert.equal(await textOf(driver, '#player-name'), 'Demo Survivor');

    await driver.findElement(By.id('launcher-sign-out-btn')).click();
    await driver.wait(until.elementLocated(By.id('form-sign-in')), 10000);
    await driver.wait(async () => (await textOf(driver, '#titlebar-status')) === 'Offline', 10000);
    const toasts = await driver.executeScript(
      `return [...document.querySelectorAll('#toast-host .toast-message')].map((m) => m.textContent)`,
    );
    assert.ok(toasts.includes('Signed in successfully.'), toasts.join(' | '));
    assert.ok(toasts.includes('Signed out.'), toasts.join(' | '));
  });

  test('blocks an inline script that the policy does not name', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.append(s);
      setTimeout(() => done([window.__inlineRan === true, violation]), 300);
    `);
    assert.equal(result[0], false);
    assert.match(String(result[1]), /script-src/);
  });

  test('stays on its page: another server\'s page is never shown, so it never sees the bridge', async () => {
    const page = await driver.getCurrentUrl();
    const foreign = `${process.env.MK_API_ORIGIN}/account`;
    // Driven from outside, from the page's script, and as a new window: each is refused.
    await driver.manage().setTimeouts({ pageLoad: 5000 });
    await driver.get(foreign).catch(() => {});
    await driver.executeScript(`location.href = ${JSON.stringify(foreign)}`);
    await driver.executeScript(`window.open(${JSON.stringify(foreign)})`);
    await sleep(1500);
    assert.equal(await driver.getCurrentUrl(), page);
    assert.deepEqual(await driver.getAllWindowHandles(), [await driver.getWindowHandle()]);
    assert.equal(await driver.executeScript('return typeof window.__MK_INTERNALS__.invoke'), 'function');
    // The native channel itself lives in the relay's own script world: no page script,
    // and so no document without the relay, can post to it.
    assert.equal(await driver.executeScript('return typeof window.webkit?.messageHandlers?.mk'), 'undefined');
    // A frame of another origin is not even loaded (the policy's default source is the page's own).
    const framed = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.src = ${JSON.stringify(foreign)};
      frame.onload = () => { let seen = 'opaque'; try { seen = String(typeof frame.contentWindow.__MK_INTERNALS__); } catch {} frame.remove(); done(seen); };
      document.body.append(frame);
      setTimeout(() => { frame.remove(); done('not loaded'); }, 1500);
    `);
    assert.notEqual(framed, 'object');
  });

  test('saves nothing and grants nothing the page asks for', async () => {
    const asked = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob(['not for the disk'], { type: 'application/octet-stream' }));
      link.download = 'dropped.bin';
      document.body.append(link);
      link.click();
      link.remove();
      const seen = {};
      const location = new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));
      Promise.all([
        location.then((v) => { seen.location = v; }),
        navigator.permissions.query({ name: 'geolocation' }).then((s) => { seen.query = s.state; }),
        Notification.requestPermission().then((p) => { seen.notification = p; }),
      ]).then(() => done(seen), (e) => done({ error: String(e) }));
    `);
    assert.deepEqual(asked, { location: 'denied', query: 'denied', notification: 'denied' });
    await sleep(1500);
    const saved = [];
    const walk = (folder) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.name.includes('dropped')) saved.push(path);
      }
    };
    walk(world.home);
    assert.deepEqual(saved, []);
  });

  test('keeps answering while a status check waits on a slow server', async () => {
    await server.control('endpoint', { path: '/api/launcher/game/game.json', delayMs: 4000 });
    try {
      const timings = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const bridge = window.__MK_INTERNALS__;
        const start = performance.now();
        const status = bridge.invoke('get_game_status', { token: 'any' }).then(() => performance.now() - start, () => performance.now() - start);
        bridge.invoke('saved_dir_exists', {}).then(async () => {
          const other = performance.now() - start;
          done([other, await status]);
        });
      `);
      assert.ok(timings[0] < 1000, `another command waited ${timings[0]} ms behind the status check`);
      assert.ok(timings[1] >= 3500, `the status check did not wait on the server (${timings[1]} ms)`);
    } finally {
      await server.control('endpoint', { path: '/api/launcher/game/game.json' });
    }
  });

  test('a native command answers the page', async () => {
    const reply = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__MK_INTERNALS__.invoke('get_system_specs', {}).then((v) => done(JSON.stringify(v)), (e) => done(String(e)));
    `);
    const specs = JSON.parse(reply);
    assert.deepEqual(Object.keys(specs).sort(), ['cpu', 'diskTotalGb', 'gpu', 'ramTotalGb']);
    assert.ok(specs.ramTotalGb > 0);
  });

  test('answers every call exactly once, refusals included', async () => {
    const results = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__MK_INTERNALS__;
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
      Promise.all([
        settle(bridge.invoke('Launch_Game', {})),
        settle(bridge.invoke('launch_game', { dx: 12, token: 't' })),
        settle(bridge.invoke('plugin:window|maximize', {})),
        settle(bridge.invoke('plugin:window|is_resizable', {})),
        settle(bridge.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
        settle(bridge.invoke('saved_dir_exists', new Uint8Array([1, 2]))),
      ]).then(done);
    `);
    assert.deepEqual(results, [
      ['err', 'Command Launch_Game not found'],
      ['err', 'invalid args `dx` for command `launch_game`: invalid type: integer `12`, expected a string'],
      ['err', 'Command plugin:window|maximize not allowed by ACL'],
      ['ok', false],
      ['err', 'Not allowed to open url file:///etc/passwd'],
      ['ok', false],
    ]);
  });

  test('an event sent from a worker thread reaches a page listener', async () => {
    // The download's first step announces the phase from a blocking-work thread,
    // whatever the server then says.
    const phases = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__MK_INTERNALS__;
      const seen = [];
      bridge.listen('game-phase', (e) => seen.push(e.payload)).then(() => {
        const settle = () => setTimeout(() => done(seen), 200);
        bridge.invoke('download_game', { token: 't' }).then(settle, settle);
      });
    `);
    assert.ok(phases.includes('downloading'), JSON.stringify(phases));
  });
});

describe('the launcher process', () => {
  test('loads the page again in a new web process when its own dies', async () => {
    // A window of its own: the WebDriver session ends with the web process it drove.
    const own = freshHome();
    const crashed = await openSession(own.env);
    try {
      await crashed.driver.wait(until.elementLocated(By.id('init-overlay')), 15000);
      const webProcesses = () => readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('WebKitWebProcess') &&
            readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${own.home}`);
        } catch {
          return false;
        }
      });
      const [first] = webProcesses();
      assert.ok(first, 'no web process found');
      process.kill(Number(first), 'SIGKILL');
      const log = join(own.home, 'local', 'com.lumenharbor.marrowkeeper', 'logs', 'launcher.log');
      let again = [];
      for (let i = 0; i < 100 && again.length === 0; i++) {
        await sleep(100);
        again = webProcesses().filter((pid) => pid !== first);
      }
      assert.equal(again.length, 1, 'no new web process');
      await sleep(1000);
      assert.deepEqual(webProcesses(), again, 'the new web process did not stay');
      assert.match(readFileSync(log, 'utf8'), / WARN window the page's web process crashed; loading the page again\n/);
    } finally {
      await crashed.close();
      own.dispose();
    }
  });

  test('ends with exit code 101 and one line when no window can be made', async () => {
    const world = freshHome();
    const env = { ...world.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    try {
      const app = spawn(launcher, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      app.stderr.on('data', (chunk) => (stderr += chunk));
      const code = await new Promise((resolve) => app.on('exit', resolve));
      assert.equal(code, 101);
      const lines = stderr.trim().split('\n');
      assert.equal(lines.length, 1, stderr);
      assert.match(lines[0], /running the application failed/);
    } finally {
      world.dispose();
    }
  });

  test('opens one undecorated window titled Marrowkeeper and exits with 0 when it is closed', async () => {
    const world = freshHome();
    const app = spawn(launcher, [], { env: world.env, stdio: 'ignore' });
    const exited = new Promise((resolve) => app.on('exit', (code) => resolve(code)));
    try {
      const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Marrowkeeper$'], {
        env: world.env,
        timeout: 20000,
      })
        .toString()
        .trim()
        .split('\n')[0];
      const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
      assert.match(geometry, /WIDTH=1280/);
      assert.match(geometry, /HEIGHT=720/);
      const x = Number(/X=(\d+)/.exec(geometry)[1]);
      const y = Number(/Y=(\d+)/.exec(geometry)[1]);
      // No title bar or border from the system: the page's own bar is at the top.
      await sleep(2000);
      execFileSync('xdotool', ['mousemove', String(x + 1280 - 25), String(y + 18), 'click', '1']);
      const code = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
      assert.equal(code, 0);
    } finally {
      app.kill('SIGKILL');
      world.dispose();
    }
  });
});

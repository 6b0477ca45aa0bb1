import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { freshHome, launcher, openSession, sleep } from './harness.mjs';

describe('the launcher window, driven over WebDriver', () => {
  let world;
  let session;
  let driver;

  before(async () => {
    world = freshHome();
    session = await openSession(world.env);
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('body[data-ready="true"]')), 15000);
  });

  after(async () => {
    await session?.close();
    world?.dispose();
  });

  test('loads the page from the asset table under its own origin, 1280 x 720', async () => {
    assert.equal(await driver.getTitle(), 'Marrowkeeper');
    assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
    const size = await driver.executeScript('return [window.innerWidth, window.innerHeight, window.isSecureContext]');
    assert.deepEqual(size, [1280, 720, true]);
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

  test('a click on the page reaches a native command and shows its answer', async () => {
    await driver.findElement(By.id('launcher-specs')).click();
    const output = await driver.findElement(By.id('launcher-output'));
    await driver.wait(async () => (await output.getText()).length > 0, 10000);
    const specs = JSON.parse(await output.getText());
    assert.deepEqual(Object.keys(specs), ['cpu', 'gpu', 'ramTotalGb', 'diskTotalGb']);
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
    const reply = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__MK_INTERNALS__.invoke('download_game', { token: 't' }).then((v) => done(['ok', v]), (e) => done(['err', e]));
    `);
    assert.equal(reply.length, 2);
    const events = await driver.findElement(By.id('launcher-events'));
    await driver.wait(async () => (await events.getText()).includes('game-phase "downloading"'), 10000);
  });
});

describe('the launcher process', () => {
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

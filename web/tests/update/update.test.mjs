// The self-update end to end in the real window: a launcher installed per user
// at the build's version, the dev server on the API origin offering the same
// program one patch version up; the page's calls (check, download_and_install,
// restart) bring the new program up in the same folder. A release signed with
// another key changes nothing and the launcher keeps answering.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readlinkSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { freshHome, launcher, openSession, sleep } from '../window/harness.mjs';

const built = process.env.MK_LAUNCHER_BUILD; // the build's launcher, copied into place
const devserver = process.env.MK_DEVSERVER;
const release = process.env.MK_RELEASE_ZIP; // signed with the dev update key
const strangerSignature = process.env.MK_RELEASE_BAD_SIGNATURE; // the same ZIP, another key
const nextProgram = process.env.MK_NEXT_PROGRAM;
const version = JSON.parse(readFileSync(process.env.MK_APP_JSON, 'utf8')).version;
const nextVersion = process.env.MK_NEXT_VERSION;

async function startServer(signatureFile) {
  const server = spawn(
    devserver,
    ['--port', '8443', '--release-version', nextVersion, '--release-installer', release,
      '--release-signature-file', signatureFile, '--release-platform', 'linux-x86_64-zip'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  await new Promise((resolve, reject) => {
    server.stdout.once('data', resolve);
    server.once('exit', (code) => reject(new Error(`mk-devserver ended with ${code}`)));
  });
  return server;
}

function install() {
  mkdirSync(join(launcher, '..'), { recursive: true });
  copyFileSync(built, launcher);
  chmodSync(launcher, 0o755);
}

// Every process whose program is the installed launcher, by its process id.
function runningLaunchers() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === launcher) found.push(Number(pid));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

const call = (driver, name, args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MK_INTERNALS__.invoke(arguments[0], arguments[1]).then(
       (value) => done(['ok', value]), (error) => done(['err', String(error)]));`,
    name,
    args ?? {},
  );

for (const signed of ['by our key', 'by another key']) {
  describe(`an update offered, signed ${signed}`, () => {
    const good = signed === 'by our key';
    let world;
    let server;
    let session;
    let driver;

    before(async () => {
      install();
      server = await startServer(good ? `${release}.minisig` : strangerSignature);
      world = freshHome();
      session = await openSession(world.env);
      driver = session.driver;
      await driver.wait(until.elementLocated(By.css('body[data-ready="true"]')), 15000);
    });

    after(async () => {
      await session?.close();
      for (const pid of runningLaunchers()) process.kill(pid, 'SIGTERM');
      server?.kill('SIGTERM');
      world?.dispose();
    });

    test(good ? 'installs it and the restarted launcher is the new one' : 'changes nothing', async () => {
      assert.deepEqual(await call(driver, 'plugin:app|version'), ['ok', version]);
      const [checked, offer] = await call(driver, 'plugin:updater|check');
      assert.equal(checked, 'ok');
      assert.equal(offer.version, nextVersion);
      assert.equal(offer.currentVersion, version);

      const outcome = await call(driver, 'plugin:updater|download_and_install', {
        rid: offer.rid,
        onEvent: null,
      });
      if (!good) {
        assert.equal(outcome[0], 'err');
        assert.match(outcome[1], /the release was refused/);
        assert.ok(readFileSync(launcher).equals(readFileSync(built)), 'the installed program changed');
        // Still running and answering.
        assert.deepEqual(await call(driver, 'plugin:app|version'), ['ok', version]);
        return;
      }
      assert.deepEqual(outcome, ['ok', null]);
      assert.ok(readFileSync(launcher).equals(readFileSync(nextProgram)), 'not the new program');
      // The running process still has the replaced file: nothing runs the new one yet.
      assert.deepEqual(runningLaunchers(), []);

      // The page's restart: the process starts the folder's program anew.
      await driver.executeScript(
        "setTimeout(() => window.__MK_INTERNALS__.invoke('plugin:process|restart', {}), 50);",
      );
      const until = Date.now() + 15000;
      let restarted = [];
      while (Date.now() < until && restarted.length === 0) {
        await sleep(100);
        restarted = runningLaunchers();
      }
      assert.equal(restarted.length, 1, 'no launcher runs the installed program');
      const cmdline = readFileSync(`/proc/${restarted[0]}/cmdline`, 'utf8').split('\0');
      assert.equal(cmdline[0], launcher);
      assert.ok(cmdline.includes('--automation'), `arguments lost: ${cmdline.join(' ')}`);
    });
  });
}

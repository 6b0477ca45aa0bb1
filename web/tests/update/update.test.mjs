// The self-update end to end in the real window: a launcher installed per user
// at the build's version starts against the dev server, which offers the same
// program one patch version up. Nothing here asks for the update: the page's
// own step after start-up checks, installs and restarts, and the test watches
// the folder, the processes and the server. A release signed with another key
// is not even fetched, changes nothing, and the launcher keeps running and answering.
import assert from 'node:assert/strict';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { apiPort, startDevServerOnSharedPort } from '../support/devserver.mjs';
import { freshHome, launcher, openSession, sleep, waitFor } from '../window/harness.mjs';

const built = process.env.MK_LAUNCHER_BUILD; // the build's launcher, copied into place
const release = process.env.MK_RELEASE_ZIP; // signed with the dev update key
const strangerSignature = process.env.MK_RELEASE_BAD_SIGNATURE; // the same ZIP, another key
const nextProgram = process.env.MK_NEXT_PROGRAM;
const version = JSON.parse(readFileSync(process.env.MK_APP_JSON, 'utf8')).version;
const nextVersion = process.env.MK_NEXT_VERSION;

const CHECK_PATH = '/api/launcher/launcher.json';
const RELEASE_PATH = `/api/launcher/files/${release.split('/').pop()}`;

// A fresh copy of the build's launcher, put in place in one step: a launcher
// left from an earlier run may still be mapping the old file.
function install() {
  mkdirSync(dirname(launcher), { recursive: true });
  // Whatever an earlier case's release put beside it goes: each case starts from the build.
  assert.notEqual(dirname(launcher), dirname(built), 'the installed launcher must have a folder of its own');
  for (const name of readdirSync(dirname(launcher))) {
    if (name !== basename(launcher)) rmSync(join(dirname(launcher), name), { recursive: true, force: true });
  }
  const staged = `${launcher}.new`;
  copyFileSync(built, staged);
  chmodSync(staged, 0o755);
  renameSync(staged, launcher);
  // A folder of the launcher's own, as a release ZIP makes it: the updater exchanges no other.
  writeFileSync(join(dirname(launcher), '.marrowkeeper-folder'), '');
}

// Every process whose program is the installed launcher's file as it is now.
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

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endLaunchers() {
  const pids = runningLaunchers();
  for (const pid of pids) process.kill(pid, 'SIGTERM');
  const until = Date.now() + 10000;
  while (pids.some(alive) && Date.now() < until) await sleep(100);
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
}

// The update's private download folders under the launcher's temporary folder.
const downloadFolders = (tmp) => readdirSync(tmp).filter((name) => name.startsWith('marrowkeeper-update-'));

const call = (driver, name, args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__MK_INTERNALS__.invoke(arguments[0], arguments[1]).then(
       (value) => done(['ok', value]), (error) => done(['err', String(error)]));`,
    name,
    args ?? {},
  );

for (const signed of ['by our key', 'by another key']) {
  describe(`an update offered at start-up, signed ${signed}`, () => {
    const good = signed === 'by our key';
    let world;
    let tmp;
    let server;
    let session;

    before(async () => {
      await endLaunchers();
      install();
      server = await startDevServerOnSharedPort({
        port: apiPort(),
        args: ['--release-version', nextVersion, '--release-installer', release,
          '--release-signature-file', good ? `${release}.minisig` : strangerSignature,
          '--release-platform', 'linux-x86_64-zip'],
      });
      world = freshHome();
      tmp = join(world.home, 'tmp');
      mkdirSync(tmp);
      session = await openSession({ ...world.env, TMPDIR: tmp });
    });

    after(async () => {
      await session?.close();
      await endLaunchers();
      await server?.stop();
      world?.dispose();
    });

    if (good) {
      test('the page installs it and the restarted launcher is the new program with its arguments', async () => {
        const restarted = await waitFor(
          'a launcher running the installed new program',
          () => {
            if (!readFileSync(launcher).equals(readFileSync(nextProgram))) return null;
            const running = runningLaunchers();
            return running.length === 1 && running[0];
          },
          60000,
        );
        // Whether restarted in place or anew, the process now maps the folder's file.
        assert.equal(statSync(`/proc/${restarted}/exe`).ino, statSync(launcher).ino);
        const cmdline = readFileSync(`/proc/${restarted}/cmdline`, 'utf8').split('\0');
        assert.equal(cmdline[0], launcher);
        assert.ok(cmdline.includes('--automation'), `arguments lost: ${cmdline.join(' ')}`);

        const counts = await server.counts();
        assert.ok(counts[CHECK_PATH] >= 1, `no update check: ${JSON.stringify(counts)}`);
        assert.equal(counts[RELEASE_PATH], 1, `the release fetched other than once: ${JSON.stringify(counts)}`);
        assert.deepEqual(downloadFolders(tmp), [], 'the download folder was left behind');
      });
    } else {
      test('the page refuses it: the folder is unchanged and the launcher keeps running at this version', async () => {
        const [first] = await waitFor('the launcher to run', () => runningLaunchers().length === 1 && runningLaunchers());
        // The manifest's signature alone shows another key: the release is refused
        // without being fetched, and no download folder is made.
        await waitFor('the update check', async () => (await server.counts())[CHECK_PATH] >= 1);
        await sleep(3000);
        assert.deepEqual(downloadFolders(tmp), [], 'a download folder was left behind');

        assert.ok(readFileSync(launcher).equals(readFileSync(built)), 'the installed program changed');
        assert.deepEqual(readdirSync(dirname(launcher)).sort(), ['.marrowkeeper-folder', launcher.split('/').pop()].sort());
        assert.deepEqual(runningLaunchers(), [first], 'the launcher did not keep running');
        assert.deepEqual(await call(session.driver, 'plugin:app|version'), ['ok', version]);
        const counts = await server.counts();
        assert.ok(counts[CHECK_PATH] >= 1, `no update check: ${JSON.stringify(counts)}`);
        assert.equal(counts[RELEASE_PATH] ?? 0, 0, `the refused release was fetched: ${JSON.stringify(counts)}`);
      });
    }
  });
}

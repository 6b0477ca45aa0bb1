// What the launch card's progress rendering costs the page at the dev server's
// fastest download.
//
// 1. A real download: mk-invoke runs `download_game` through the real
//    dispatcher against mk-devserver (loopback HTTPS, no throttle) with a large
//    archive, and every event it sends is recorded with its arrival time.
// 2. The built page in Chromium (the browser rig: the shell's policy, the fake
//    bridge): signed in against the dev server, the main view gets exactly
//    those events at exactly those offsets. Chromium's own counters
//    (Performance.getMetrics) give the main-thread time over the download,
//    against the same span with the view idle; a mutation observer counts the
//    renders of the status line.
//    The same again with reduced motion, which turns off the fill's width
//    animation, to tell the renders from the animation frames they start.
// 3. A flood: one progress event every millisecond for two seconds, to show
//    that renders stay bound to frames whatever the event rate.
//
// Run from the repository (the build's settings, as the browser tests get them):
//   node bench/page-progress.mjs            (bench/page-progress.sh sets the environment)
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { apiPort, startDevServer } from '../web/tests/support/devserver.mjs';
import { openPage, startPageServer } from '../web/tests/browser/rig.mjs';

const ARCHIVE_BYTES = Number(process.env.MK_BENCH_ARCHIVE_BYTES ?? 2 * 1024 ** 3);
const SCRATCH = process.env.MK_BENCH_SCRATCH ?? '/dev/shm/mk-bench-progress';
const DEMO = { email: 'demo@marrowkeeper.test', password: 'marrow-demo-1' };
const invokeBin = process.env.MK_INVOKE;
if (!invokeBin) throw new Error('MK_INVOKE must name mk-invoke');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function recordDownload(server) {
  const archive = `${SCRATCH}/archive.zip`;
  mkdirSync(`${SCRATCH}/local`, { recursive: true });
  writeFileSync(archive, '');
  truncateSync(archive, ARCHIVE_BYTES); // sparse: read as zeros at memory speed
  await server.control('archive', { path: archive });
  const signIn = await fetch(`${server.origin}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(DEMO),
  });
  const token = signIn.headers.get('set-auth-token');
  const child = spawn(invokeBin, ['download_game', JSON.stringify({ token })], {
    env: { ...process.env, LOCALAPPDATA: `${SCRATCH}/local` },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const events = [];
  const started = performance.now();
  let reply = '';
  for await (const line of createInterface({ input: child.stdout })) {
    const at = performance.now() - started;
    if (line.startsWith('{')) events.push({ at, ...JSON.parse(line) });
    else reply = line;
  }
  const seconds = (performance.now() - started) / 1000;
  rmSync(SCRATCH, { recursive: true, force: true });
  if (!reply.startsWith('ok')) throw new Error(`download_game: ${reply}`);
  return { events, seconds, rate: ARCHIVE_BYTES / seconds };
}

const METRICS = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];

async function metrics(cdp) {
  const { metrics: all } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(all.filter((m) => METRICS.includes(m.name)).map((m) => [m.name, m.value]));
}

const perSecond = (before, after, seconds) =>
  Object.fromEntries(METRICS.map((name) => [name, ((after[name] - before[name]) * 1000) / seconds]));

async function signedInPage(pages) {
  const tab = await openPage(pages.origin);
  const { page } = tab;
  await tab.load();
  await page.waitForSelector('#app:not(.app-booting) #form-sign-in', { timeout: 15000 });
  await tab.native('answer', 'get_game_status', { remoteVersion: '1.4.2', exePresent: false });
  await tab.native('answer', 'get_system_specs', { cpu: 'CPU', gpu: 'GPU', ramTotalGb: 16, diskTotalGb: 512 });
  await tab.native('answer', 'saved_dir_exists', false);
  await tab.native('hold', 'download_game');
  await page.fill('#sign-in-email', DEMO.email);
  await page.fill('#sign-in-password', DEMO.password);
  await page.click('#submit-sign-in');
  await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Download', null, {
    timeout: 15000,
  });
  await page.waitForFunction(() => document.querySelectorAll('#toast-host .toast').length === 0, null, { timeout: 10000 });
  // One observer callback per render: a render writes the status line in one go.
  await page.evaluate(() => {
    window.__renders = 0;
    new MutationObserver(() => (window.__renders += 1)).observe(document.getElementById('launcher-launch-meta'), {
      subtree: true,
      attributes: true,
      childList: true,
      characterData: true,
    });
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return { tab, page, cdp };
}

async function measure(page, cdp, seconds, run) {
  const before = await metrics(cdp);
  const rendersBefore = await page.evaluate(() => window.__renders);
  await run();
  await sleep(seconds * 1000);
  const after = await metrics(cdp);
  const renders = (await page.evaluate(() => window.__renders)) - rendersBefore;
  return { msPerSecond: perSecond(before, after, seconds), renders, rendersPerSecond: renders / seconds };
}

const format = (result) =>
  `${result.rendersPerSecond.toFixed(1)} renders/s; main thread ${result.msPerSecond.TaskDuration.toFixed(2)} ms/s ` +
  `(script ${result.msPerSecond.ScriptDuration.toFixed(2)}, style ${result.msPerSecond.RecalcStyleDuration.toFixed(2)}, ` +
  `layout ${result.msPerSecond.LayoutDuration.toFixed(2)})`;

const pages = await startPageServer();
const server = await startDevServer({ port: apiPort(), args: ['--allow-origin', pages.origin] });
let tab;
try {
  const download = await recordDownload(server);
  const progress = download.events.filter((e) => e.event === 'game-download-progress');
  console.log(
    `download: ${(ARCHIVE_BYTES / 1024 ** 2).toFixed(0)} MiB in ${download.seconds.toFixed(2)} s ` +
      `(${(download.rate / 1024 ** 2).toFixed(0)} MiB/s), ${progress.length} progress events`,
  );
  const span = Math.max(1, download.events.at(-1).at / 1000);

  const opened = await signedInPage(pages);
  tab = opened.tab;
  const { page, cdp } = opened;
  const idle = await measure(page, cdp, span, async () => undefined);
  console.log(`idle main view over ${span.toFixed(2)} s: ${format(idle)}`);

  await page.click('#launcher-action-btn');
  const quiet = await measure(page, cdp, 3, async () => undefined);
  console.log(`"Downloading" shown, no events, over 3 s: ${format(quiet)}`);

  const replay = download.events.map(({ at, event, payload }) => ({ at, event, payload }));
  const play = (events) =>
    page.evaluate((list) => {
      const start = performance.now();
      for (const e of list) setTimeout(() => window.__test.native.emit(e.event, e.payload), Math.max(0, e.at - (performance.now() - start)));
    }, events);
  const live = await measure(page, cdp, span + 0.3, () => play(replay));
  console.log(`the recorded download replayed: ${live.renders} renders for ${progress.length} events; ${format(live)}`);

  // The same without the fill's 0.15 s width animation (reduced motion turns it off).
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const still = await measure(page, cdp, span + 0.3, () => play(replay.filter((e) => e.event === 'game-download-progress')));
  console.log(`the same with reduced motion: ${still.renders} renders; ${format(still)}`);
  await page.emulateMedia({ reducedMotion: 'no-preference' });

  const flood = await measure(page, cdp, 2.2, () =>
    page.evaluate(() => {
      let bytes = 0;
      const start = performance.now();
      const timer = setInterval(() => {
        for (let i = 0; i < 4; i += 1) {
          bytes += 65536;
          window.__test.native.emit('game-download-progress', { percent: (bytes / 4e9) * 100, bytesDone: bytes });
        }
        if (performance.now() - start > 2000) clearInterval(timer);
      }, 4);
    }),
  );
  const sent = await page.evaluate(() => window.__test.calls.length);
  console.log(`flood (about 1000 events/s for 2 s): ${format(flood)}; ${sent} bridge calls in all`);
} finally {
  await tab?.close();
  await server.stop();
  await pages.stop();
}

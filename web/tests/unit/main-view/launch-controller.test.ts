import { describe, expect, it } from 'vitest';
import {
  INSTALL_FAILED,
  INVALID_SESSION,
  LAUNCH_FAILED,
  LaunchController,
  type LaunchView,
} from '../../../src/main-view/launch-controller';
import { FakeFrames, FakePort, fakeToasts, settle } from './fakes';

function setup(options: { token?: string | null; dx?: string } = {}) {
  const port = new FakePort();
  const frames = new FakeFrames();
  const toasts = fakeToasts();
  const renders: LaunchView[] = [];
  let closed = 0;
  let token: string | null = options.token === undefined ? 'tok-123' : options.token;
  const controller = new LaunchController({
    native: port,
    token: () => token,
    toasts,
    closeWindow: () => {
      closed += 1;
    },
    directX: () => options.dx ?? '11',
    frames,
    onRender: (view) => renders.push(view),
  });
  return {
    port,
    frames,
    toasts,
    renders,
    controller,
    last: () => renders[renders.length - 1]!,
    closed: () => closed,
    setToken: (t: string | null) => {
      token = t;
    },
  };
}

const STATUS = {
  fresh: { remoteVersion: '2.1.0', installedVersion: null, exePresent: false, updateAvailable: true },
  stale: { remoteVersion: '2.1.0', installedVersion: '2.0.0', exePresent: true, updateAvailable: true },
  current: { remoteVersion: '2.1.0', installedVersion: '2.1.0', exePresent: true, updateAvailable: false },
  offline: { remoteVersion: null, installedVersion: '2.0.0', exePresent: true, updateAvailable: false },
};

/** Starts the controller and answers its status check. */
async function started(status: object | Error, options?: Parameters<typeof setup>[0]) {
  const t = setup(options);
  t.controller.start();
  await settle();
  const call = t.port.take('get_game_status');
  if (status instanceof Error) call.reject(status.message);
  else call.resolve(status);
  await settle();
  return t;
}

/** Starts from "Download" and presses the button: the install is under way. */
async function downloading() {
  const t = await started(STATUS.fresh);
  t.frames.time = 1000;
  t.controller.click();
  await settle();
  return t;
}

function brief(view: LaunchView) {
  return {
    label: view.label,
    icon: view.icon,
    enabled: view.buttonEnabled,
    picker: view.pickerEnabled,
    line: `${view.metaLabel} / ${view.metaValue}`,
  };
}

describe('launch card states', () => {
  it.each([
    ['no client yet', STATUS.fresh, { label: 'Download', icon: 'download', enabled: true, picker: true, line: 'Client Version / v2.1.0' }],
    ['an older client', STATUS.stale, { label: 'Update', icon: 'download', enabled: true, picker: true, line: 'Client Version / v2.0.0' }],
    ['the current client', STATUS.current, { label: 'Play', icon: 'play', enabled: true, picker: true, line: 'Client Version / v2.1.0' }],
    ['no manifest, client present', STATUS.offline, { label: 'Play', icon: 'play', enabled: true, picker: true, line: 'Client Version / v2.0.0' }],
    ['a failing status check', new Error('Manifest: HTTP 503'), { label: 'Retry', icon: 'retry', enabled: true, picker: true, line: 'Client Version / —' }],
  ])('%s', async (_name, status, expected) => {
    const t = await started(status);
    expect(brief(t.last())).toEqual(expected);
    expect(t.toasts.shown).toEqual([]);
  });

  it('shows "Checking…" busy with the token sent while the status is asked', async () => {
    const t = setup({ token: '  tok-123\u3000' });
    t.controller.start();
    await settle();
    expect(brief(t.last())).toEqual({ label: 'Checking…', icon: 'play', enabled: false, picker: false, line: 'Client Version / —' });
    expect(t.last().busy).toBe(true);
    expect(t.port.take('get_game_status').args).toEqual({ token: 'tok-123' });
  });

  it('asks nothing of the shell without a token', async () => {
    const t = setup({ token: ' \t' });
    t.controller.start();
    await settle();
    expect(t.port.calls).toEqual([]);
    expect(brief(t.last()).label).toBe('Retry');
    expect(t.toasts.errors()).toEqual([INVALID_SESSION]);
  });

  it('keeps the previous version line when a later status check fails', async () => {
    const t = await started(STATUS.stale);
    t.controller.click();
    await settle();
    t.port.take('download_game').resolve(null);
    await settle();
    t.port.take('extract_game').resolve(null);
    await settle();
    t.port.take('get_game_status').reject('Manifest: timed out');
    await settle();
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true, line: 'Client Version / v2.0.0' });
    expect(t.toasts.shown).toEqual([]);
  });
});

describe('install', () => {
  it('goes Download → Downloading → Installing → Play', async () => {
    const t = await downloading();
    expect(brief(t.last())).toEqual({ label: 'Play', icon: 'play', enabled: false, picker: false, line: 'Downloading / 0 B/s' });
    expect(t.last().progress).toEqual({ kind: 'determinate', percent: 0, text: '0 B/s' });
    const download = t.port.take('download_game');
    expect(download.args).toEqual({ token: 'tok-123' });
    download.resolve(null);
    await settle();
    expect(brief(t.last()).line).toBe('Installing / …');
    expect(t.last().progress).toEqual({ kind: 'indeterminate' });
    t.port.take('extract_game').resolve(null);
    await settle();
    expect(brief(t.last()).label).toBe('Checking…');
    t.port.take('get_game_status').resolve(STATUS.current);
    await settle();
    expect(brief(t.last())).toEqual({ label: 'Play', icon: 'play', enabled: true, picker: true, line: 'Client Version / v2.1.0' });
    expect(t.controller.isBusy).toBe(false);
  });

  it('switches to Installing on the "extracting" phase before the download answers', async () => {
    const t = await downloading();
    t.port.emit('game-phase', 'extracting');
    expect(brief(t.last()).line).toBe('Installing / …');
    expect(t.last().downloading).toBe(false);
    expect(t.last().extracting).toBe(true);
  });

  it.each([
    ['the failure text', 'Download: HTTP 503', 'Download: HTTP 503'],
    ['the fallback without text', '', INSTALL_FAILED],
    ['the fallback for a non-text failure', { code: 1 }, INSTALL_FAILED],
  ])('a failed download shows %s and "Retry"', async (_name, failure, toast) => {
    const t = await downloading();
    t.port.take('download_game').reject(failure);
    await settle();
    expect(t.toasts.errors()).toEqual([toast]);
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true, picker: true });
    expect(t.port.calls).toEqual([]);
  });

  it('"Retry" after a failed status check downloads instead of checking again', async () => {
    const t = await started(new Error('no shell'));
    t.controller.click();
    await settle();
    expect(t.port.calls.map((c) => c.cmd)).toEqual(['download_game']);
  });

  it('ignores clicks while busy and progress outside a download', async () => {
    const t = await downloading();
    t.controller.click();
    t.controller.click();
    await settle();
    expect(t.port.pending('download_game')).toBe(1);
    t.port.take('download_game').resolve(null);
    await settle();
    const before = t.renders.length;
    t.port.emit('game-download-progress', { percent: 50, bytesDone: 10 });
    t.frames.frame();
    expect(t.renders.length).toBe(before);
    expect(t.frames.requests).toBe(0);
  });

  it('without a token ends in "Retry" with the session toast and calls nothing', async () => {
    const t = await started(STATUS.fresh);
    t.setToken(null);
    t.controller.click();
    await settle();
    expect(t.port.calls).toEqual([]);
    expect(t.toasts.errors()).toEqual([INVALID_SESSION]);
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true });
  });
});

describe('failure events and commands in either order', () => {
  it('"error" phase first: Retry is usable at once, the late failure only adds its toast', async () => {
    const t = await downloading();
    t.port.emit('game-phase', 'error');
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true, picker: true });
    expect(t.controller.isBusy).toBe(false);
    t.port.take('download_game').reject('Download: HTTP 503');
    await settle();
    expect(t.toasts.errors()).toEqual(['Download: HTTP 503']);
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true });
  });

  it('failure first, then the "error" phase: the same end', async () => {
    const t = await downloading();
    t.port.take('download_game').reject('Download: HTTP 503');
    await settle();
    t.port.emit('game-phase', 'error');
    expect(t.toasts.errors()).toEqual(['Download: HTTP 503']);
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true });
  });

  it('an "error" phase while unpacking also frees the button', async () => {
    const t = await downloading();
    t.port.take('download_game').resolve(null);
    await settle();
    t.port.emit('game-phase', 'error');
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true });
    t.port.take('extract_game').reject('Marrowkeeper.exe is missing after extraction');
    await settle();
    expect(t.toasts.errors()).toEqual(['Marrowkeeper.exe is missing after extraction']);
  });

  it('the old install\'s failure after "Retry" leaves the new install running and busy', async () => {
    const t = await downloading();
    const first = t.port.take('download_game');
    t.port.emit('game-phase', 'error');
    t.controller.click(); // Retry: a second install
    await settle();
    const second = t.port.take('download_game');
    first.reject('Download: connection reset');
    await settle();
    expect(t.toasts.errors()).toEqual(['Download: connection reset']);
    expect(t.controller.state).toBe('downloading');
    expect(t.controller.isBusy).toBe(true);
    expect(brief(t.last())).toMatchObject({ label: 'Play', enabled: false, line: 'Downloading / 0 B/s' });
    t.controller.click(); // no third install
    await settle();
    expect(t.port.pending('download_game')).toBe(0);
    second.resolve(null);
    await settle();
    t.port.take('extract_game').resolve(null);
    await settle();
    t.port.take('get_game_status').resolve(STATUS.current);
    await settle();
    expect(brief(t.last())).toMatchObject({ label: 'Play', enabled: true });
  });

  it('an old install that still completes does not unpack over the new one', async () => {
    const t = await downloading();
    const first = t.port.take('download_game');
    t.port.emit('game-phase', 'error');
    t.controller.click();
    await settle();
    first.resolve(null);
    await settle();
    expect(t.port.pending('extract_game')).toBe(0);
    expect(t.controller.state).toBe('downloading');
  });

  it('answers after the view ended change nothing but still report failures', async () => {
    const t = await downloading();
    t.controller.end();
    const renders = t.renders.length;
    t.port.take('download_game').reject('Download: HTTP 500');
    await settle();
    expect(t.toasts.errors()).toEqual(['Download: HTTP 500']);
    expect(t.renders.length).toBe(renders);
    expect(t.controller.isBusy).toBe(true);
    expect(t.port.listenerCount('game-phase')).toBe(0);
    expect(t.port.listenerCount('game-download-progress')).toBe(0);
  });

  it('a download that completes after the view ended starts no unpacking', async () => {
    const t = await downloading();
    t.controller.end();
    t.port.take('download_game').resolve(null);
    await settle();
    expect(t.port.calls).toEqual([]);
  });
});

describe('progress', () => {
  it('folds five events between two frames into one render of the fifth', async () => {
    const t = await downloading();
    const before = t.renders.length;
    for (const [i, percent] of [10, 20, 30, 40, 57.5].entries()) {
      t.frames.time = 1000 + (i + 1) * 100;
      t.port.emit('game-download-progress', { percent, bytesDone: (i + 1) * 1_048_576, bytesTotal: 0 });
    }
    expect(t.frames.requests).toBe(1);
    expect(t.renders.length).toBe(before);
    t.frames.frame();
    expect(t.renders.length).toBe(before + 1);
    expect(t.last().progress).toMatchObject({ kind: 'determinate', percent: 58 });
    t.frames.frame();
    expect(t.renders.length).toBe(before + 1);
  });

  it('smooths the speed: 2.00 MB/s, then 1.65 MB/s', async () => {
    const t = await downloading();
    t.frames.time = 1500;
    t.port.emit('game-download-progress', { percent: 10, bytesDone: 1_048_576 });
    t.frames.frame();
    expect(t.last().metaValue).toBe('2.00 MB/s');
    expect(t.last().progress).toEqual({ kind: 'determinate', percent: 10, text: '2.00 MB/s' });
    t.frames.time = 2000;
    t.port.emit('game-download-progress', { percent: 15, bytesDone: 1_572_864 });
    t.frames.frame();
    expect(t.last().metaValue).toBe('1.65 MB/s');
  });

  it.each([
    ['missing percent', { bytesDone: 10 }, 0],
    ['text percent', { percent: '42', bytesDone: 10 }, 0],
    ['over 100', { percent: 140, bytesDone: 10 }, 100],
    ['negative', { percent: -3, bytesDone: 10 }, 0],
    ['a half', { percent: 0.5, bytesDone: 10 }, 1],
  ])('percent: %s', async (_name, payload, percent) => {
    const t = await downloading();
    t.frames.time = 1200;
    t.port.emit('game-download-progress', payload);
    t.frames.frame();
    expect(t.last().progress).toMatchObject({ percent });
  });

  it('keeps the speed when no time or no bytes passed, and shows 0 B/s without one', async () => {
    const t = await downloading();
    t.port.emit('game-download-progress', { percent: 1, bytesDone: 4096 }); // same instant
    t.frames.frame();
    expect(t.last().metaValue).toBe('0 B/s');
    t.frames.time = 2000;
    t.port.emit('game-download-progress', { percent: 2, bytesDone: 4096 + 512 });
    t.frames.frame();
    expect(t.last().metaValue).toBe('512 B/s');
    t.frames.time = 3000;
    t.port.emit('game-download-progress', { percent: 2, bytesDone: 4096 + 512 }); // nothing new
    t.frames.frame();
    expect(t.last().metaValue).toBe('512 B/s');
  });

  it('drops a pending sample when the download ends before the frame', async () => {
    const t = await downloading();
    t.frames.time = 1200;
    t.port.emit('game-download-progress', { percent: 90, bytesDone: 10 });
    t.port.emit('game-phase', 'extracting');
    const before = t.renders.length;
    t.frames.frame();
    expect(t.renders.length).toBe(before);
    expect(brief(t.last()).line).toBe('Installing / …');
  });

  it('ending the view cancels the waiting frame', async () => {
    const t = await downloading();
    t.port.emit('game-download-progress', { percent: 5, bytesDone: 10 });
    expect(t.frames.waiting).toBe(1);
    t.controller.end();
    expect(t.frames.waiting).toBe(0);
  });
});

describe('launch', () => {
  it.each([
    ['12', '12'],
    ['11', '11'],
    ['anything else', '11'],
  ])('DirectX choice %s sends dx %s and closes the window', async (dx, sent) => {
    const t = await started(STATUS.current, { dx });
    t.controller.click();
    await settle();
    expect(brief(t.last())).toMatchObject({ label: 'Launching…', enabled: false, picker: false });
    const call = t.port.take('launch_game');
    expect(call.args).toEqual({ dx: sent, token: 'tok-123' });
    call.resolve(null);
    await settle();
    expect(t.closed()).toBe(1);
  });

  it('a failed launch shows its own text, not the native one, and "Retry"', async () => {
    const t = await started(STATUS.current);
    t.controller.click();
    await settle();
    t.port.take('launch_game').reject('CreateProcess failed: access denied');
    await settle();
    expect(t.toasts.errors()).toEqual([LAUNCH_FAILED]);
    expect(brief(t.last())).toMatchObject({ label: 'Retry', enabled: true, picker: true });
    expect(t.closed()).toBe(0);
    // Retry after a failed launch installs afresh.
    t.controller.click();
    await settle();
    expect(t.port.calls.map((c) => c.cmd)).toEqual(['download_game']);
  });

  it('without a token shows the session toast and launches nothing', async () => {
    const t = await started(STATUS.current);
    t.setToken('');
    t.controller.click();
    await settle();
    expect(t.port.calls).toEqual([]);
    expect(t.toasts.errors()).toEqual([INVALID_SESSION]);
    expect(brief(t.last()).label).toBe('Retry');
  });
});

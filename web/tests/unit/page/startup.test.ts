import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController } from '../../../src/frame/controller';
import { createStartup } from '../../../src/frame/startup';
import { runUpdateStep } from '../../../src/frame/updater';
import type { SignedIn } from '../../../src/frame/controller';
import { currentToken, setToken } from '../../../src/session/token';
import { startPageTest, endPageTest } from './page-test';
import { type FakeServer, USER, json, noSession, sessionAnswer } from './fake-server';
import { byId, installFakeBridge } from './skeleton';

let server: FakeServer;

beforeEach(() => {
  server = startPageTest();
});

afterEach(endPageTest);

function delayed(ms: number, answer: () => Response): () => Promise<Response> {
  return () => new Promise((resolve) => setTimeout(() => resolve(answer()), ms));
}

function start(factory = vi.fn((_content: HTMLElement, _session: SignedIn) => vi.fn())) {
  const controller = new PageController(byId('app'), factory);
  const startup = createStartup(controller);
  void startup.run();
  return { controller, startup, factory };
}

const overlay = () => byId('init-overlay');
const booting = () => byId('app').classList.contains('app-booting');

describe('the start-up sequence', () => {
  it('keeps the overlay up for 2 seconds even when the probe is refused in 300 ms', async () => {
    server.on('GET', '/api/auth/get-session', delayed(300, () => json(401, { message: 'Invalid session.' })));
    start();
    expect(byId('auth-content').querySelector('#form-sign-in')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1999);
    expect(overlay().classList.contains('is-visible')).toBe(true);
    expect(booting()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay().classList.contains('is-visible')).toBe(false);
    expect(overlay().getAttribute('aria-hidden')).toBe('true');
    expect(booting()).toBe(false);
  });

  it.each([
    ['a 502', () => json(502, {}), 'Server unreachable (502).'],
    ['a 500 without a body', () => new Response('', { status: 500 }), 'Server unreachable (500).'],
    ['a network failure', () => new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a failure without a description', () => new TypeError(''), 'Network error while checking connectivity.'],
  ] as const)('shows %s as the failure text with "Retry"', async (_case, answer, text) => {
    server.on('GET', '/api/auth/get-session', answer as () => Response);
    start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(overlay().classList.contains('is-visible')).toBe(true);
    expect(booting()).toBe(true);
    expect(overlay().querySelector('.init-label')!.textContent).toBe('Initialization...');
    const failure = overlay().querySelector('[role="alert"]')!;
    expect(failure.textContent).toBe(text);
    expect(byId('init-retry').textContent).toBe('Retry');
  });

  it('gives up on a probe without an answer after 12 seconds', async () => {
    server.on('GET', '/api/auth/get-session', () => new Promise<Response>(() => undefined));
    start();
    await vi.advanceTimersByTimeAsync(11999);
    expect(overlay().querySelector('.init-spinner')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay().querySelector('[role="alert"]')!.textContent).toBe('Timed out: the server is not responding.');
  });

  it('"Retry" keeps the failure until the new probe ends, then hides the overlay and checks for updates', async () => {
    const calls = installFakeBridge({ 'plugin:updater|check': () => null });
    server.on('GET', '/api/auth/get-session', () => json(503, {}));
    start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.map((c) => c.name)).not.toContain('plugin:updater|check');

    server.on('GET', '/api/auth/get-session', delayed(500, () => noSession()));
    byId('init-retry').click();
    await vi.advanceTimersByTimeAsync(1999);
    expect(overlay().querySelector('[role="alert"]')!.textContent).toBe('Server unreachable (503).');
    expect(byId('init-retry')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay().classList.contains('is-visible')).toBe(false);
    expect(booting()).toBe(false);
    expect(calls.map((c) => c.name)).toEqual(['plugin:updater|check']);
  });

  it('switches to the main view on a session, ignores a refreshed one, and returns to sign-in when it goes', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    const ends: ReturnType<typeof vi.fn>[] = [];
    const factory = vi.fn((content: HTMLElement, { user }: SignedIn) => {
      content.textContent = `main view of ${user.name}`;
      const end = vi.fn();
      ends.push(end);
      return end;
    });
    const { controller } = start(factory);
    await vi.advanceTimersByTimeAsync(2000);
    expect(factory).toHaveBeenCalledTimes(1);
    expect(factory.mock.calls[0][1].user.name).toBe('Demo Survivor');
    expect(controller.viewMode).toBe('main-menu');
    expect(byId('launcher-shell').classList.contains('launcher-shell--main-menu')).toBe(true);
    expect(byId('auth-content').textContent).toBe('main view of Demo Survivor');

    const { readSession } = await import('../../../src/session/watch');
    await readSession();
    expect(factory).toHaveBeenCalledTimes(1);

    server.on('GET', '/api/auth/get-session', () => json(401, {}));
    await readSession();
    expect(ends[0]).toHaveBeenCalledTimes(1);
    expect(controller.viewMode).toBe('login');
    expect(byId('launcher-shell').classList.contains('launcher-shell--main-menu')).toBe(false);
    expect(byId('auth-content').querySelector('#form-sign-in')).not.toBeNull();

    server.on('GET', '/api/auth/get-session', () => sessionAnswer('tok-2'));
    await readSession();
    expect(factory).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an empty holder', null, ' tok-7 ', 'tok-7'],
    ['a token of an earlier session', 'tok-old', 'tok-7', 'tok-7'],
    ['a session answer without a token', 'tok-old', '  ', null],
  ])('opens the main view only with the token of the answer that opens it: %s', (_case, held, answered, expected) => {
    if (held) setToken(held);
    const seen: (string | null)[] = [];
    const factory = vi.fn((_content: HTMLElement, session: SignedIn) => {
      seen.push(currentToken(), session.token);
      return vi.fn();
    });
    const controller = new PageController(byId('app'), factory);
    controller.enterSignInFlow();
    controller.onSnapshot({ user: USER, session: { token: answered }, isPending: false, error: null });
    if (expected === null) {
      expect(factory).not.toHaveBeenCalled();
      expect(controller.viewMode).toBe('login');
      expect(byId('auth-content').querySelector('#form-sign-in')).not.toBeNull();
    } else {
      expect(seen).toEqual([expected, expected]);
      expect(controller.viewMode).toBe('main-menu');
    }
  });

  it('"Retry" ends the previous attempt\'s subscription and the shown main view', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    server.on('GET', '/api/auth/get-session', () => json(503, {}));
    const end = vi.fn();
    const factory = vi.fn(() => end);
    start(factory);
    await vi.advanceTimersByTimeAsync(2000);
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    const { readSession } = await import('../../../src/session/watch');
    await readSession();
    expect(factory).toHaveBeenCalledTimes(1);
    byId('init-retry').click();
    // The new attempt enters the sign-in flow afresh; the watch brings the main view back once.
    expect(end).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(factory).toHaveBeenCalledTimes(2);
  });

  it('builds the frame itself when the skeleton lacks the column', () => {
    document.body.innerHTML = '<div id="app"></div>';
    const controller = new PageController(byId('app'), vi.fn());
    expect(byId('page-bg')).not.toBeNull();
    expect(byId('launcher-shell').contains(byId('auth-content'))).toBe(true);
    expect(controller.overlay.classList.contains('is-visible')).toBe(true);
    expect(controller.overlay.querySelector('[role="status"]')!.getAttribute('aria-label')).toBe('Loading');
    expect(controller.overlay.textContent).toBe('Initialization...');
    expect(byId('app').classList.contains('app-booting')).toBe(true);
  });
});

describe('the update step', () => {
  it('does nothing outside the launcher window', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await runUpdateStep();
    expect(error).not.toHaveBeenCalled();
  });

  it('installs an offered update, then restarts', async () => {
    const calls = installFakeBridge({
      'plugin:updater|check': () => ({ rid: 7, version: '1.0.4' }),
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    });
    await runUpdateStep();
    expect(calls.map((c) => c.name)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
    expect(calls[1].args.rid).toBe(7);
  });

  it.each([
    ['the check', {}],
    ['the install', { 'plugin:updater|check': () => ({ rid: 1 }) }],
  ])('writes a failure of %s to the console and carries on', async (_step, handlers) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls = installFakeBridge(handlers);
    await expect(runUpdateStep()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe('[updater] check failed:');
    expect(String(error.mock.calls[0][1])).toMatch(/is not provided by this launcher/);
    expect(calls.map((c) => c.name)).not.toContain('plugin:process|restart');
  });
});

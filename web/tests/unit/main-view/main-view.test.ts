// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountMainView, type MainViewDeps, type SignOutResult } from '../../../src/main-view/index';
import { FakePort, fakeToasts, settle } from './fakes';

const CURRENT = { remoteVersion: '2.1.0', installedVersion: '2.1.0', exePresent: true, updateAvailable: false };
const FRESH = { remoteVersion: '2.1.0', installedVersion: null, exePresent: false, updateAvailable: true };

interface Options {
  player?: () => Promise<Response>;
  signOut?: () => Promise<SignOutResult>;
  user?: { name?: string; email?: string; gameEdition?: string };
}

function mount(options: Options = {}) {
  const port = new FakePort();
  const toasts = fakeToasts();
  const content = document.createElement('div');
  document.body.append(content);
  const fetchFn = vi.fn(
    options.player ??
      (() =>
        Promise.resolve(
          new Response(JSON.stringify({ name: 'Demo', character: { experience: 4017, roubles: 1234567.9, dollars: -3, euros: 12 } }), {
            status: 200,
            headers: { 'content-type': 'application/json' },
          }),
        )),
  );
  const closeWindow = vi.fn();
  const signOut = vi.fn(options.signOut ?? (() => Promise.resolve({ ok: true } as SignOutResult)));
  const deps: MainViewDeps = {
    native: port,
    token: () => 'tok-9',
    apiOrigin: 'https://api.test',
    fetch: fetchFn as unknown as typeof fetch,
    toasts,
    signOut,
    version: '1.0.3',
    closeWindow,
  };
  const end = mountMainView(content, options.user ?? { name: '  Ash Vale ', email: 'ash@example.com', gameEdition: 'premium' }, deps);
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  return { port, toasts, content, fetchFn, closeWindow, signOut, end, $ };
}

type Mounted = ReturnType<typeof mount>;

/** Answers the calls every main view makes at start. */
async function answerStart(m: Mounted, status: object, savedDir = false, specs: unknown = null) {
  await settle();
  m.port.take('get_game_status').resolve(status);
  m.port.take('saved_dir_exists').resolve(savedDir);
  const spec = m.port.take('get_system_specs');
  if (specs) spec.resolve(specs);
  else spec.reject('WMI unavailable');
  await settle();
}

const action = (m: Mounted) => m.$<HTMLButtonElement>('launcher-action-btn');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('launch card in the page', () => {
  it('shows "Checking…" busy, then "Play" with the version line', async () => {
    const m = mount();
    expect(action(m).textContent).toBe('Checking…');
    expect(action(m).disabled).toBe(true);
    expect(action(m).getAttribute('aria-busy')).toBe('true');
    expect(m.$('launcher-dx-picker').classList.contains('is-disabled')).toBe(true);
    expect(m.$<HTMLButtonElement>('launcher-dx-trigger').disabled).toBe(true);
    await answerStart(m, CURRENT);
    expect(action(m).textContent).toBe('Play');
    expect(action(m).disabled).toBe(false);
    expect(action(m).hasAttribute('aria-busy')).toBe(false);
    expect(action(m).classList.contains('is-busy')).toBe(false);
    expect(m.$('launcher-dx-picker').classList.contains('is-disabled')).toBe(false);
    expect(m.$('launcher-launch-meta-label').textContent).toBe('Client Version');
    expect(m.$('launcher-version').textContent).toBe('v2.1.0');
    const bar = m.$('launcher-launch-meta-progress');
    expect(bar.getAttribute('aria-hidden')).toBe('true');
    expect(bar.getAttribute('aria-valuenow')).toBe('0');
    expect(m.$('launcher-launch-meta').getAttribute('aria-live')).toBe('polite');
    expect(m.$('launcher-launch-card').getAttribute('aria-label')).toBe('Launch game');
  });

  it('renders five progress events of one frame once, with the fifth percent', async () => {
    const m = mount();
    await answerStart(m, FRESH);
    action(m).click();
    await settle();
    const fill = m.$('launcher-launch-meta-progress').firstElementChild as HTMLElement;
    const meta = m.$('launcher-launch-meta');
    expect(meta.className).toContain('is-downloading');
    expect(meta.className).toContain('is-installing');
    expect(m.$('launcher-version').textContent).toBe('0 B/s');
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    vi.advanceTimersByTime(100);
    for (const [i, percent] of [12, 24, 36, 48, 57.5].entries()) {
      m.port.emit('game-download-progress', { percent, bytesDone: (i + 1) * 524_288 });
    }
    expect(frames).toHaveBeenCalledTimes(1);
    expect(fill.style.width).toBe('0%');
    vi.advanceTimersToNextFrame();
    expect(fill.style.width).toBe('58%');
    const bar = m.$('launcher-launch-meta-progress');
    expect(bar.getAttribute('aria-valuenow')).toBe('58');
    expect(bar.getAttribute('aria-valuetext')).toBe(m.$('launcher-version').textContent);
    expect(bar.hasAttribute('aria-hidden')).toBe(false);
    expect(m.$('launcher-version').textContent).toBe('5.00 MB/s');
  });

  it('shows the sliding bar while unpacking', async () => {
    const m = mount();
    await answerStart(m, FRESH);
    action(m).click();
    await settle();
    m.port.emit('game-phase', 'extracting');
    const bar = m.$('launcher-launch-meta-progress');
    expect(m.$('launcher-launch-meta-label').textContent).toBe('Installing');
    expect(m.$('launcher-version').textContent).toBe('…');
    expect(bar.classList.contains('is-indeterminate')).toBe(true);
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.hasAttribute('aria-valuetext')).toBe(false);
    expect(m.$('launcher-launch-meta').className).toContain('is-extracting');
  });

  it('ending the view unsubscribes the events', async () => {
    const m = mount();
    await answerStart(m, CURRENT);
    expect(m.port.listenerCount('game-phase')).toBe(1);
    m.end();
    expect(m.port.listenerCount('game-phase')).toBe(0);
    expect(m.port.listenerCount('game-download-progress')).toBe(0);
  });
});

describe('DirectX picker', () => {
  async function ready() {
    const m = mount();
    await answerStart(m, CURRENT);
    const trigger = m.$<HTMLButtonElement>('launcher-dx-trigger');
    const menu = m.$('launcher-dx-menu');
    const options = [...menu.querySelectorAll<HTMLButtonElement>('[role="option"]')];
    return { m, trigger, menu, options, picker: m.$('launcher-dx-picker') };
  }

  it('opens, chooses DirectX 12, closes and gives the focus back; Play sends dx 12', async () => {
    const { m, trigger, menu, options, picker } = await ready();
    expect(m.$<HTMLInputElement>('launcher-dx-value').value).toBe('11');
    expect(options.map((o) => [o.textContent, o.dataset.value, o.getAttribute('aria-selected')])).toEqual([
      ['DirectX 11', '11', 'true'],
      ['DirectX 12', '12', 'false'],
    ]);
    trigger.click();
    expect(picker.classList.contains('is-open')).toBe(true);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(menu.hidden).toBe(false);
    options[1]!.click();
    expect(m.$<HTMLInputElement>('launcher-dx-value').value).toBe('12');
    expect(trigger.textContent).toBe('DirectX 12');
    expect(options[1]!.classList.contains('is-selected')).toBe(true);
    expect(options[0]!.getAttribute('aria-selected')).toBe('false');
    expect(menu.hidden).toBe(true);
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(trigger);
    action(m).click();
    await settle();
    expect(m.port.take('launch_game').args).toEqual({ dx: '12', token: 'tok-9' });
  });

  it('closes on Escape with the focus on the trigger, and on a click outside', async () => {
    const { trigger, menu, options, picker } = await ready();
    trigger.click();
    options[1]!.focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(menu.hidden).toBe(true);
    expect(picker.classList.contains('is-open')).toBe(false);
    expect(document.activeElement).toBe(trigger);
    trigger.click();
    expect(menu.hidden).toBe(false);
    document.body.click();
    expect(menu.hidden).toBe(true);
    trigger.click();
    trigger.click();
    expect(menu.hidden).toBe(true);
  });

  it('a fresh main view starts on DirectX 11', async () => {
    const first = await ready();
    first.trigger.click();
    first.options[1]!.click();
    first.m.end();
    document.body.replaceChildren();
    const second = await ready();
    expect(second.m.$<HTMLInputElement>('launcher-dx-value').value).toBe('11');
    expect(second.trigger.textContent).toBe('DirectX 11');
  });
});

describe('profile', () => {
  it('shows badge, trimmed name, level, emblem and money from the player record', async () => {
    const m = mount();
    expect(m.$('player-level').textContent).toBe('…');
    expect(m.$('currency-roubles').textContent).toBe('…');
    await answerStart(m, CURRENT);
    const [url, init] = m.fetchFn.mock.calls[0]! as unknown as [string, RequestInit];
    expect(url).toBe('https://api.test/api/game/player');
    expect(init).toMatchObject({
      method: 'GET',
      credentials: 'include',
      headers: { Accept: 'application/json', Authorization: 'Bearer tok-9' },
    });
    const badge = m.content.querySelector<HTMLElement>('.player-rank-badge')!;
    expect(badge.className).toBe('player-rank-badge player-rank-badge--premium');
    expect(badge.textContent).toBe('Premium');
    expect(badge.style.color).toBe('rgb(212, 160, 23)');
    expect(m.$('player-name').textContent).toBe('Ash Vale');
    expect(m.$('player-level').textContent).toBe('3');
    expect(m.$('currency-roubles').textContent).toBe('1,234,567');
    expect(m.$('currency-dollars').textContent).toBe('0');
    expect(m.$('currency-euros').textContent).toBe('12');
    const emblem = m.content.querySelector('.player-emblem')!;
    expect(emblem.getAttribute('role')).toBe('img');
    expect(emblem.getAttribute('aria-label')).toBe('Corvantis');
    expect(emblem.getAttribute('title')).toBe('Corvantis Corporation');
  });

  it.each([
    ['a refusal', () => Promise.resolve(new Response('{"message":"no"}', { status: 401 }))],
    ['no character', () => Promise.resolve(new Response('{"name":"x"}', { status: 200 }))],
    ['a body that is not JSON', () => Promise.resolve(new Response('<html>', { status: 200 }))],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('shows level 1 and zeros after %s', async (_name, player) => {
    const m = mount({ player, user: { name: ' \t ', email: 'ash@example.com', gameEdition: 'VIP' } });
    await answerStart(m, CURRENT);
    expect(m.$('player-level').textContent).toBe('1');
    expect(['currency-roubles', 'currency-dollars', 'currency-euros'].map((id) => m.$(id).textContent)).toEqual(['0', '0', '0']);
    expect(m.$('player-name').textContent).toBe('ash@example.com');
    expect(m.content.querySelector('.player-rank-badge')!.textContent).toBe('Free Survivor');
  });
});

describe('system card', () => {
  const lines = (m: Mounted) => [...m.$('system-specs-lines').children].map((l) => l.textContent);

  it('shows the report, markup in a name as plain text', async () => {
    const m = mount();
    expect(lines(m)).toEqual(['CPU : …', 'GPU : …', 'RAM : …', 'DISK: …']);
    const cpu = '<img src=x onerror="alert(1)"> Ryzen & <b>Co</b>';
    await answerStart(m, CURRENT, false, { cpu, gpu: 'GeForce <RTX>', ramTotalGb: 15.2, diskTotalGb: 476.9 });
    expect(lines(m)).toEqual([`CPU : ${cpu}`, 'GPU : GeForce <RTX>', 'RAM : 16 GB', 'DISK: 477 GB']);
    expect(m.$('system-specs-lines').querySelector('img, b')).toBeNull();
  });

  it('shows Unavailable when the report fails', async () => {
    const m = mount();
    await answerStart(m, CURRENT);
    expect(lines(m)).toEqual(['CPU : Unavailable', 'GPU : Unavailable', 'RAM : —', 'DISK: —']);
  });
});

describe('footer', () => {
  it('shows the version and the year', () => {
    const m = mount();
    expect(m.content.querySelector('.main-menu-footer__text')!.textContent).toMatch(/^v1\.0\.3 - © 2026 /);
  });

  it('"Clear cache" follows the saved-data folder and clears it', async () => {
    const m = mount();
    const clear = m.$<HTMLButtonElement>('launcher-clear-cache-btn');
    expect(clear.disabled).toBe(true);
    expect(clear.title).toBe('No Saved folder to clear');
    await answerStart(m, CURRENT, true);
    expect(clear.disabled).toBe(false);
    expect(clear.hasAttribute('title')).toBe(false);
    expect(clear.textContent).toBe('Clear cache');

    clear.click();
    await settle();
    expect(clear.disabled).toBe(true);
    expect(clear.getAttribute('aria-busy')).toBe('true');
    m.port.take('clear_launcher_cache').resolve(null);
    await settle();
    expect(m.toasts.successes()).toEqual(['Saved data cleared.']);
    expect(clear.hasAttribute('aria-busy')).toBe(false);
    m.port.take('saved_dir_exists').resolve(false);
    await settle();
    expect(clear.disabled).toBe(true);
    expect(clear.title).toBe('No Saved folder to clear');
    expect(clear.textContent).toBe('Clear cache (unavailable)');
  });

  it('a failed clear says so without the native text and checks again', async () => {
    const m = mount();
    const clear = m.$<HTMLButtonElement>('launcher-clear-cache-btn');
    await answerStart(m, CURRENT, true);
    clear.click();
    await settle();
    m.port.take('clear_launcher_cache').reject('Removing the folder failed: permission denied');
    await settle();
    expect(m.toasts.errors()).toEqual(['Unable to clear cache.']);
    m.port.take('saved_dir_exists').reject('no shell');
    await settle();
    expect(clear.disabled).toBe(true);
    expect(clear.textContent).toBe('Clear cache (unavailable)');
  });

  it.each([
    ['success', () => Promise.resolve({ ok: true } as SignOutResult), [], ['Signed out.']],
    ['a refusal with a message', () => Promise.resolve({ ok: false, error: { message: 'Session expired' }, network: false } as SignOutResult), ['Session expired'], []],
    ['a refusal without one', () => Promise.resolve({ ok: false, error: {}, network: false } as SignOutResult), ['Sign out failed.'], []],
    ['no connection', () => Promise.resolve({ ok: false, error: { message: 'Load failed' }, network: true } as SignOutResult), ['Load failed'], []],
    ['no connection, no text', () => Promise.resolve({ ok: false, error: {}, network: true } as SignOutResult), ['Unable to sign out.'], []],
    ['a rejected request', () => Promise.reject(new TypeError('Failed to fetch')), ['Failed to fetch'], []],
  ])('"Sign out": %s', async (_name, signOut, errors, successes) => {
    let finish: () => void = () => {};
    const gate = new Promise<void>((resolve) => {
      finish = resolve;
    });
    const m = mount({ signOut: () => gate.then(signOut) });
    await answerStart(m, CURRENT);
    const button = m.$<HTMLButtonElement>('launcher-sign-out-btn');
    expect(button.getAttribute('aria-label')).toBe('Sign out');
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    button.click();
    finish();
    await settle();
    expect(m.signOut).toHaveBeenCalledTimes(1);
    expect(m.toasts.errors()).toEqual(errors);
    expect(m.toasts.successes()).toEqual(successes);
    expect(button.disabled).toBe(false);
    expect(button.hasAttribute('aria-busy')).toBe(false);
  });
});

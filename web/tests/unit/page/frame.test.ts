import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderStatus, swallowDoubleClicks, wireWindowButtons } from '../../../src/frame/titlebar';
import { bindSignInView, renderSignInView } from '../../../src/sign-in/view';
import { startPageTest, endPageTest } from './page-test';
import { type FakeServer, USER, json, later } from './fake-server';
import { byId, installFakeBridge, loadSkeleton } from './skeleton';

let server: FakeServer;

beforeEach(() => {
  server = startPageTest();
});

afterEach(endPageTest);

const toastTexts = () => [...document.querySelectorAll('#toast-host .toast-message')].map((t) => t.textContent);

describe('the title bar', () => {
  it.each([
    [{ user: USER, session: { token: 't' }, isPending: false, error: null }, 'Online'],
    [{ user: USER, session: { token: 't' }, isPending: true, error: null }, 'Offline'],
    [{ user: USER, session: null, isPending: false, error: null }, 'Offline'],
    [{ user: null, session: null, isPending: false, error: new Error('Failed to fetch') }, 'Offline'],
  ])('shows the indicator for %j as %s', (snapshot, label) => {
    const status = byId('titlebar-status');
    renderStatus(status, snapshot);
    expect(status.textContent).toBe(label);
    expect(status.getAttribute('role')).toBe('status');
    expect(status.querySelector('svg')!.getAttribute('width')).toBe('12');
  });

  it('swallows double-clicks on the bar and its drag regions', () => {
    const bar = byId('titlebar');
    swallowDoubleClicks(bar);
    const reached = vi.fn();
    document.addEventListener('dblclick', reached);
    for (const target of [bar, bar.querySelector('.titlebar-spacer')!, bar.querySelector('.titlebar-title')!]) {
      const event = new MouseEvent('dblclick', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(reached).not.toHaveBeenCalled();
    document.removeEventListener('dblclick', reached);
  });

  it('wires the window buttons only inside the launcher window', () => {
    const bar = byId('titlebar');
    wireWindowButtons(bar);
    expect(() => byId('titlebar-close').click()).not.toThrow();

    loadSkeleton();
    const calls = installFakeBridge({ 'plugin:window|minimize': () => null, 'plugin:window|close': () => null });
    wireWindowButtons(byId('titlebar'));
    byId('titlebar-minimize').click();
    byId('titlebar-close').click();
    expect(calls).toEqual([
      { name: 'plugin:window|minimize', args: { label: 'main' } },
      { name: 'plugin:window|close', args: { label: 'main' } },
    ]);
  });
});

describe('the sign-in view', () => {
  function view(): HTMLElement {
    const rendered = renderSignInView(byId('auth-content'));
    bindSignInView(rendered);
    return rendered;
  }

  it('toggles the password between hidden and shown, out of the tab order', () => {
    view();
    const password = byId<HTMLInputElement>('sign-in-password');
    const eye = document.querySelector<HTMLButtonElement>('.field-eye')!;
    expect(eye.tabIndex).toBe(-1);
    expect(eye.getAttribute('aria-label')).toBe('Show password');
    eye.click();
    expect(password.type).toBe('text');
    expect(eye.getAttribute('aria-label')).toBe('Hide password');
    eye.click();
    expect(password.type).toBe('password');
    expect(eye.getAttribute('aria-label')).toBe('Show password');
  });

  it('is busy while the sign-in runs, then shows the server message and status as a toast', async () => {
    view();
    const answer = later();
    server.on('POST', '/api/auth/sign-in/email', () => answer.promise);
    byId<HTMLInputElement>('sign-in-email').value = 'not-an-email';
    byId<HTMLInputElement>('sign-in-password').value = 'short';
    byId<HTMLFormElement>('form-sign-in').requestSubmit();
    const submit = byId<HTMLButtonElement>('submit-sign-in');
    expect([submit.disabled, submit.classList.contains('loading'), submit.getAttribute('aria-busy')]).toEqual([true, true, 'true']);
    expect(JSON.parse(server.requests[0].body!)).toEqual({ email: 'not-an-email', password: 'short' });

    answer.resolve(json(401, { message: 'Invalid email or password.' }));
    await vi.advanceTimersByTimeAsync(0);
    expect([submit.disabled, submit.classList.contains('loading'), submit.hasAttribute('aria-busy')]).toEqual([false, false, false]);
    expect(toastTexts()).toEqual(['Invalid email or password. (401)']);
  });
});

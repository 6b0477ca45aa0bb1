import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showErrorToast, showSuccessToast } from '../../../src/toasts';

function pageHost(): HTMLElement {
  document.body.innerHTML =
    '<div id="toast-host" class="toast-host" aria-live="polite" aria-relevant="additions"></div>';
  return document.getElementById('toast-host')!;
}

const toasts = (): HTMLElement[] => [...document.querySelectorAll<HTMLElement>('#toast-host .toast')];

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('shows a message with markup exactly as typed and creates no element from it', () => {
    pageHost();
    const message = '<b>x</b> & "y" <img src=x onerror=alert(1)>';
    showErrorToast(message);
    const [toast] = toasts();
    const text = toast.querySelector('.toast-message')!;
    expect(text.textContent).toBe(message);
    expect(text.children).toHaveLength(0);
    expect(text.innerHTML).not.toContain('&amp;amp;');
    expect(document.querySelector('b, img')).toBeNull();
  });

  it.each([
    ['error', showErrorToast, 'alert', 'toast--error'],
    ['success', showSuccessToast, 'status', 'toast--success'],
  ] as const)('builds a %s toast with its role, icon and dismiss button', (_kind, show, role, variant) => {
    pageHost();
    show('Saved.');
    const [toast] = toasts();
    expect(toast.className).toBe(`toast ${variant}`);
    expect(toast.getAttribute('role')).toBe(role);
    const svg = toast.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('aria-hidden')]).toEqual(['14', '14', 'true']);
    const dismiss = toast.querySelector<HTMLButtonElement>('button.toast-dismiss')!;
    expect(dismiss.textContent).toBe('×');
    expect(dismiss.getAttribute('aria-label')).toBe('Dismiss notification');
  });

  it('fades in on the next frame, leaves after 5 seconds and is removed when its exit transition ends', () => {
    pageHost();
    showSuccessToast('Signed out.');
    const [toast] = toasts();
    expect(toast.classList.contains('toast--visible')).toBe(false);
    vi.advanceTimersByTime(20);
    expect(toast.classList.contains('toast--visible')).toBe(true);
    vi.advanceTimersByTime(4900);
    expect(toast.classList.contains('toast--exiting')).toBe(false);
    vi.advanceTimersByTime(100);
    expect(toast.classList.contains('toast--exiting')).toBe(true);
    expect(toast.classList.contains('toast--visible')).toBe(false);
    expect(toast.isConnected).toBe(true);
    toast.dispatchEvent(new Event('transitionend'));
    expect(toast.isConnected).toBe(false);
  });

  it('leaves at once on "×", and its timer no longer acts', () => {
    pageHost();
    showErrorToast('one');
    showErrorToast('two');
    vi.advanceTimersByTime(20);
    const [first, second] = toasts();
    first.querySelector<HTMLButtonElement>('.toast-dismiss')!.click();
    expect(first.classList.contains('toast--exiting')).toBe(true);
    first.dispatchEvent(new Event('transitionend'));
    expect(first.isConnected).toBe(false);
    vi.advanceTimersByTime(4900);
    // Only the second toast's own timer is left: the first one's was cancelled.
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(100);
    expect(second.classList.contains('toast--exiting')).toBe(true);
  });

  it('stacks toasts newest lowest and lets them leave one by one', () => {
    pageHost();
    showErrorToast('first');
    vi.advanceTimersByTime(1000);
    showSuccessToast('second');
    vi.advanceTimersByTime(1000);
    showErrorToast('third');
    expect(toasts().map((t) => t.textContent)).toEqual(['first×', 'second×', 'third×']);
    vi.advanceTimersByTime(3000);
    const leaving = () => toasts().filter((t) => t.classList.contains('toast--exiting')).map((t) => t.querySelector('.toast-message')!.textContent);
    expect(leaving()).toEqual(['first']);
    vi.advanceTimersByTime(1000);
    // The first has gone by now; the second is on its way out.
    expect(leaving()).toEqual(['second']);
    expect(toasts()).toHaveLength(2);
  });

  it('creates the host at the end of the body when the page has none', () => {
    document.body.innerHTML = '<main id="app"></main>';
    showErrorToast('no host');
    const host = document.body.lastElementChild as HTMLElement;
    expect(host.id).toBe('toast-host');
    expect(host.className).toBe('toast-host');
    expect(host.getAttribute('aria-live')).toBe('polite');
    expect(host.getAttribute('aria-relevant')).toBe('additions');
    expect(host.querySelector('.toast-message')!.textContent).toBe('no host');
    // Without a transitionend the toast still goes once its exit is over.
    host.querySelector<HTMLButtonElement>('.toast-dismiss')!.click();
    vi.advanceTimersByTime(400);
    expect(host.children).toHaveLength(0);
  });
});

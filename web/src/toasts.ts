// Short notices in the top-right corner: errors and successes of every view.
import { icon, icons } from './icons';

export const TOAST_LIFETIME_MS = 5000;
const EXIT_FALLBACK_MS = 400;

type ToastKind = 'error' | 'success';

function toastHost(): HTMLElement {
  const found = document.getElementById('toast-host');
  if (found) return found;
  const host = document.createElement('div');
  host.id = 'toast-host';
  host.className = 'toast-host';
  host.setAttribute('aria-live', 'polite');
  host.setAttribute('aria-relevant', 'additions');
  document.body.append(host);
  return host;
}

function dismiss(toast: HTMLElement, timer: ReturnType<typeof setTimeout>): void {
  clearTimeout(timer);
  if (toast.classList.contains('toast--exiting')) return;
  toast.classList.remove('toast--visible');
  toast.classList.add('toast--exiting');
  // transitionend never comes without a transition (reduced motion, a hidden
  // page); the toast goes a little after the exit would have ended anyway. Whichever
  // comes first cancels the other, so a page at rest keeps no timer behind.
  const fallback = setTimeout(() => remove(), EXIT_FALLBACK_MS);
  const remove = (): void => {
    clearTimeout(fallback);
    toast.remove();
  };
  toast.addEventListener('transitionend', remove, { once: true });
}

function showToast(kind: ToastKind, message: string): void {
  const host = toastHost();
  const toast = document.createElement('div');
  toast.className = `toast toast--${kind}`;
  toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');

  const glyph = icon(kind === 'error' ? icons.CircleAlert : icons.Check, 14, 'toast-icon');
  const text = document.createElement('span');
  text.className = 'toast-message';
  // Inserted as text: markup in a message is shown as typed, never interpreted.
  text.textContent = message;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'toast-dismiss';
  close.setAttribute('aria-label', 'Dismiss notification');
  close.textContent = '×';

  toast.append(glyph, text, close);
  host.append(toast);
  requestAnimationFrame(() => {
    if (!toast.classList.contains('toast--exiting')) toast.classList.add('toast--visible');
  });
  const timer = setTimeout(() => dismiss(toast, timer), TOAST_LIFETIME_MS);
  close.addEventListener('click', () => dismiss(toast, timer));
}

export function showErrorToast(message: string): void {
  showToast('error', message);
}

export function showSuccessToast(message: string): void {
  showToast('success', message);
}

// The footer bar: version line, "Sign out" and "Clear cache".

import { Broom, LogOut } from 'lucide';
import { el } from '../dom';
import { icon } from '../icons';
import { failureText } from './format';
import type { NativePort, SignOutResult, Toasts } from './ports';

export const NO_SAVED_FOLDER = 'No Saved folder to clear';

export interface FooterDeps {
  native: NativePort;
  toasts: Toasts;
  signOut(): Promise<SignOutResult>;
  version: string;
  year: number;
}

export interface Footer {
  root: HTMLElement;
  /** Tests whether there is a saved-data folder and sets the clear button from it. */
  checkClearable(): Promise<void>;
}

function setBusy(button: HTMLButtonElement, busy: boolean): void {
  if (busy) button.setAttribute('aria-busy', 'true');
  else button.removeAttribute('aria-busy');
}

export function buildFooter(deps: FooterDeps): Footer {
  const signOutLabel = el('span', { text: 'Sign out' });
  const signOut = el(
    'button',
    { id: 'launcher-sign-out-btn', className: 'footer-btn', attrs: { type: 'button', 'aria-label': 'Sign out' } },
    icon(LogOut, 14),
    signOutLabel,
  );
  const clearLabel = el('span', { text: 'Clear cache' });
  const clear = el(
    'button',
    { id: 'launcher-clear-cache-btn', className: 'footer-btn', attrs: { type: 'button', title: NO_SAVED_FOLDER } },
    icon(Broom, 14),
    clearLabel,
  );
  clear.disabled = true;

  const root = el(
    'footer',
    { id: 'main-menu-footer', className: 'main-menu-footer', attrs: { 'aria-label': 'Launcher footer', role: 'region' } },
    el(
      'div',
      { className: 'main-menu-footer__info' },
      el('span', { className: 'main-menu-footer__dot', attrs: { 'aria-hidden': 'true' } }),
      el('span', {
        className: 'main-menu-footer__text',
        text: `v${deps.version} - © ${deps.year} Lumen Harbor. All rights reserved.`,
      }),
    ),
    el('div', { className: 'main-menu-footer__actions' }, signOut, clear),
  );

  const checkClearable = async () => {
    if (clear.getAttribute('aria-busy') === 'true') return;
    let exists = false;
    try {
      exists = (await deps.native.invoke('saved_dir_exists')) === true;
    } catch {
      exists = false;
    }
    // A clear started while the answer was on its way decides for itself.
    if (clear.getAttribute('aria-busy') === 'true') return;
    clear.disabled = !exists;
    if (exists) {
      clear.removeAttribute('title');
      clearLabel.textContent = 'Clear cache';
    } else {
      clear.title = NO_SAVED_FOLDER;
      clearLabel.textContent = 'Clear cache (unavailable)';
    }
  };

  clear.addEventListener('click', async () => {
    if (clear.disabled) return;
    clear.disabled = true;
    setBusy(clear, true);
    try {
      await deps.native.invoke('clear_launcher_cache');
      deps.toasts.showSuccess('Saved data cleared.');
    } catch {
      deps.toasts.showError('Unable to clear cache.');
    }
    setBusy(clear, false);
    await checkClearable();
  });

  signOut.addEventListener('click', async () => {
    if (signOut.disabled) return;
    signOut.disabled = true;
    setBusy(signOut, true);
    let result: SignOutResult;
    try {
      result = await deps.signOut();
    } catch (failure) {
      result = { ok: false, error: { message: failureText(failure, '') }, network: true };
    }
    if (result.ok) deps.toasts.showSuccess('Signed out.');
    else if (result.network) deps.toasts.showError(failureText(result.error.message, 'Unable to sign out.'));
    else deps.toasts.showError(failureText(result.error.message, 'Sign out failed.'));
    signOut.disabled = false;
    setBusy(signOut, false);
  });

  return { root, checkClearable };
}

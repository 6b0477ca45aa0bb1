// The footer's "Sign out" button and its notices.
import { signOut } from '../session/account';
import { showErrorToast, showSuccessToast } from '../toasts';

/** Signs out and tells the player how it went. */
export async function signOutWithNotice(): Promise<void> {
  const outcome = await signOut();
  if (outcome.ok) showSuccessToast('Signed out.');
  else if (outcome.network) showErrorToast(outcome.error.message || 'Unable to sign out.');
  else showErrorToast(outcome.error.message || 'Sign out failed.');
}

export function buildSignOutButton(): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'launcher-sign-out-btn';
  button.className = 'btn-ghost';
  button.textContent = 'Sign out';
  button.addEventListener('click', () => {
    button.disabled = true;
    void signOutWithNotice().finally(() => {
      button.disabled = false;
    });
  });
  return button;
}

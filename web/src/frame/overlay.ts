// The start-up overlay: a spinner until the API server has answered, or the
// reason it did not with a way to try again.

const LABEL = 'Initialization...';

function spinner(): HTMLElement {
  const spin = document.createElement('div');
  spin.className = 'init-spinner';
  spin.setAttribute('role', 'status');
  spin.setAttribute('aria-label', 'Loading');
  return spin;
}

function label(): HTMLElement {
  const text = document.createElement('p');
  text.className = 'init-label';
  text.textContent = LABEL;
  return text;
}

/** Shows the overlay; fills it with the spinner and label first when it has no spinner. */
export function showBootingOverlay(overlay: HTMLElement): void {
  if (!overlay.querySelector('.init-spinner')) overlay.replaceChildren(spinner(), label());
  overlay.classList.add('init-screen', 'is-visible');
  overlay.setAttribute('aria-busy', 'true');
  overlay.removeAttribute('aria-hidden');
}

/** Replaces the overlay's content by the failure text and a "Retry" button. */
export function showOverlayFailure(overlay: HTMLElement, failure: string, onRetry: () => void): void {
  const text = document.createElement('p');
  text.className = 'init-error';
  text.setAttribute('role', 'alert');
  text.textContent = failure;
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.id = 'init-retry';
  retry.className = 'btn-primary btn-small';
  retry.textContent = 'Retry';
  retry.addEventListener('click', onRetry);
  overlay.replaceChildren(label(), text, retry);
  overlay.classList.add('is-visible');
  overlay.setAttribute('aria-busy', 'false');
  overlay.removeAttribute('aria-hidden');
}

/** Hides the overlay and lets the content show (it fades out by its style). */
export function hideOverlay(overlay: HTMLElement, root: HTMLElement): void {
  overlay.classList.remove('is-visible');
  overlay.setAttribute('aria-hidden', 'true');
  overlay.setAttribute('aria-busy', 'false');
  root.classList.remove('app-booting');
}

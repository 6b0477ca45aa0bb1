// The page's own title bar: logo and name, the sign-in indicator and the
// window buttons of the frameless window.
import { closeWindow, inShell, minimizeWindow } from '../bridge';
import { icon, icons } from '../icons';
import type { SessionSnapshot } from '../session/watch';

/** Publishes the bar's height as --titlebar-height, now and whenever it changes. */
export function trackTitlebarHeight(bar: HTMLElement, root: HTMLElement = document.documentElement): () => void {
  const publish = (): void => {
    const height = bar.getBoundingClientRect().height;
    if (height > 0) root.style.setProperty('--titlebar-height', `${height}px`);
  };
  publish();
  if (typeof ResizeObserver === 'undefined') return () => undefined;
  const observer = new ResizeObserver(publish);
  observer.observe(bar);
  return () => observer.disconnect();
}

// The window is not resizable: a double-click must never reach the shell's
// maximize toggle, on the bar or on any of its drag regions.
export function swallowDoubleClicks(bar: HTMLElement): void {
  const swallow = (event: Event): void => {
    event.preventDefault();
    event.stopPropagation();
  };
  // Captured on the bar, so no double-click on the bar or a region inside it goes further.
  bar.addEventListener('dblclick', swallow, { capture: true });
}

/** Fills the indicator and window buttons with their icons. */
export function decorateTitlebar(bar: HTMLElement): void {
  bar.querySelector('#titlebar-minimize')?.replaceChildren(icon(icons.Minus, 14));
  bar.querySelector('#titlebar-close')?.replaceChildren(icon(icons.X, 14));
}

/** Shows "Online" only while a settled snapshot has a user and a session. */
export function renderStatus(status: HTMLElement, snapshot: SessionSnapshot): void {
  const online = snapshot.user !== null && snapshot.session !== null && !snapshot.isPending;
  if (status.dataset.state === (online ? 'online' : 'offline') && status.querySelector('.titlebar-status-icon')) return;
  status.dataset.state = online ? 'online' : 'offline';
  status.classList.toggle('is-online', online);
  const label = document.createElement('span');
  label.className = 'titlebar-status-label';
  label.textContent = online ? 'Online' : 'Offline';
  status.replaceChildren(icon(online ? icons.Wifi : icons.WifiOff, 12, 'titlebar-status-icon'), label);
}

/** Inside the launcher window the buttons minimize and close it; elsewhere they do nothing. */
export function wireWindowButtons(bar: HTMLElement): void {
  if (!inShell()) return;
  bar.querySelector('#titlebar-minimize')?.addEventListener('click', () => {
    void minimizeWindow().catch((error: unknown) => console.error(error));
  });
  bar.querySelector('#titlebar-close')?.addEventListener('click', () => {
    void closeWindow().catch((error: unknown) => console.error(error));
  });
}

// A plain main view for signed-in players: their name and the footer's
// "Sign out". The full main view replaces it.
import type { SessionUser } from '../session/auth-client';
import { buildSignOutButton } from './sign-out-button';

export function buildInterimMainView(content: HTMLElement, user: SessionUser): () => void {
  const view = document.createElement('section');
  view.className = 'view-main';
  view.id = 'view-main';
  const name = document.createElement('h1');
  name.className = 'main-player-name';
  name.id = 'player-name';
  name.textContent = user.name;
  const footer = document.createElement('footer');
  footer.className = 'main-footer';
  footer.append(buildSignOutButton());
  view.append(name, footer);
  content.replaceChildren(view);
  return () => view.remove();
}

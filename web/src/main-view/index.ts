// The main view a signed-in player sees: title, profile, system card, launch
// card and footer. Built into the page's content area; the returned operation
// ends it when the sign-in view takes its place.

import './main-view.css';
import { el } from '../dom';
import { buildFooter } from './footer';
import { buildLaunchCard } from './launch-card';
import { LaunchController } from './launch-controller';
import { windowFrames, type MainViewDeps, type SessionUser } from './ports';
import { buildProfile, fetchCharacter } from './profile';
import { buildSystemCard, fetchSpecs } from './system-card';

export type { MainViewDeps, NativePort, SessionUser, SignOutResult, Toasts, FrameClock } from './ports';

function titleBlock(): HTMLElement {
  return el(
    'div',
    { className: 'title-block', attrs: { role: 'group', 'aria-label': 'Marrow Keeper' } },
    el('span', { className: 'title-block__eyebrow', text: 'Project:' }),
    el(
      'h1',
      { className: 'title-block__name' },
      el('span', { className: 'title-block__first', text: 'Marrow' }),
      el('span', { className: 'title-block__second', text: 'Keeper' }),
    ),
    el('span', { className: 'title-block__subtitle', text: 'Survive or Die' }),
  );
}

export function mountMainView(content: HTMLElement, user: SessionUser, deps: MainViewDeps): () => void {
  const card = buildLaunchCard();
  const profile = buildProfile(user);
  const system = buildSystemCard();
  const footer = buildFooter({
    native: deps.native,
    toasts: deps.toasts,
    signOut: deps.signOut,
    version: deps.version,
    year: new Date().getFullYear(),
  });

  const view = el(
    'div',
    { id: 'view-main-menu', className: 'main-view' },
    el('div', { className: 'main-view__stage' }, titleBlock(), profile.root, system.root, card.root),
    footer.root,
  );
  content.replaceChildren(view);

  const controller = new LaunchController({
    native: deps.native,
    token: deps.token,
    toasts: deps.toasts,
    closeWindow: deps.closeWindow,
    directX: card.directX,
    frames: deps.frames ?? windowFrames,
    onRender: card.show,
  });
  card.onAction(() => controller.click());
  controller.start();

  void fetchCharacter(deps.fetch, deps.apiOrigin, deps.token()).then(profile.fill);
  void fetchSpecs(deps.native).then(system.fill);
  void footer.checkClearable();

  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    controller.end();
    card.end();
  };
}

// The page controller: which view the content area shows, switched by the
// session watch's reports.
import type { SessionUser } from '../session/auth-client';
import type { SessionSnapshot } from '../session/watch';
import { setToken } from '../session/token';
import { trimToken } from '../text';
import { bindSignInView, renderSignInView } from '../sign-in/view';
import { showBootingOverlay } from './overlay';

/** A signed-in session as one session answer carried it: the account and its token. */
export interface SignedIn {
  user: SessionUser;
  token: string;
}

/** Builds the main view for a signed-in player into the content area; answers its end operation. */
export type MainViewFactory = (content: HTMLElement, session: SignedIn) => () => void;

// The main view asks the native side for the client's status as soon as it
// starts, with the held token; the token is taken from the very answer that
// opens the view, so the two can never belong to different sessions, and a
// session answer without a token opens nothing.
function signedIn(snapshot: SessionSnapshot): SignedIn | null {
  if (snapshot.user === null || snapshot.session === null) return null;
  const token = trimToken(snapshot.session.token);
  return token === null ? null : { user: snapshot.user, token };
}

export type ViewMode = 'login' | 'main-menu';

function ensureChild(parent: HTMLElement, id: string, className: string, before?: Node | null): HTMLElement {
  const found = document.getElementById(id);
  if (found) return found;
  const made = document.createElement('div');
  made.id = id;
  made.className = className;
  parent.insertBefore(made, before ?? null);
  return made;
}

export class PageController {
  readonly root: HTMLElement;
  readonly column: HTMLElement;
  readonly content: HTMLElement;
  readonly overlay: HTMLElement;
  private mode: ViewMode = 'login';
  private flowActive = false;
  private endMainView: (() => void) | null = null;
  private readonly buildMainView: MainViewFactory;

  constructor(root: HTMLElement, buildMainView: MainViewFactory) {
    this.root = root;
    this.buildMainView = buildMainView;
    if (!document.getElementById('launcher-shell')) {
      const bg = ensureChild(root, 'page-bg', 'page-bg', root.firstChild);
      bg.setAttribute('aria-hidden', 'true');
      ensureChild(root, 'launcher-shell', 'launcher-shell', bg.nextSibling);
    }
    this.column = document.getElementById('launcher-shell') as HTMLElement;
    this.content = ensureChild(this.column, 'auth-content', 'auth-content');
    this.overlay = ensureChild(root, 'init-overlay', 'init-screen');
    root.classList.add('app-booting');
    showBootingOverlay(this.overlay);
  }

  get viewMode(): ViewMode {
    return this.mode;
  }

  /** Enters the sign-in flow: from now on the session watch switches views. */
  enterSignInFlow(): void {
    this.flowActive = true;
    this.showSignIn();
  }

  /** The view switch, run on every snapshot of the session watch. */
  onSnapshot(snapshot: SessionSnapshot): void {
    if (!this.flowActive) return;
    const session = signedIn(snapshot);
    if (session !== null) {
      if (this.mode === 'main-menu') return;
      this.mode = 'main-menu';
      this.column.classList.add('launcher-shell--main-menu');
      this.content.replaceChildren();
      setToken(session.token);
      this.endMainView = this.buildMainView(this.content, session);
    } else if (this.mode !== 'login') {
      this.showSignIn();
    }
  }

  private showSignIn(): void {
    this.finishMainView();
    this.mode = 'login';
    this.column.classList.remove('launcher-shell--main-menu');
    bindSignInView(renderSignInView(this.content));
  }

  private finishMainView(): void {
    const end = this.endMainView;
    this.endMainView = null;
    if (end) end();
  }
}

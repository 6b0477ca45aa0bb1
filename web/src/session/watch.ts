// The one session watch of the page: tells every subscriber whether a player
// is signed in, and keeps that knowledge fresh.
import { type AuthError, type SessionAnswer, type SessionInfo, type SessionUser, getSession, hasSession } from './auth-client';
import { clearToken } from './token';

export interface SessionSnapshot {
  user: SessionUser | null;
  session: SessionInfo | null;
  isPending: boolean;
  error: AuthError | Error | null;
}

export type SessionListener = (snapshot: SessionSnapshot) => void;

// Seconds, not milliseconds, on purpose: about 17 hours, so the timer alone almost
// never fires. A held session is refreshed by the visibility and online triggers
// below, whenever the player comes back to the launcher; a timer every minute would
// only wake the API server for a window nobody looks at.
export const SESSION_REFRESH_INTERVAL_SECONDS = 60000;
const TRIGGER_THROTTLE_MS = 5000;
const READ_AFTER_AUTH_MS = 10;

interface WatchState {
  data: { user: SessionUser; session: SessionInfo } | null;
  isPending: boolean;
  error: AuthError | Error | null;
  listeners: Set<SessionListener>;
  started: boolean;
  settledHadSession: boolean;
  lastRefreshStart: number | null;
  refreshTimer: ReturnType<typeof setInterval> | null;
  triggersBound: boolean;
}

function freshState(): WatchState {
  return {
    data: null,
    isPending: true,
    error: null,
    listeners: new Set(),
    started: false,
    settledHadSession: false,
    lastRefreshStart: null,
    refreshTimer: null,
    triggersBound: false,
  };
}

let state = freshState();

function snapshot(): SessionSnapshot {
  return {
    user: state.data?.user ?? null,
    session: state.data?.session ?? null,
    isPending: state.isPending,
    error: state.error,
  };
}

// The token rule: a settled snapshot without a session, after one with a
// session, means the session is gone, and so is the token.
function applyTokenRule(current: SessionSnapshot): void {
  if (current.isPending) return;
  const has = current.user !== null && current.session !== null;
  if (!has && state.settledHadSession) clearToken();
  state.settledHadSession = has;
}

function publish(): void {
  const current = snapshot();
  applyTokenRule(current);
  keepRefreshing(current.user !== null && current.session !== null);
  for (const listener of [...state.listeners]) listener(current);
}

function answerToData(answer: SessionAnswer | null): WatchState['data'] {
  return hasSession(answer) ? { user: answer.user, session: answer.session } : null;
}

/** One ordinary read of the session. */
export async function readSession(): Promise<void> {
  const mine = state;
  if (mine.data === null && !mine.isPending) {
    mine.isPending = true;
    publish();
  }
  let outcome: Awaited<ReturnType<typeof getSession>> | Error;
  try {
    outcome = await getSession('GET');
  } catch (error) {
    outcome = error instanceof Error ? error : new Error(String(error));
  }
  if (mine !== state) return;
  if (outcome instanceof Error) {
    state.error = outcome;
  } else if (outcome.error) {
    state.error = outcome.error;
    if (outcome.error.status === 401) state.data = null;
  } else {
    state.error = null;
    state.data = answerToData(outcome.data);
  }
  state.isPending = false;
  publish();
}

/** A refresh: GET, then POST when the server asks for it, then an ordinary read. */
export async function refreshSession(): Promise<void> {
  const mine = state;
  mine.lastRefreshStart = Date.now();
  let answer: Awaited<ReturnType<typeof getSession>>;
  try {
    answer = await getSession('GET');
    if (!answer.error && answer.data?.needsRefresh === true) answer = await getSession('POST');
  } catch {
    return; // the server cannot be reached: nothing changes
  }
  if (mine !== state) return;
  state.data = answer.error ? null : answerToData(answer.data);
  state.isPending = false;
  publish();
  await readSession();
}

function online(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

function triggeredRefresh(): void {
  if (state.data === null || !online()) return;
  if (state.lastRefreshStart !== null && Date.now() - state.lastRefreshStart < TRIGGER_THROTTLE_MS) return;
  void refreshSession();
}

function onVisibility(): void {
  if (document.visibilityState === 'visible') triggeredRefresh();
}

function keepRefreshing(sessionHeld: boolean): void {
  if (sessionHeld && state.refreshTimer === null) {
    state.refreshTimer = setInterval(() => {
      if (online()) void refreshSession();
    }, SESSION_REFRESH_INTERVAL_SECONDS * 1000);
  } else if (!sessionHeld && state.refreshTimer !== null) {
    clearInterval(state.refreshTimer);
    state.refreshTimer = null;
  }
  if (!state.triggersBound) {
    state.triggersBound = true;
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('online', triggeredRefresh);
  }
}

/** Subscribes: the listener gets the current snapshot at once and on every change. */
export function subscribeSession(listener: SessionListener): () => void {
  state.listeners.add(listener);
  const current = snapshot();
  applyTokenRule(current);
  listener(current);
  if (!state.started) {
    state.started = true;
    setTimeout(() => void readSession(), 0);
  }
  return () => {
    state.listeners.delete(listener);
  };
}

/** After a sign-in or sign-out answer the session is read again, shortly after. */
export function readSessionSoon(): void {
  setTimeout(() => void readSession(), READ_AFTER_AUTH_MS);
}

/** Forgets everything (tests start each case from a fresh page). */
export function resetSessionWatchForTests(): void {
  if (state.refreshTimer !== null) clearInterval(state.refreshTimer);
  document.removeEventListener('visibilitychange', onVisibility);
  window.removeEventListener('online', triggeredRefresh);
  state = freshState();
}

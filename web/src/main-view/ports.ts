// What the main view needs from the rest of the page, kept to small shapes so
// that the page's own transport, session and toast modules plug in directly
// and tests can hand in fakes.

import type { ArgsParam, CommandArgs, CommandName, CommandResult, EventName, EventPayload } from '../contract';

/** The shell's command and event channel. */
export interface NativePort {
  invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<CommandArgs<C>>): Promise<CommandResult<C>>;
  /** Resolves to the operation that ends the subscription. */
  listen<E extends EventName>(event: E, cb: (payload: EventPayload<E>) => void): Promise<() => void>;
}

export interface Toasts {
  showError(message: string): void;
  showSuccess(message: string): void;
}

/** The account as the session answer carries it; other members are ignored. */
export interface SessionUser {
  name?: string | null;
  email?: string | null;
  gameEdition?: string | null;
}

/**
 * Outcome of the account sign-out: `network` tells a request that never
 * reached the server from one the server refused.
 */
export type SignOutResult =
  | { ok: true }
  | { ok: false; error: { message?: string | null }; network: boolean };

/** Animation frames and the monotonic clock; the window's own by default. */
export interface FrameClock {
  now(): number;
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
}

export interface MainViewDeps {
  native: NativePort;
  /** The session token currently held, or nothing. */
  token(): string | null | undefined;
  /** Scheme and host of the API server, without a trailing slash. */
  apiOrigin: string;
  fetch: typeof fetch;
  toasts: Toasts;
  signOut(): Promise<SignOutResult>;
  /** The launcher version the page carries, e.g. "1.0.3". */
  version: string;
  closeWindow(): Promise<void> | void;
  frames?: FrameClock;
}

export const windowFrames: FrameClock = {
  now: () => performance.now(),
  requestFrame: (cb) => requestAnimationFrame(() => cb()),
  cancelFrame: (id) => cancelAnimationFrame(id),
};

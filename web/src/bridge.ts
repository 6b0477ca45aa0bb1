// The page's one transport to the native side: commands and events travel
// through the channel the shell injects before this module runs.

export interface ShellChannel {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __MK_INTERNALS__?: ShellChannel;
  }
}

/** True when the page runs inside the launcher window (the shell injected its channel). */
export function inShell(): boolean {
  return window.__MK_INTERNALS__ !== undefined;
}

function channel(): ShellChannel {
  const found = window.__MK_INTERNALS__;
  if (!found) throw new Error('the native bridge is not available');
  return found;
}

/** Calls a native command or shell facility; rejects with the shell's error text. */
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return channel().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Registers a listener for a native event; resolves to the way to remove it. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const id = await channel().listen(event, (e) => handler(e.payload as T));
  return () => {
    void channel().unlisten(event, id);
  };
}

/** Closes the launcher window (the only window, "main"). */
export function closeWindow(): Promise<void> {
  return invoke<null>('plugin:window|close', { label: 'main' }).then(() => undefined);
}

/** Minimises the launcher window. */
export function minimizeWindow(): Promise<void> {
  return invoke<null>('plugin:window|minimize', { label: 'main' }).then(() => undefined);
}

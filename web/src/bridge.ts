// The page's one transport to the native side: commands and events travel
// through the channel the shell injects before this module runs.

interface ShellChannel {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __MK_INTERNALS__?: ShellChannel;
  }
}

function channel(): ShellChannel {
  const found = window.__MK_INTERNALS__;
  if (!found) throw new Error('the native bridge is not available');
  return found;
}

export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return channel().invoke(name, args) as Promise<T>;
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const id = await channel().listen(event, (e) => handler(e.payload as T));
  return () => {
    void channel().unlisten(event, id);
  };
}

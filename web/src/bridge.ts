// The page's one transport to the native side: commands, facility calls and
// events travel through the channel the shell injects before this module
// runs. Names, arguments, answers and payloads are typed by the contract.

import type {
  ArgsParam,
  CommandArgs,
  CommandName,
  CommandResult,
  EventName,
  EventPayload,
  FacilityArgs,
  FacilityCall,
  FacilityResult,
} from './contract';

export interface ShellChannel {
  invoke(name: CommandName | FacilityCall, args?: object): Promise<unknown>;
  listen(event: EventName, handler: (event: { event: string; payload: unknown }) => void): Promise<number>;
  unlisten(event: EventName, id: number): Promise<void>;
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

// The answer is trusted to have the contract's shape: the native side is the
// other half of the same contract.
function send(name: CommandName | FacilityCall, args: object | undefined): Promise<unknown> {
  try {
    return channel().invoke(name, args ?? {});
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Calls a native command; rejects with the shell's error text. */
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<CommandArgs<C>>): Promise<CommandResult<C>> {
  return send(cmd, args[0]) as Promise<CommandResult<C>>;
}

/** Calls a shell facility ("plugin:area|command"); rejects with the shell's error text. */
export function callFacility<F extends FacilityCall>(
  call: F,
  ...args: ArgsParam<FacilityArgs<F>>
): Promise<FacilityResult<F>> {
  return send(call, args[0]) as Promise<FacilityResult<F>>;
}

/** Registers a listener for a native event; resolves to the way to remove it. */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Promise<() => void> {
  const id = await channel().listen(event, (e) => handler(e.payload as EventPayload<E>));
  return () => {
    void channel().unlisten(event, id);
  };
}

/** Closes the launcher window (the only window, "main"). */
export function closeWindow(): Promise<void> {
  return callFacility('plugin:window|close', { label: 'main' }).then(() => undefined);
}

/** Minimises the launcher window. */
export function minimizeWindow(): Promise<void> {
  return callFacility('plugin:window|minimize', { label: 'main' }).then(() => undefined);
}

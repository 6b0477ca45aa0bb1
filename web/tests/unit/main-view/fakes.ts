// A fake of the shell's channel: every command call waits until the test
// answers it, events are sent by the test, and animation frames run when the
// test says so. Names are the contract's; answers and payloads are left open
// so that tests can also send the damaged ones the view has to survive.

import type { ArgsParam, CommandArgs, CommandName, CommandResult, EventName, EventPayload } from '../../../src/contract';
import type { FrameClock, NativePort } from '../../../src/main-view/ports';

export interface Call {
  cmd: CommandName;
  args: Record<string, unknown> | undefined;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class FakePort implements NativePort {
  readonly calls: Call[] = [];
  private readonly listeners = new Map<EventName, Set<(payload: unknown) => void>>();
  /** Commands answered at once with these values instead of waiting. */
  readonly auto = new Map<CommandName, () => unknown>();

  invoke<C extends CommandName>(cmd: C, ...rest: ArgsParam<CommandArgs<C>>): Promise<CommandResult<C>> {
    type Answer = CommandResult<C>;
    const canned = this.auto.get(cmd);
    if (canned) {
      try {
        return Promise.resolve(canned() as Answer);
      } catch (error) {
        return Promise.reject(error);
      }
    }
    const args = rest[0] as Record<string, unknown> | undefined;
    return new Promise<Answer>((resolve, reject) => {
      this.calls.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject });
    });
  }

  listen<E extends EventName>(event: E, cb: (payload: EventPayload<E>) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const entry = cb as (payload: unknown) => void;
    set.add(entry);
    return Promise.resolve(() => set.delete(entry));
  }

  emit(event: EventName, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(payload);
  }

  listenerCount(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** The oldest unanswered call of `cmd`, removed from the queue. */
  take(cmd: CommandName): Call {
    const index = this.calls.findIndex((c) => c.cmd === cmd);
    if (index < 0) throw new Error(`no pending ${cmd} call; pending: ${this.calls.map((c) => c.cmd).join(', ')}`);
    return this.calls.splice(index, 1)[0]!;
  }

  pending(cmd: CommandName): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
}

export class FakeFrames implements FrameClock {
  time = 0;
  private nextId = 1;
  private queue = new Map<number, () => void>();
  requests = 0;

  now(): number {
    return this.time;
  }

  requestFrame(cb: () => void): number {
    const id = this.nextId++;
    this.requests += 1;
    this.queue.set(id, cb);
    return id;
  }

  cancelFrame(id: number): void {
    this.queue.delete(id);
  }

  get waiting(): number {
    return this.queue.size;
  }

  /** Runs the callbacks that were waiting for the next frame. */
  frame(): void {
    const due = [...this.queue.values()];
    this.queue.clear();
    for (const cb of due) cb();
  }
}

export function fakeToasts() {
  const shown: Array<{ kind: 'error' | 'success'; message: string }> = [];
  return {
    shown,
    errors: () => shown.filter((t) => t.kind === 'error').map((t) => t.message),
    successes: () => shown.filter((t) => t.kind === 'success').map((t) => t.message),
    showError: (message: string) => shown.push({ kind: 'error', message }),
    showSuccess: (message: string) => shown.push({ kind: 'success', message }),
  };
}

/** Lets every promise continuation that is ready run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

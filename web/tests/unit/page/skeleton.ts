// The page's real skeleton (index.html's body) loaded into the test document.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { CommandName, FacilityCall } from '../../../src/contract';

const html = readFileSync(resolve(__dirname, '../../../index.html'), 'utf8');
const body = /<body>([\s\S]*)<\/body>/.exec(html)![1];

export function loadSkeleton(): void {
  document.body.innerHTML = body;
}

export const byId = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;

/** A fake of the shell's channel: answers from handlers, records every call. */
export function installFakeBridge(
  handlers: Partial<Record<CommandName | FacilityCall, (args: Record<string, unknown>) => unknown>> = {},
) {
  const calls: { name: CommandName | FacilityCall; args: Record<string, unknown> }[] = [];
  window.__MK_INTERNALS__ = {
    invoke(name, sent = {}) {
      const args = sent as Record<string, unknown>;
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`${name} is not provided by this launcher`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: () => Promise.resolve(1),
    unlisten: () => Promise.resolve(),
  };
  return calls;
}

export function removeFakeBridge(): void {
  delete window.__MK_INTERNALS__;
}

// A fake of the API server's auth endpoints for unit tests: each route answers
// from a handler the test sets, and every request is recorded.
import { vi } from 'vitest';

export interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | null;
  credentials: RequestCredentials | undefined;
}

type Answer = Response | Error | Promise<Response>;
type Handler = (request: Recorded) => Answer;

export class FakeServer {
  readonly requests: Recorded[] = [];
  private readonly routes = new Map<string, Handler>();

  on(method: string, path: string, handler: Handler): this {
    this.routes.set(`${method} ${path}`, handler);
    return this;
  }

  install(): void {
    vi.stubGlobal('fetch', (input: string, init: RequestInit = {}) => {
      const url = new URL(input);
      const recorded: Recorded = {
        method: init.method ?? 'GET',
        path: url.pathname,
        headers: Object.fromEntries(Object.entries((init.headers as Record<string, string>) ?? {}).map(([k, v]) => [k.toLowerCase(), v])),
        body: typeof init.body === 'string' ? init.body : null,
        credentials: init.credentials,
      };
      this.requests.push(recorded);
      const handler = this.routes.get(`${recorded.method} ${recorded.path}`);
      if (!handler) return Promise.resolve(json(404, { message: 'Not found.' }));
      const answer = handler(recorded);
      if (answer instanceof Error) return Promise.reject(answer);
      if (init.signal) {
        return new Promise<Response>((resolve, reject) => {
          init.signal!.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
          Promise.resolve(answer).then(resolve, reject);
        });
      }
      return Promise.resolve(answer);
    });
  }

  count(method: string, path: string): number {
    return this.requests.filter((r) => r.method === method && r.path === path).length;
  }
}

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}

/** A response that arrives only when the test resolves it. */
export function later(): { promise: Promise<Response>; resolve(r: Response): void } {
  let resolve!: (r: Response) => void;
  const promise = new Promise<Response>((r) => (resolve = r));
  return { promise, resolve };
}

export const USER = { name: 'Demo Survivor', email: 'demo@marrowkeeper.test', gameEdition: 'standard' };

export function sessionAnswer(token = 'tok-1', extra: Record<string, unknown> = {}): Response {
  return json(200, { user: USER, session: { token, userId: 'demo' }, ...extra });
}

export function noSession(): Response {
  return json(200, null);
}

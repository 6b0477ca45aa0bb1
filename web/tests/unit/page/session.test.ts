import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signIn, signInErrorText, signOut, startupTokenRead } from '../../../src/session/account';
import { currentToken, setToken } from '../../../src/session/token';
import {
  SESSION_REFRESH_INTERVAL_SECONDS,
  type SessionSnapshot,
  subscribeSession,
} from '../../../src/session/watch';
import { startPageTest, endPageTest } from './page-test';
import { type FakeServer, USER, json, noSession, sessionAnswer } from './fake-server';

let server: FakeServer;

beforeEach(() => {
  server = startPageTest({ skeleton: false });
});

afterEach(endPageTest);

function watch(): SessionSnapshot[] {
  const seen: SessionSnapshot[] = [];
  subscribeSession((s) => seen.push(s));
  return seen;
}

const last = (seen: SessionSnapshot[]): SessionSnapshot => seen[seen.length - 1];
const signedIn = (s: SessionSnapshot): boolean => s.user !== null && s.session !== null;

describe('sign-in', () => {
  it.each([
    ['the header alone', { 'set-auth-token': ' from-header ' }, {}, 'from-header'],
    ['the body alone', {}, { token: ' from-body ' }, 'from-body'],
    ['both: the header wins', { 'set-auth-token': 'from-header' }, { token: 'from-body' }, 'from-header'],
    ['an empty header: the body', { 'set-auth-token': '  ' }, { token: 'from-body' }, 'from-body'],
  ])('keeps the token from %s', async (_case, headers, body, expected) => {
    server.on('POST', '/api/auth/sign-in/email', () => json(200, { user: USER, ...body }, headers));
    server.on('GET', '/api/auth/get-session', () => sessionAnswer(expected));
    const outcome = await signIn('demo@marrowkeeper.test', 'marrow-demo-1');
    expect(outcome).toEqual({ ok: true, message: 'Signed in successfully.' });
    expect(currentToken()).toBe(expected);
    // Once to confirm the token, once more to see the session.
    expect(server.count('GET', '/api/auth/get-session')).toBe(2);
    expect(server.requests.at(-1)!.headers.authorization).toBe(`Bearer ${expected}`);
  });

  it('sends the fields exactly as typed, empty ones included, with the cookies', async () => {
    server.on('POST', '/api/auth/sign-in/email', () => json(400, { message: 'Email and password are required.' }));
    await signIn('', '');
    const [sent] = server.requests;
    expect(JSON.parse(sent.body!)).toEqual({ email: '', password: '' });
    expect(sent.headers['content-type']).toBe('application/json');
    expect(sent.credentials).toBe('include');
    expect(sent.headers.authorization).toBeUndefined();
  });

  it.each([
    [{ message: 'Invalid email or password.', status: 401 }, 'Invalid email or password. (401)'],
    [{ status: 500 }, 'Login failed. (500)'],
    [{ message: '', status: 429 }, 'Login failed. (429)'],
    [{ message: 'Locked.' }, 'Locked.'],
    [{}, 'Invalid credentials. Try again.'],
  ])('words a refusal %j as %s', (error, text) => {
    expect(signInErrorText(error)).toBe(text);
  });

  it('shows the server message and status of a refused sign-in', async () => {
    server.on('POST', '/api/auth/sign-in/email', () => json(401, { message: 'Invalid email or password.' }));
    expect(await signIn('a@b.c', 'wrong-password')).toEqual({ ok: false, message: 'Invalid email or password. (401)' });
    expect(currentToken()).toBeNull();
  });

  it('reports a network failure with its description or the fallback', async () => {
    server.on('POST', '/api/auth/sign-in/email', () => new TypeError('Failed to fetch'));
    expect(await signIn('a@b.c', 'password1')).toEqual({ ok: false, message: 'Failed to fetch' });
    server.on('POST', '/api/auth/sign-in/email', () => new TypeError(''));
    expect(await signIn('a@b.c', 'password1')).toEqual({
      ok: false,
      message: 'Network error. Check your connection and CORS.',
    });
  });

  it('names the API host when the server accepted but kept no session', async () => {
    server.on('POST', '/api/auth/sign-in/email', () => json(200, { user: USER }));
    server.on('GET', '/api/auth/get-session', () => noSession());
    expect(await signIn('a@b.c', 'password1')).toEqual({
      ok: false,
      message: 'Sign-in was rejected by the server. Check CORS/trustedOrigins deployment on api.test.',
    });
  });
});

describe('sign-out', () => {
  it('forgets the token before the request, so it carries cookies only', async () => {
    setToken('tok-1');
    server.on('POST', '/api/auth/sign-out', () => json(200, { success: true }));
    expect(await signOut()).toEqual({ ok: true });
    const [sent] = server.requests;
    expect(sent.headers.authorization).toBeUndefined();
    expect(sent.credentials).toBe('include');
    expect(sent.body).toBe('{}');
    expect(currentToken()).toBeNull();
  });

  it('tells a refusal from a request that never reached the server', async () => {
    server.on('POST', '/api/auth/sign-out', () => json(500, { message: 'Nope.' }));
    expect(await signOut()).toEqual({ ok: false, error: { message: 'Nope.', status: 500 }, network: false });
    server.on('POST', '/api/auth/sign-out', () => new TypeError('Failed to fetch'));
    expect(await signOut()).toEqual({ ok: false, error: { message: 'Failed to fetch' }, network: true });
  });
});

describe('the start-up token read', () => {
  it('keeps the session token of the answer, trimmed, and ignores failures', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer('  tok-9 '));
    await startupTokenRead();
    expect(currentToken()).toBe('tok-9');
    server.on('GET', '/api/auth/get-session', () => new TypeError('Failed to fetch'));
    await expect(startupTokenRead()).resolves.toBeUndefined();
    expect(currentToken()).toBe('tok-9');
  });
});

describe('the session watch', () => {
  it('starts pending, reads on the next turn and reports the session', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    const seen = watch();
    expect(seen).toEqual([{ user: null, session: null, isPending: true, error: null }]);
    expect(server.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(last(seen)).toMatchObject({ user: USER, isPending: false, error: null });
    expect(signedIn(last(seen))).toBe(true);
    // A later subscriber gets the current snapshot at once and starts no read.
    const late = watch();
    expect(signedIn(late[0])).toBe(true);
    expect(server.count('GET', '/api/auth/get-session')).toBe(1);
  });

  it('counts an answer as a session only with both a user and a session', async () => {
    server.on('GET', '/api/auth/get-session', () => json(200, { user: USER }));
    const seen = watch();
    await vi.advanceTimersByTimeAsync(0);
    expect(last(seen)).toMatchObject({ user: null, session: null, isPending: false });
  });

  it('keeps the session on a failed read, but a 401 clears it and the token', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    setToken('tok-1');
    const seen = watch();
    await vi.advanceTimersByTimeAsync(0);
    server.on('GET', '/api/auth/get-session', () => json(503, { message: 'Down.' }));
    const { readSession } = await import('../../../src/session/watch');
    await readSession();
    expect(signedIn(last(seen))).toBe(true);
    expect(last(seen).error).toEqual({ message: 'Down.', status: 503 });
    expect(currentToken()).toBe('tok-1');

    server.on('GET', '/api/auth/get-session', () => json(401, { message: 'Invalid session. Please sign in again.' }));
    await readSession();
    expect(signedIn(last(seen))).toBe(false);
    expect(currentToken()).toBeNull();
  });

  it('reads again 10 ms after a successful sign-in or sign-out', async () => {
    server.on('GET', '/api/auth/get-session', () => noSession());
    const seen = watch();
    await vi.advanceTimersByTimeAsync(0);
    server.on('POST', '/api/auth/sign-out', () => json(200, { success: true }));
    await signOut();
    const before = server.count('GET', '/api/auth/get-session');
    await vi.advanceTimersByTimeAsync(9);
    expect(server.count('GET', '/api/auth/get-session')).toBe(before);
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    await vi.advanceTimersByTimeAsync(1);
    expect(server.count('GET', '/api/auth/get-session')).toBe(before + 1);
    expect(signedIn(last(seen))).toBe(true);
  });

  it('refreshes a held session every 60,000 seconds, with POST when the server asks', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer('tok-1', { needsRefresh: true }));
    server.on('POST', '/api/auth/get-session', () => sessionAnswer('tok-2'));
    const seen = watch();
    await vi.advanceTimersByTimeAsync(0);
    expect(server.count('POST', '/api/auth/get-session')).toBe(0);
    expect(SESSION_REFRESH_INTERVAL_SECONDS).toBe(60000);
    await vi.advanceTimersByTimeAsync(60000 * 1000 - 1);
    expect(server.count('POST', '/api/auth/get-session')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.count('POST', '/api/auth/get-session')).toBe(1);
    // GET, POST, then an ordinary read.
    expect(server.requests.slice(-3).map((r) => r.method)).toEqual(['GET', 'POST', 'GET']);
    expect(signedIn(last(seen))).toBe(true);
  });

  it('refreshes on visibility and coming online, at most once in 5 seconds, never offline', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    watch();
    await vi.advanceTimersByTimeAsync(0);
    const reads = () => server.count('GET', '/api/auth/get-session');
    const visible = async () => {
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(0);
    };
    const online = async () => {
      window.dispatchEvent(new Event('online'));
      await vi.advanceTimersByTimeAsync(0);
    };

    let before = reads();
    await visible();
    expect(reads()).toBe(before + 2); // the refresh's GET and the ordinary read after it
    before = reads();
    await vi.advanceTimersByTimeAsync(4000);
    await online();
    expect(reads()).toBe(before); // throttled: the last refresh started 4 s ago
    await vi.advanceTimersByTimeAsync(1000);
    await online();
    expect(reads()).toBe(before + 2);

    before = reads();
    Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
    await vi.advanceTimersByTimeAsync(6000);
    await visible();
    await vi.advanceTimersByTimeAsync(60000 * 1000);
    expect(reads()).toBe(before);
  });

  it('a refresh that finds no session, or an error, reports none; one that cannot reach the server changes nothing', async () => {
    server.on('GET', '/api/auth/get-session', () => sessionAnswer());
    setToken('tok-1');
    const seen = watch();
    await vi.advanceTimersByTimeAsync(0);
    const { refreshSession } = await import('../../../src/session/watch');

    server.on('GET', '/api/auth/get-session', () => new TypeError('Failed to fetch'));
    await refreshSession();
    expect(signedIn(last(seen))).toBe(true);
    expect(currentToken()).toBe('tok-1');

    let calls = 0;
    server.on('GET', '/api/auth/get-session', () => (++calls === 1 ? json(500, {}) : sessionAnswer()));
    await refreshSession();
    const states = seen.slice(-2).map(signedIn);
    expect(states).toEqual([false, true]); // none from the refresh, then the ordinary read's session
    // The token went with the session the refresh reported gone.
    expect(currentToken()).toBeNull();
  });

  it('keeps the token while the first read is still pending', async () => {
    setToken('tok-1');
    server.on('GET', '/api/auth/get-session', () => noSession());
    const seen = watch();
    expect(last(seen).isPending).toBe(true);
    expect(currentToken()).toBe('tok-1');
    await vi.advanceTimersByTimeAsync(0);
    // No session was ever seen, so none vanished: the token rule does not apply.
    expect(currentToken()).toBe('tok-1');
  });
});

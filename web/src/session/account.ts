// The account flows the views use: sign-in, sign-out, the start-up token read
// and the website's account page.
import { callFacility } from '../bridge';
import { API_ORIGIN, apiUrl } from '../config';
import { type AuthError, getSession, hasSession, postSignIn, postSignOut } from './auth-client';
import { clearToken, setToken } from './token';
import { trimToken } from '../text';
import { readSessionSoon } from './watch';

/** The toast text for a refused sign-in. */
export function signInErrorText(error: AuthError): string {
  if (error.status === undefined) return error.message || 'Invalid credentials. Try again.';
  return `${error.message || 'Login failed.'} (${error.status})`;
}

export type SignInOutcome = { ok: true; message: string } | { ok: false; message: string };

/** Signs in with the values as typed; the answer says which toast to show. */
export async function signIn(email: string, password: string): Promise<SignInOutcome> {
  try {
    const answer = await postSignIn(email, password);
    if (answer.error) return { ok: false, message: signInErrorText(answer.error) };
    readSessionSoon();
    const bodyToken = trimToken(answer.data?.token);
    const token = trimToken(answer.headers.get('set-auth-token')) ?? bodyToken;
    if (token !== null) {
      setToken(token);
      await getSession('GET').catch(() => undefined);
    }
    const confirmed = await getSession('GET').catch(() => null);
    if ((confirmed && !confirmed.error && hasSession(confirmed.data)) || bodyToken !== null) {
      return { ok: true, message: 'Signed in successfully.' };
    }
    return {
      ok: false,
      message: `Sign-in was rejected by the server. Check CORS/trustedOrigins deployment on ${new URL(API_ORIGIN).hostname}.`,
    };
  } catch (error) {
    const description = error instanceof Error ? error.message : '';
    return { ok: false, message: description || 'Network error. Check your connection and CORS.' };
  }
}

export type SignOutOutcome = { ok: true } | { ok: false; error: AuthError; network: boolean };

/** Forgets the token first, so the request carries the cookies and nothing else. */
export async function signOut(): Promise<SignOutOutcome> {
  clearToken();
  try {
    const answer = await postSignOut();
    if (answer.error) return { ok: false, error: answer.error, network: false };
    readSessionSoon();
    return { ok: true };
  } catch (error) {
    return { ok: false, error: { message: error instanceof Error ? error.message : undefined }, network: true };
  }
}

/** One session read at start-up whose token, when there is one, is kept. */
export async function startupTokenRead(): Promise<void> {
  try {
    const answer = await getSession('GET');
    const token = hasSession(answer.data) ? trimToken(String(answer.data.session.token ?? '')) : null;
    if (token !== null) setToken(token);
  } catch {
    // nothing to keep; the session watch reports the state
  }
}

/** The website's account page, in the player's default browser. */
export async function openAccountPage(): Promise<void> {
  const address = apiUrl('/account');
  try {
    await callFacility('plugin:opener|open_url', { url: address });
  } catch {
    window.open(address, '_blank', 'noopener,noreferrer');
  }
}

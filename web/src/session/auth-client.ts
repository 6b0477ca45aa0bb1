// Requests to the API server's authentication endpoints. Every request carries
// the web view's cookies, and the held token as a bearer credential.
import { apiUrl } from '../config';
import { currentToken } from './token';

export interface SessionUser {
  name: string;
  email: string;
  gameEdition?: string;
  [other: string]: unknown;
}

export interface SessionInfo {
  token: string;
  [other: string]: unknown;
}

export interface SessionAnswer {
  user?: SessionUser | null;
  session?: SessionInfo | null;
  needsRefresh?: boolean;
}

/** A refused request: the body's message and the status code. */
export interface AuthError {
  message?: string;
  status?: number;
}

export type AuthResult<T> =
  | { data: T; error: null; headers: Headers }
  | { data: null; error: AuthError; headers: Headers | null };

/** Thrown when a request cannot be made at all (no answer from the server). */
export class NetworkFailure extends Error {}

async function request<T>(method: 'GET' | 'POST', path: string, body?: unknown): Promise<AuthResult<T>> {
  const headers: Record<string, string> = {};
  const token = currentToken();
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  let response: Response;
  try {
    response = await fetch(apiUrl(`/api/auth${path}`), {
      method,
      credentials: 'include',
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    throw new NetworkFailure(error instanceof Error ? error.message : '');
  }
  const text = await response.text().catch(() => '');
  let parsed: unknown = null;
  try {
    parsed = text === '' ? null : JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!response.ok) {
    const message =
      parsed && typeof parsed === 'object' && typeof (parsed as { message?: unknown }).message === 'string'
        ? (parsed as { message: string }).message
        : undefined;
    return { data: null, error: { message, status: response.status }, headers: response.headers };
  }
  return { data: parsed as T, error: null, headers: response.headers };
}

export interface SignInAnswer {
  token?: string;
  user?: SessionUser;
}

export function postSignIn(email: string, password: string): Promise<AuthResult<SignInAnswer | null>> {
  return request('POST', '/sign-in/email', { email, password });
}

export function getSession(method: 'GET' | 'POST' = 'GET'): Promise<AuthResult<SessionAnswer | null>> {
  return request(method, '/get-session');
}

export function postSignOut(): Promise<AuthResult<unknown>> {
  return request('POST', '/sign-out', {});
}

/** An answer counts as a session only when it carries both a user and a session. */
export function hasSession(answer: SessionAnswer | null | undefined): answer is { user: SessionUser; session: SessionInfo } {
  return !!answer && !!answer.user && !!answer.session;
}

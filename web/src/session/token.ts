import { trimToken } from '../text';

// The session token, held in page memory only: never written to storage, so it
// does not outlive the launcher process.
let held: string | null = null;

/** The held token, trimmed, or null. */
export function currentToken(): string | null {
  return trimToken(held);
}

export function setToken(token: string): void {
  held = token;
}

export function clearToken(): void {
  held = null;
}

// Whether the API server is there: any answer below 500 proves it, a refusal
// such as 401 included.
import { apiUrl } from '../config';

export const PROBE_TIMEOUT_MS = 12000;

export type ProbeOutcome = { ok: true } | { ok: false; failure: string };

export async function probeApiServer(): Promise<ProbeOutcome> {
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, PROBE_TIMEOUT_MS);
  try {
    const response = await fetch(apiUrl('/api/auth/get-session'), {
      method: 'GET',
      credentials: 'include',
      headers: { Accept: 'application/json' },
      signal: abort.signal,
    });
    if (response.status >= 500) return { ok: false, failure: `Server unreachable (${response.status}).` };
    return { ok: true };
  } catch (error) {
    if (timedOut) return { ok: false, failure: 'Timed out: the server is not responding.' };
    const description = error instanceof Error ? error.message : '';
    return { ok: false, failure: description || 'Network error while checking connectivity.' };
  } finally {
    clearTimeout(timer);
  }
}

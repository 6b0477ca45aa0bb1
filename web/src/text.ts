// Unicode White_Space, the rule the native side trims tokens and versions by; String.prototype.trim
// differs (it keeps U+0085 and drops U+FEFF), so the page uses this one wherever a token is read.
const WHITE_SPACE =
  /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

/** The token without surrounding white space, or null when nothing remains. */
export function trimToken(token: string | null | undefined): string | null {
  if (typeof token !== 'string') return null;
  const trimmed = token.replace(WHITE_SPACE, '');
  return trimmed === '' ? null : trimmed;
}

// The player profile: edition badge and name from the session's account,
// level and money from the player record on the API server.

import { HandHelping, Medal, ShieldCheck, Star, User, type IconNode } from 'lucide';
import { el } from '../dom';
import { icon } from '../icons';
import { currencyText, editionOf, levelFromExperience, type EditionIcon } from './format';
import { trimToken } from '../text';
import type { SessionUser } from './ports';

const EDITION_ICONS: Record<EditionIcon, IconNode> = {
  medal: Medal,
  star: Star,
  helper: HandHelping,
  shield: ShieldCheck,
  person: User,
};

export interface Character {
  experience?: unknown;
  roubles?: unknown;
  dollars?: unknown;
  euros?: unknown;
}

export interface Profile {
  root: HTMLElement;
  /** Shows the record's level and money; null shows level 1 and zeros. */
  fill(character: Character | null): void;
}

/** The account's name without surrounding blanks, or its e-mail when that leaves nothing. */
export function displayName(user: SessionUser): string {
  const name = typeof user.name === 'string' ? user.name.trim() : '';
  return name !== '' ? name : typeof user.email === 'string' ? user.email : '';
}

export function buildProfile(user: SessionUser): Profile {
  const edition = editionOf(user.gameEdition);
  const badge = el(
    'span',
    { className: `player-rank-badge ${edition.badgeClass}` },
    icon(EDITION_ICONS[edition.icon], 12),
    el('span', { className: 'player-rank-badge__label', text: edition.label }),
  );
  badge.style.color = edition.color;
  badge.style.backgroundColor = edition.background;
  badge.style.borderColor = edition.border;

  const level = el('span', { id: 'player-level', className: 'player-level', text: '…' });
  const emblem = el(
    'span',
    { className: 'player-emblem', attrs: { role: 'img', 'aria-label': 'Corvantis', title: 'Corvantis Corporation' } },
    el('span', { className: 'player-emblem__shape' }),
  );
  const money = (id: string, symbol: string) => {
    const value = el('span', { id, className: 'currency__value', text: '…' });
    return {
      value,
      item: el('span', { className: 'currency' }, el('span', { className: 'currency__symbol', text: symbol }), value),
    };
  };
  const roubles = money('currency-roubles', '₽');
  const dollars = money('currency-dollars', '$');
  const euros = money('currency-euros', '€');

  const root = el(
    'section',
    { id: 'player-overlay', className: 'player-overlay', attrs: { 'aria-label': 'Player profile' } },
    el(
      'div',
      { className: 'player-identity' },
      badge,
      el('span', { id: 'player-name', className: 'player-name', text: displayName(user) }),
    ),
    el(
      'div',
      { id: 'level-block', className: 'level-block' },
      el(
        'span',
        { className: 'level-block__caption' },
        el('span', { text: 'Survivor' }),
        el('span', { text: 'Level' }),
      ),
      level,
      emblem,
    ),
    el('div', { id: 'currency-row', className: 'currency-row' }, roubles.item, dollars.item, euros.item),
  );

  return {
    root,
    fill(character) {
      const record = character ?? {};
      level.textContent = String(levelFromExperience(record.experience));
      roubles.value.textContent = currencyText(record.roubles);
      dollars.value.textContent = currencyText(record.dollars);
      euros.value.textContent = currencyText(record.euros);
    },
  };
}

/** GET the player record; any refusal, malformed body or network failure gives null. */
export async function fetchCharacter(
  fetchFn: typeof fetch,
  apiOrigin: string,
  token: string | null | undefined,
): Promise<Character | null> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  const held = trimToken(token);
  if (held) headers.Authorization = `Bearer ${held}`;
  try {
    const response = await fetchFn(`${apiOrigin}/api/game/player`, {
      method: 'GET',
      headers,
      credentials: 'include',
    });
    if (!response.ok) return null;
    const body: unknown = await response.json();
    if (typeof body !== 'object' || body === null) return null;
    const character = (body as { character?: unknown }).character;
    return typeof character === 'object' && character !== null ? (character as Character) : null;
  } catch {
    return null;
  }
}

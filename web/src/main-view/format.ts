// Pure tables and texts of the main view: levels, editions, money, sizes,
// transfer speed and the system card's lines.

import type { SystemSpecs } from '../contract';

const LEVEL_THRESHOLDS: readonly number[] = [
  0, 1000, 4017, 8432, 14256, 21477, 30023, 39936, 51204, 63723,
  77563, 93279, 115302, 143253, 177337, 217885, 264432, 316851, 374400, 437465,
  505161, 577978, 656347, 741150, 836066, 944133, 1066259, 1199423, 1343743, 1499338,
  1666320, 1846664, 2043349, 2258436, 2492126, 2750217, 3032022, 3337766, 3663831, 4010401,
  4377662, 4765799, 5182399, 5627732, 6102063, 6630287, 7189442, 7779792, 8401607, 9055144,
  9740666, 10458431, 11219666, 12024744, 12874041, 13767918, 14706741, 15690872, 16720667, 17816442,
  19041492, 20360945, 21792266, 23350443, 25098462, 27100775, 29581231, 33028574, 37953544, 44260543,
  51901513, 60887711, 71228846, 82933459, 96009180, 110462910, 126300949, 144924572, 172016256,
];

/** A finite number, or 0 for anything else (missing, text, NaN, infinite). */
export function numberOr0(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function levelFromExperience(experience: unknown): number {
  const xp = Math.max(0, Math.floor(numberOr0(experience)));
  let level = 1;
  for (let i = 1; i < LEVEL_THRESHOLDS.length; i += 1) {
    if (LEVEL_THRESHOLDS[i]! > xp) break;
    level = i + 1;
  }
  return level;
}

export type EditionIcon = 'medal' | 'star' | 'helper' | 'shield' | 'person';

export interface Edition {
  badgeClass: string;
  label: string;
  icon: EditionIcon;
  color: string;
  background: string;
  border: string;
}

const EDITIONS: Record<string, Edition> = {
  NORMAL: {
    badgeClass: 'player-rank-badge--normal',
    label: 'Standard',
    icon: 'medal',
    color: '#4ade80',
    background: 'rgba(34, 197, 94, .12)',
    border: 'rgba(34, 197, 94, .35)',
  },
  PREMIUM: {
    badgeClass: 'player-rank-badge--premium',
    label: 'Premium',
    icon: 'star',
    color: '#d4a017',
    background: 'rgba(212, 160, 23, .12)',
    border: 'rgba(212, 160, 23, .3)',
  },
  HELPER: {
    badgeClass: 'player-rank-badge--helper',
    label: 'Helper',
    icon: 'helper',
    color: '#a78bfa',
    background: 'rgba(139, 92, 246, .12)',
    border: 'rgba(139, 92, 246, .35)',
  },
  STAFF: {
    badgeClass: 'player-rank-badge--staff',
    label: 'Staff',
    icon: 'shield',
    color: '#f87171',
    background: 'rgba(184, 13, 13, .12)',
    border: 'rgba(184, 13, 13, .35)',
  },
};

const FREE_EDITION: Edition = {
  badgeClass: 'player-rank-badge--free',
  label: 'Free Survivor',
  icon: 'person',
  color: '#94a3b8',
  background: 'rgba(100, 116, 139, .12)',
  border: 'rgba(100, 116, 139, .28)',
};

export function editionOf(gameEdition: unknown): Edition {
  if (typeof gameEdition !== 'string') return FREE_EDITION;
  const key = gameEdition.toUpperCase();
  return Object.hasOwn(EDITIONS, key) ? EDITIONS[key]! : FREE_EDITION;
}

function groupThousands(whole: number): string {
  return BigInt(whole).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** Money: whole units, never negative, comma thousands (1234567.9 → "1,234,567"). */
export function currencyText(value: unknown): string {
  return groupThousands(Math.max(0, Math.floor(numberOr0(value))));
}

export function memoryText(ramTotalGb: unknown): string {
  const gb = numberOr0(ramTotalGb);
  return gb > 0 ? `${Math.ceil(gb)} GB` : '—';
}

/** Disk size; terabytes are chosen before any rounding (999.6 → "1000 GB"). */
export function diskText(diskTotalGb: unknown): string {
  const gb = numberOr0(diskTotalGb);
  if (gb <= 0) return '—';
  if (gb < 1000) return `${Math.round(gb)} GB`;
  const tenths = Math.round(gb / 100);
  const whole = Math.floor(tenths / 10);
  const fraction = tenths % 10;
  return `${groupThousands(whole)}${fraction ? `.${fraction}` : ''} TB`;
}

const SPEED_UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s'] as const;

/** Transfer speed in bytes per second, or null when there is none to show. */
export function speedText(bytesPerSecond: number | null | undefined): string | null {
  if (typeof bytesPerSecond !== 'number' || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) {
    return null;
  }
  let value = bytesPerSecond;
  let unit = 0;
  while (value >= 1024 && unit < SPEED_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${SPEED_UNITS[unit]}`;
}

/** Progress percent as shown: whole, 0..100, halves up; 0 for anything not a finite number. */
export function wholePercent(percent: unknown): number {
  if (typeof percent !== 'number' || !Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, Math.round(percent)));
}

export const SPEC_LABELS = ['CPU : ', 'GPU : ', 'RAM : ', 'DISK: '] as const;

/** The four values after their labels; null specs means the report could not be had. */
export function systemValues(specs: SystemSpecs | null): [string, string, string, string] {
  if (!specs) return ['Unavailable', 'Unavailable', '—', '—'];
  const text = (v: unknown) => (typeof v === 'string' ? v : 'Unknown');
  return [text(specs.cpu), text(specs.gpu), memoryText(specs.ramTotalGb), diskText(specs.diskTotalGb)];
}

/** The text a failed command reported, or `fallback` when it carries none. */
export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === 'string' && failure.trim() !== '') return failure;
  if (failure instanceof Error && failure.message.trim() !== '') return failure.message;
  return fallback;
}

import { describe, expect, it } from 'vitest';
import {
  currencyText,
  diskText,
  editionOf,
  levelFromExperience,
  memoryText,
  speedText,
  systemValues,
} from '../../../src/main-view/format';

describe('level from experience', () => {
  it.each([
    [undefined, 1],
    [-50, 1],
    [Number.NaN, 1],
    ['5000', 1],
    [0, 1],
    [999, 1],
    [999.99, 1],
    [1000, 2],
    [4016, 2],
    [4017, 3],
    [63723, 10],
    [77563, 11],
    [1_250_000, 28],
    [9_055_144, 50],
    [144_924_572, 78],
    [172_016_255, 78],
    [172_016_256, 79],
    [9_999_999_999, 79],
  ])('%s → %i', (xp, level) => {
    expect(levelFromExperience(xp)).toBe(level);
  });
});

describe('edition badge', () => {
  it.each([
    ['NORMAL', 'player-rank-badge--normal', 'Standard', 'medal', '#4ade80'],
    ['premium', 'player-rank-badge--premium', 'Premium', 'star', '#d4a017'],
    ['PrEmIuM', 'player-rank-badge--premium', 'Premium', 'star', '#d4a017'],
    ['helper', 'player-rank-badge--helper', 'Helper', 'helper', '#a78bfa'],
    ['Staff', 'player-rank-badge--staff', 'Staff', 'shield', '#f87171'],
    ['FREE', 'player-rank-badge--free', 'Free Survivor', 'person', '#94a3b8'],
    ['VIP', 'player-rank-badge--free', 'Free Survivor', 'person', '#94a3b8'],
    ['constructor', 'player-rank-badge--free', 'Free Survivor', 'person', '#94a3b8'],
    [undefined, 'player-rank-badge--free', 'Free Survivor', 'person', '#94a3b8'],
    [null, 'player-rank-badge--free', 'Free Survivor', 'person', '#94a3b8'],
  ])('%s', (edition, badgeClass, label, icon, color) => {
    expect(editionOf(edition)).toMatchObject({ badgeClass, label, icon, color });
  });

  it('carries the row colours', () => {
    expect(editionOf('STAFF')).toMatchObject({
      background: 'rgba(184, 13, 13, .12)',
      border: 'rgba(184, 13, 13, .35)',
    });
  });
});

describe('currency', () => {
  it.each([
    [1234567.9, '1,234,567'],
    [999, '999'],
    [1000, '1,000'],
    [0.99, '0'],
    [-5, '0'],
    [undefined, '0'],
    ['12', '0'],
    [Number.POSITIVE_INFINITY, '0'],
    [12_345_678_901_234, '12,345,678,901,234'],
  ])('%s → %s', (value, text) => {
    expect(currencyText(value)).toBe(text);
  });
});

describe('memory and disk', () => {
  it.each([
    [15.2, '16 GB'],
    [15.9, '16 GB'],
    [16, '16 GB'],
    [0, '—'],
    [-1, '—'],
    [undefined, '—'],
  ])('RAM %s → %s', (gb, text) => {
    expect(memoryText(gb)).toBe(text);
  });

  it.each([
    [476.9, '477 GB'],
    [999.6, '1000 GB'],
    [999.4, '999 GB'],
    [1000, '1 TB'],
    [1024, '1 TB'],
    [1500, '1.5 TB'],
    [1953.5, '2 TB'],
    [2000, '2 TB'],
    [12345, '12.3 TB'],
    [1_234_567, '1,234.6 TB'],
    [0, '—'],
    [Number.NaN, '—'],
  ])('disk %s → %s', (gb, text) => {
    expect(diskText(gb)).toBe(text);
  });
});

describe('speed text', () => {
  it.each([
    [512, '512 B/s'],
    [1023, '1023 B/s'],
    [1536, '1.50 KB/s'],
    [15360, '15.0 KB/s'],
    [153600, '150 KB/s'],
    [1048575, '1024 KB/s'],
    [10485760, '10.0 MB/s'],
    [2 * 1024 ** 4, '2048 GB/s'],
    [0, null],
    [-10, null],
    [Number.NaN, null],
    [null, null],
  ])('%s → %s', (speed, text) => {
    expect(speedText(speed)).toBe(text);
  });
});

describe('system card values', () => {
  it('formats a report and falls back when there is none', () => {
    expect(systemValues({ cpu: 'AMD Ryzen 7 7800X3D', gpu: 'Radeon RX 7800 XT', ramTotalGb: 31.9, diskTotalGb: 1953.5 })).toEqual([
      'AMD Ryzen 7 7800X3D',
      'Radeon RX 7800 XT',
      '32 GB',
      '2 TB',
    ]);
    expect(systemValues(null)).toEqual(['Unavailable', 'Unavailable', '—', '—']);
  });
});

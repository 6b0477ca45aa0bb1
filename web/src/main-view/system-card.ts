// The system card: the machine's processor, graphics, memory and disk.

import type { SystemSpecs } from '../contract';
import { el } from '../dom';
import { SPEC_LABELS, systemValues } from './format';
import type { NativePort } from './ports';

export interface SystemCard {
  root: HTMLElement;
  /** Shows the report; null shows the "Unavailable" lines. */
  fill(specs: SystemSpecs | null): void;
}

export function buildSystemCard(): SystemCard {
  const lines = SPEC_LABELS.map((label) => el('div', { className: 'system-specs__line', text: `${label}…` }));
  const root = el(
    'section',
    { id: 'system-specs-overlay', className: 'mv-card system-specs', attrs: { 'aria-label': 'System specifications' } },
    el('div', { className: 'system-specs__caption', text: 'System Specs' }),
    el('div', { id: 'system-specs-lines', className: 'system-specs__lines', attrs: { 'aria-live': 'polite' } }, ...lines),
  );
  return {
    root,
    fill(specs) {
      systemValues(specs).forEach((value, i) => {
        lines[i]!.textContent = `${SPEC_LABELS[i]}${value}`;
      });
    },
  };
}

export async function fetchSpecs(native: NativePort): Promise<SystemSpecs | null> {
  try {
    const specs = await native.invoke('get_system_specs');
    return typeof specs === 'object' && specs !== null ? specs : null;
  } catch {
    return null;
  }
}

// The launch card's elements: the DirectX picker, the action button and the
// status line. The controller decides; this module only shows its view and
// passes clicks on.

import { ChevronDown, Download, Play, RefreshCw, type IconNode } from 'lucide';
import { el } from '../dom';
import { icon } from '../icons';
import type { LaunchIcon, LaunchView } from './launch-controller';

const ICONS: Record<LaunchIcon, IconNode> = { play: Play, download: Download, retry: RefreshCw };

export interface LaunchCard {
  root: HTMLElement;
  show(view: LaunchView): void;
  /** "11" or "12", as the hidden value holds it. */
  directX(): string;
  onAction(handler: () => void): void;
  end(): void;
}

function fieldLabel(id: string, text: string): HTMLElement {
  return el('span', { id, className: 'mv-field-label', text });
}

export function buildLaunchCard(): LaunchCard {
  const triggerText = el('span', { className: 'dx-picker__text', text: 'DirectX 11' });
  const trigger = el(
    'button',
    {
      id: 'launcher-dx-trigger',
      className: 'dx-picker__trigger',
      attrs: {
        type: 'button',
        'aria-haspopup': 'listbox',
        'aria-expanded': 'false',
        'aria-controls': 'launcher-dx-menu',
        'aria-labelledby': 'launcher-dx-label launcher-dx-trigger',
      },
    },
    triggerText,
    icon(ChevronDown, 14, 'dx-picker__chevron'),
  );
  const value = el('input', { id: 'launcher-dx-value', attrs: { type: 'hidden', value: '11' } });
  const options = [
    ['11', 'DirectX 11'],
    ['12', 'DirectX 12'],
  ].map(([v, text], index) =>
    el('button', {
      className: `dx-picker__option${index === 0 ? ' is-selected' : ''}`,
      text,
      attrs: { type: 'button', role: 'option', 'data-value': v!, 'aria-selected': index === 0 ? 'true' : 'false' },
    }),
  );
  const menu = el(
    'div',
    { id: 'launcher-dx-menu', className: 'dx-picker__menu', attrs: { role: 'listbox', 'aria-labelledby': 'launcher-dx-label' } },
    ...options,
  );
  menu.hidden = true;
  const picker = el(
    'div',
    { id: 'launcher-dx-picker', className: 'dx-picker' },
    fieldLabel('launcher-dx-label', 'DirectX'),
    trigger,
    value,
    menu,
  );

  const buttonIcon = el('span', { className: 'launch-btn__icon' });
  const buttonLabel = el('span', { className: 'launch-btn__label', text: 'Checking…' });
  const button = el(
    'button',
    { id: 'launcher-action-btn', className: 'launch-btn', attrs: { type: 'button' } },
    buttonIcon,
    buttonLabel,
  );

  const metaLabel = el('span', { id: 'launcher-launch-meta-label', className: 'launch-meta__label', text: 'Client Version' });
  const metaValue = el('span', { id: 'launcher-version', className: 'launch-meta__value', text: '—' });
  const fill = el('div', { className: 'launch-meta__fill' });
  const progress = el(
    'div',
    {
      id: 'launcher-launch-meta-progress',
      className: 'launch-meta__progress',
      attrs: {
        role: 'progressbar',
        'aria-label': 'Download progress',
        'aria-valuemin': '0',
        'aria-valuemax': '100',
        'aria-valuenow': '0',
        'aria-hidden': 'true',
      },
    },
    fill,
  );
  const meta = el(
    'div',
    { id: 'launcher-launch-meta', className: 'launch-meta', attrs: { 'aria-live': 'polite' } },
    el('div', { className: 'launch-meta__row' }, metaLabel, metaValue),
    progress,
  );

  const root = el(
    'section',
    { id: 'launcher-launch-card', className: 'mv-card launch-card', attrs: { 'aria-label': 'Launch game' } },
    el('div', { className: 'launch-card__row' }, picker, button),
    meta,
  );

  // Picker behaviour.
  const setOpen = (open: boolean) => {
    picker.classList.toggle('is-open', open);
    trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
    menu.hidden = !open;
  };
  const isOpen = () => !menu.hidden;
  trigger.addEventListener('click', () => setOpen(!isOpen()));
  for (const option of options) {
    option.addEventListener('click', () => {
      value.value = option.dataset.value ?? '11';
      triggerText.textContent = (option.textContent ?? '').trim();
      for (const other of options) {
        const chosen = other === option;
        other.classList.toggle('is-selected', chosen);
        other.setAttribute('aria-selected', chosen ? 'true' : 'false');
      }
      setOpen(false);
      trigger.focus();
    });
  }
  const onDocumentClick = (event: MouseEvent) => {
    if (isOpen() && !(event.target instanceof Node && picker.contains(event.target))) setOpen(false);
  };
  const onDocumentKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && isOpen()) {
      setOpen(false);
      trigger.focus();
    }
  };
  document.addEventListener('click', onDocumentClick);
  document.addEventListener('keydown', onDocumentKey);

  let shownIcon: LaunchIcon | null = null;
  let actionHandler: (() => void) | null = null;
  button.addEventListener('click', () => actionHandler?.());

  return {
    root,
    directX: () => value.value,
    onAction(handler) {
      actionHandler = handler;
    },
    show(view) {
      buttonLabel.textContent = view.label;
      if (shownIcon !== view.icon) {
        buttonIcon.replaceChildren(icon(ICONS[view.icon], 14));
        shownIcon = view.icon;
      }
      button.disabled = !view.buttonEnabled;
      button.classList.toggle('is-busy', view.busy);
      if (view.busy) button.setAttribute('aria-busy', 'true');
      else button.removeAttribute('aria-busy');

      picker.classList.toggle('is-disabled', !view.pickerEnabled);
      trigger.disabled = !view.pickerEnabled;
      if (!view.pickerEnabled) setOpen(false);

      meta.classList.toggle('is-installing', view.downloading || view.extracting);
      meta.classList.toggle('is-downloading', view.downloading);
      meta.classList.toggle('is-extracting', view.extracting);
      metaLabel.textContent = view.metaLabel;
      metaValue.textContent = view.metaValue;

      const p = view.progress;
      progress.classList.toggle('is-hidden', p.kind === 'hidden');
      progress.classList.toggle('is-indeterminate', p.kind === 'indeterminate');
      if (p.kind === 'hidden') {
        progress.setAttribute('aria-hidden', 'true');
        progress.setAttribute('aria-valuenow', '0');
        progress.removeAttribute('aria-valuetext');
        fill.style.width = '0%';
      } else if (p.kind === 'indeterminate') {
        progress.removeAttribute('aria-hidden');
        progress.removeAttribute('aria-valuenow');
        progress.removeAttribute('aria-valuetext');
        fill.style.removeProperty('width');
      } else {
        progress.removeAttribute('aria-hidden');
        progress.setAttribute('aria-valuenow', String(p.percent));
        progress.setAttribute('aria-valuetext', p.text);
        fill.style.width = `${p.percent}%`;
      }
    },
    end() {
      document.removeEventListener('click', onDocumentClick);
      document.removeEventListener('keydown', onDocumentKey);
    },
  };
}

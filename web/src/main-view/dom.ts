// Small helpers for building the main view's elements. Text from outside is
// only ever set through textContent.

import { createElement, type IconNode } from 'lucide';

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: { id?: string; className?: string; text?: string; attrs?: Record<string, string> } = {},
  ...children: Node[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (options.id) node.id = options.id;
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  for (const [name, value] of Object.entries(options.attrs ?? {})) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

/** A line icon, hidden from assistive technology, drawn in the current text colour. */
export function icon(node: IconNode, size: number, className?: string): SVGElement {
  const svg = createElement(node, {
    width: size,
    height: size,
    'aria-hidden': 'true',
    focusable: 'false',
  });
  if (className) svg.classList.add(className);
  return svg;
}

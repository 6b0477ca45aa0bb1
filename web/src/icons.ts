// Line icons, imported one by one so that only these end up in the bundle.
import { Check, CircleAlert, Eye, Lock, Mail, Minus, Wifi, WifiOff, X, createElement } from 'lucide';
import type { IconNode } from 'lucide';

export const icons = { Check, CircleAlert, Eye, Lock, Mail, Minus, Wifi, WifiOff, X } as const;

/** An icon of the given pixel size, hidden from assistive technology. */
export function icon(node: IconNode, size: number, className?: string): SVGElement {
  const svg = createElement(node, { width: size, height: size, 'aria-hidden': 'true', focusable: 'false' });
  if (className) svg.classList.add(className);
  return svg;
}

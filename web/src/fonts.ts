// The web-font style sheet comes from another origin, which may be slow or out
// of reach; linked for print only, it never holds up the page's first paint.
// Once it has arrived it applies to the screen as well; until then, and for
// good if it never arrives, the fallback fonts are used.
export function applyWebFontsOnceLoaded(link: HTMLLinkElement): void {
  const apply = (): void => {
    link.media = 'all';
  };
  if (link.sheet) apply();
  else link.addEventListener('load', apply, { once: true });
}

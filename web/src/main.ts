import './styles/base.css';
import './styles/titlebar.css';
import './styles/overlay.css';
import './styles/sign-in.css';
import './styles/toasts.css';
import { APP_VERSION } from './config';
import { applyWebFontsOnceLoaded } from './fonts';
import { PageController } from './frame/controller';
import { buildMainView } from './frame/main-view-factory';
import { createStartup } from './frame/startup';
import { decorateTitlebar, renderStatus, swallowDoubleClicks, trackTitlebarHeight, wireWindowButtons } from './frame/titlebar';
import { afterFirstPaint } from './paint';
import { subscribeSession } from './session/watch';

document.documentElement.dataset.version = APP_VERSION;
const webFonts = document.getElementById('web-fonts');
if (webFonts instanceof HTMLLinkElement) applyWebFontsOnceLoaded(webFonts);

function start(): void {
  const bar = document.getElementById('titlebar');
  const status = document.getElementById('titlebar-status');
  if (bar) {
    decorateTitlebar(bar);
    trackTitlebarHeight(bar);
    swallowDoubleClicks(bar);
  }
  if (status) subscribeSession((snapshot) => renderStatus(status, snapshot));
  if (bar) wireWindowButtons(bar);

  const root = document.getElementById('app') ?? document.body.appendChild(Object.assign(document.createElement('div'), { id: 'app' }));
  const controller = new PageController(root, buildMainView);
  const startup = createStartup(controller);
  void startup.run();
  window.addEventListener('pagehide', () => startup.end());
}

// The start-up overlay is in the markup: it reaches the screen first, and the
// views are built after, so their script and layout never hold back the first
// paint (docs/benchmarks.md, start-up).
afterFirstPaint(start);

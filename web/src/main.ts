import './styles/base.css';
import './styles/titlebar.css';
import './styles/overlay.css';
import './styles/sign-in.css';
import './styles/toasts.css';
import './styles/main.css';
import { APP_VERSION } from './config';
import { PageController } from './frame/controller';
import { buildInterimMainView } from './frame/interim-main-view';
import { createStartup } from './frame/startup';
import { decorateTitlebar, renderStatus, swallowDoubleClicks, trackTitlebarHeight, wireWindowButtons } from './frame/titlebar';
import { subscribeSession } from './session/watch';

document.documentElement.dataset.version = APP_VERSION;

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
const controller = new PageController(root, buildInterimMainView);
const startup = createStartup(controller);
void startup.run();
window.addEventListener('pagehide', () => startup.end());

// The main view as the page builds it: the real transport, token holder,
// account flows and toasts plugged into the main view's ports.
import { closeWindow, invoke, listen } from '../bridge';
import { API_ORIGIN, APP_VERSION } from '../config';
import { mountMainView } from '../main-view';
import { signOut } from '../session/account';
import { currentToken } from '../session/token';
import { showErrorToast, showSuccessToast } from '../toasts';
import type { MainViewFactory } from './controller';

export const buildMainView: MainViewFactory = (content, session) =>
  mountMainView(content, session.user, {
    native: { invoke, listen },
    token: currentToken,
    apiOrigin: API_ORIGIN,
    fetch: (input, init) => window.fetch(input, init),
    toasts: { showError: showErrorToast, showSuccess: showSuccessToast },
    signOut,
    version: APP_VERSION,
    closeWindow,
  });

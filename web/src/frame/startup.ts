// The start-up sequence: the overlay stays until the API server has answered
// and at least the minimum time has passed; "Retry" runs it again.
import { startupTokenRead } from '../session/account';
import { type SessionListener, subscribeSession } from '../session/watch';
import type { PageController } from './controller';
import { hideOverlay, showOverlayFailure } from './overlay';
import { type ProbeOutcome, probeApiServer } from './probe';
import { runUpdateStep } from './updater';

export const MIN_OVERLAY_MS = 2000;

export interface StartupSteps {
  probe: () => Promise<ProbeOutcome>;
  tokenRead: () => Promise<void>;
  update: () => Promise<void>;
  subscribe: (listener: SessionListener) => () => void;
}

const realSteps: StartupSteps = {
  probe: probeApiServer,
  tokenRead: startupTokenRead,
  update: runUpdateStep,
  subscribe: subscribeSession,
};

export interface Startup {
  /** One start-up attempt; resolves when its probe outcome is shown. */
  run(): Promise<void>;
  /** Ends the current attempt's session-watch subscription. */
  end(): void;
}

function delay(ms: number): Promise<void> {
  return ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve();
}

export function createStartup(controller: PageController, steps: StartupSteps = realSteps): Startup {
  let unsubscribe: (() => void) | null = null;
  let attempt = 0;

  const end = (): void => {
    unsubscribe?.();
    unsubscribe = null;
  };

  const run = async (): Promise<void> => {
    const startedAt = Date.now();
    const mine = ++attempt;
    end();
    controller.enterSignInFlow();
    unsubscribe = steps.subscribe((snapshot) => controller.onSnapshot(snapshot));
    void steps.tokenRead().catch(() => undefined);
    const [outcome] = await Promise.all([steps.probe(), delay(MIN_OVERLAY_MS - (Date.now() - startedAt))]);
    // A newer attempt ("Retry" pressed again) owns the overlay now.
    if (mine !== attempt) return;
    if (!outcome.ok) {
      showOverlayFailure(controller.overlay, outcome.failure, () => void run());
      return;
    }
    hideOverlay(controller.overlay, controller.root);
    void steps.update().catch(() => undefined);
  };

  return { run, end };
}

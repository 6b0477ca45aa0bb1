// The launch card's state machine: status checks, install (download then
// unpack), launch, and the progress the native side reports meanwhile. It
// knows nothing of the DOM; every change ends in one call of `onRender` with
// the complete view that `launchView` derives from the state.

import type { DownloadProgress, EventName, EventPayload, GamePhase, GameStatus } from '../contract';
import { failureText, speedText, wholePercent } from './format';
import type { FrameClock, NativePort, Toasts } from './ports';
import { trimToken } from '../text';

export type LaunchState =
  | 'checking'
  | 'download'
  | 'update'
  | 'downloading'
  | 'extracting'
  | 'play'
  | 'launching'
  | 'error';

/** One display sample: whole percent and smoothed speed in bytes per second. */
export interface ProgressSample {
  percent: number;
  speed: number | null;
}

export type LaunchIcon = 'play' | 'download' | 'retry';

export type ProgressView =
  | { kind: 'hidden' }
  | { kind: 'indeterminate' }
  | { kind: 'determinate'; percent: number; text: string };

export interface LaunchView {
  label: string;
  icon: LaunchIcon;
  buttonEnabled: boolean;
  busy: boolean;
  pickerEnabled: boolean;
  metaLabel: string;
  metaValue: string;
  progress: ProgressView;
  downloading: boolean;
  extracting: boolean;
}

export const INVALID_SESSION = 'Invalid session. Please sign in again.';
export const INSTALL_FAILED = 'Client installation failed.';
export const LAUNCH_FAILED = 'Unable to launch the game.';
export const SMOOTHING = 0.35;

const BUTTON: Record<LaunchState, { label: string; icon: LaunchIcon; open: boolean }> = {
  checking: { label: 'Checking…', icon: 'play', open: false },
  download: { label: 'Download', icon: 'download', open: true },
  update: { label: 'Update', icon: 'download', open: true },
  downloading: { label: 'Play', icon: 'play', open: false },
  extracting: { label: 'Play', icon: 'play', open: false },
  play: { label: 'Play', icon: 'play', open: true },
  launching: { label: 'Launching…', icon: 'play', open: false },
  error: { label: 'Retry', icon: 'retry', open: true },
};

function versionLine(status: GameStatus | null): string {
  const known = (v: unknown): v is string => typeof v === 'string' && v !== '';
  if (known(status?.installedVersion)) return `v${status.installedVersion}`;
  if (known(status?.remoteVersion)) return `v${status.remoteVersion}`;
  return '—';
}

/** Everything the card shows, from the controller's state alone. */
export function launchView(
  state: LaunchState,
  busy: boolean,
  status: GameStatus | null,
  sample: ProgressSample | null,
): LaunchView {
  const button = BUTTON[state];
  const base = {
    label: button.label,
    icon: button.icon,
    buttonEnabled: button.open && !busy,
    busy: busy || state === 'checking',
    pickerEnabled: button.open,
    downloading: state === 'downloading',
    extracting: state === 'extracting',
  };
  if (state === 'downloading') {
    const text = speedText(sample?.speed) ?? '0 B/s';
    return {
      ...base,
      metaLabel: 'Downloading',
      metaValue: text,
      progress: { kind: 'determinate', percent: sample?.percent ?? 0, text },
    };
  }
  if (state === 'extracting') {
    return { ...base, metaLabel: 'Installing', metaValue: '…', progress: { kind: 'indeterminate' } };
  }
  return { ...base, metaLabel: 'Client Version', metaValue: versionLine(status), progress: { kind: 'hidden' } };
}

export interface LaunchControllerDeps {
  native: NativePort;
  token(): string | null | undefined;
  toasts: Toasts;
  closeWindow(): Promise<void> | void;
  /** The DirectX choice at the moment of launch: "11" or "12". */
  directX(): string;
  frames: FrameClock;
  onRender(view: LaunchView): void;
}

interface SpeedTracker {
  bytes: number;
  time: number;
  speed: number | null;
}

export class LaunchController {
  private stateValue: LaunchState = 'checking';
  private busy = false;
  private status: GameStatus | null = null;
  private shown: ProgressSample | null = null;
  private pending: ProgressSample | null = null;
  private tracker: SpeedTracker | null = null;
  private frame: number | null = null;
  private unsubscribers: Array<() => void> = [];
  private ended = false;
  // Bumped by every install and by a reported install failure: a completion
  // that belongs to an older number may still tell the player what happened,
  // but it must not touch the state or the busy flag it no longer owns.
  private generation = 0;
  private readonly deps: LaunchControllerDeps;

  constructor(deps: LaunchControllerDeps) {
    this.deps = deps;
  }

  get state(): LaunchState {
    return this.stateValue;
  }

  get isBusy(): boolean {
    return this.busy;
  }

  start(): void {
    this.subscribe('game-download-progress', (p) => this.onProgress(p));
    this.subscribe('game-phase', (p) => this.onPhase(p));
    void this.refreshStatus(this.generation);
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.frame !== null) this.deps.frames.cancelFrame(this.frame);
    this.frame = null;
    this.dropProgress();
    for (const stop of this.unsubscribers.splice(0)) stop();
  }

  /** The action button was pressed. */
  click(): void {
    if (this.ended || this.busy) return;
    switch (this.stateValue) {
      case 'download':
      case 'update':
      case 'error':
        void this.install();
        break;
      case 'play':
        void this.launch();
        break;
      default:
        break;
    }
  }

  private subscribe<E extends EventName>(event: E, cb: (payload: EventPayload<E>) => void): void {
    this.deps.native
      .listen(event, (payload) => {
        if (!this.ended) cb(payload);
      })
      .then(
        (stop) => {
          if (this.ended) stop();
          else this.unsubscribers.push(stop);
        },
        () => {
          // Outside the desktop shell there are no events; the commands fail
          // on their own and the card shows "Retry".
        },
      );
  }

  private owns(generation: number): boolean {
    return !this.ended && generation === this.generation;
  }

  private render(): void {
    if (this.ended) return;
    this.deps.onRender(launchView(this.stateValue, this.busy, this.status, this.shown));
  }

  private setState(state: LaunchState): void {
    this.stateValue = state;
    if (state !== 'downloading') this.shown = null;
  }

  private dropProgress(): void {
    this.tracker = null;
    this.pending = null;
  }

  private async refreshStatus(generation: number): Promise<void> {
    const token = trimToken(this.deps.token());
    if (!token) {
      this.deps.toasts.showError(INVALID_SESSION);
      this.setState('error');
      this.render();
      return;
    }
    this.setState('checking');
    this.render();
    let status: GameStatus;
    try {
      status = await this.deps.native.invoke('get_game_status', { token });
    } catch {
      if (!this.owns(generation)) return;
      this.setState('error');
      this.render();
      return;
    }
    if (!this.owns(generation)) return;
    this.status = status;
    this.setState(!status.exePresent ? 'download' : status.updateAvailable ? 'update' : 'play');
    this.render();
  }

  private async install(): Promise<void> {
    if (this.busy) return;
    this.generation += 1;
    const generation = this.generation;
    this.busy = true;
    this.setState('downloading');
    const now = this.deps.frames.now();
    this.shown = { percent: 0, speed: null };
    this.tracker = { bytes: 0, time: now, speed: null };
    this.render();

    const token = trimToken(this.deps.token());
    if (!token) {
      this.dropProgress();
      this.deps.toasts.showError(INVALID_SESSION);
      this.setState('error');
      this.busy = false;
      this.render();
      return;
    }
    try {
      await this.deps.native.invoke('download_game', { token });
      if (!this.owns(generation)) return;
      this.dropProgress();
      this.setState('extracting');
      this.render();
      await this.deps.native.invoke('extract_game', { token });
      if (!this.owns(generation)) return;
      await this.refreshStatus(generation);
    } catch (failure) {
      this.deps.toasts.showError(failureText(failure, INSTALL_FAILED));
      if (!this.owns(generation)) return;
      this.dropProgress();
      this.setState('error');
    }
    if (!this.owns(generation)) return;
    this.busy = false;
    this.render();
  }

  private async launch(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.setState('launching');
    this.render();
    const token = trimToken(this.deps.token());
    if (!token) {
      this.deps.toasts.showError(INVALID_SESSION);
      this.setState('error');
    } else {
      const dx = this.deps.directX() === '12' ? '12' : '11';
      let started = false;
      try {
        await this.deps.native.invoke('launch_game', { dx, token });
        started = true;
        // The game runs on its own now; the launcher's work is done.
        await this.deps.closeWindow();
      } catch {
        if (started) {
          // The game is running; a window that would not close stays usable.
          this.setState('play');
        } else {
          this.deps.toasts.showError(LAUNCH_FAILED);
          this.setState('error');
        }
      }
    }
    this.busy = false;
    this.render();
  }

  private onPhase(phase: GamePhase): void {
    if (phase === 'extracting' && this.stateValue === 'downloading') {
      this.dropProgress();
      this.setState('extracting');
      this.render();
    } else if (phase === 'error' && (this.stateValue === 'downloading' || this.stateValue === 'extracting')) {
      // The failing command may still be outstanding; its answer then only
      // brings its toast, so "Retry" can start a fresh install right away.
      this.generation += 1;
      this.dropProgress();
      this.setState('error');
      this.busy = false;
      this.render();
    }
  }

  private onProgress(progress: DownloadProgress): void {
    if (this.stateValue !== 'downloading') return;
    const now = this.deps.frames.now();
    const tracker = this.tracker;
    const reported = progress?.bytesDone;
    const bytes =
      typeof reported === 'number' && Number.isFinite(reported) ? reported : (tracker?.bytes ?? 0);
    let speed = tracker?.speed ?? null;
    if (tracker) {
      const deltaBytes = bytes - tracker.bytes;
      const deltaSeconds = (now - tracker.time) / 1000;
      if (deltaBytes > 0 && deltaSeconds > 0) {
        const instant = deltaBytes / deltaSeconds;
        speed = speed === null ? instant : speed * (1 - SMOOTHING) + instant * SMOOTHING;
      }
    }
    this.tracker = { bytes, time: now, speed };
    this.pending = { percent: wholePercent(progress?.percent), speed };
    if (this.frame === null) this.frame = this.deps.frames.requestFrame(() => this.onFrame());
  }

  private onFrame(): void {
    this.frame = null;
    const sample = this.pending;
    this.pending = null;
    if (!sample || this.stateValue !== 'downloading') return;
    this.shown = sample;
    this.render();
  }
}

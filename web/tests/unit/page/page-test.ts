import { vi } from 'vitest';
import { clearToken } from '../../../src/session/token';
import { resetSessionWatchForTests } from '../../../src/session/watch';
import { FakeServer } from './fake-server';
import { loadSkeleton, removeFakeBridge } from './skeleton';

/**
 * A fresh page for one test: fake timers, no session watch, no token, the
 * page's markup (unless `skeleton` is false), the fake API server, online.
 */
export function startPageTest({ skeleton = true }: { skeleton?: boolean } = {}): FakeServer {
  vi.useFakeTimers();
  resetSessionWatchForTests();
  clearToken();
  if (skeleton) loadSkeleton();
  const server = new FakeServer();
  server.install();
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => true });
  return server;
}

export function endPageTest(): void {
  resetSessionWatchForTests();
  removeFakeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
}

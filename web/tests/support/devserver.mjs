// Starts the dev API server for a browser or window test and steers it.
// Node trusts the dev CA through NODE_EXTRA_CA_CERTS (set by the test's
// registration), so control requests check the server's certificate.
import { spawn } from 'node:child_process';
import { connect } from 'node:net';

export async function startDevServer({ port, args = [] } = {}) {
  const bin = process.env.MK_DEVSERVER;
  if (!bin) throw new Error('MK_DEVSERVER must name the dev API server executable');
  const child = spawn(bin, ['--port', String(port ?? 0), '--control', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`mk-devserver did not start:\n${log}`)), 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /listening on (https:\/\/\S+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`mk-devserver ended with ${code} (is port ${port} taken?):\n${log}`));
    });
  });
  return {
    origin,
    process: child,
    async control(path, body = {}) {
      const answer = await fetch(`${origin}/__control/${path}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`control ${path}: ${answer.status} ${await answer.text()}`);
    },
    async counts() {
      return (await fetch(`${origin}/__control/counts`)).json();
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

/** The port of the build's API origin: the page and the window talk only to it. */
export function apiPort() {
  const origin = process.env.MK_API_ORIGIN;
  if (!origin) throw new Error('MK_API_ORIGIN must name the build API origin');
  const url = new URL(origin);
  return Number(url.port || 443);
}

export function portTaken(port) {
  return new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** Waits while another test run on this machine holds `port` (up to `limitMs`). */
export async function waitForFreePort(port, limitMs = 180000) {
  const until = Date.now() + limitMs;
  while (await portTaken(port)) {
    if (Date.now() > until) throw new Error(`port ${port} stayed in use`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

/**
 * The dev server on a port other test runs on this machine share: while one of
 * them holds it, wait (up to `limitMs`) and try again.
 */
export async function startDevServerOnSharedPort({ port, args = [], limitMs = 180000 }) {
  const until = Date.now() + limitMs;
  for (;;) {
    await waitForFreePort(port, until - Date.now());
    try {
      return await startDevServer({ port, args });
    } catch (error) {
      if (!(await portTaken(port)) || Date.now() > until) throw error;
    }
  }
}

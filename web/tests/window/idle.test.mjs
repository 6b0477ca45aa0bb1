// A still page does nothing: on every state a player leaves the real window in, no
// animation runs and no timer fires. The launcher stays open beside the game, and a
// forgotten animation there redraws the whole page at the display's rate.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { findWindow } from '../support/x-window.mjs';
import { clickWhenInteractable, DEMO_EMAIL, DEMO_PASSWORD, freshHome, openSession, sleep, textOf, waitFor } from './harness.mjs';

// The one repeating timer a signed-in page keeps: the session watch's refresh, every
// 60,000 seconds.
const SESSION_REFRESH_MS = 60000 * 1000;
// How long each state is watched for timers and frames: several periods of anything a
// page would plausibly repeat (a clock, a poll, a frame loop).
const QUIET_MS = 3000;

// Counts every timer and frame callback from now on, and keeps the intervals alive.
const CENSUS = `
  if (!window.__census) {
    const census = { fired: [], intervals: new Map() };
    window.__census = census;
    const { setTimeout: timeout, setInterval: interval, clearInterval: stop, requestAnimationFrame: frame } = window;
    window.setTimeout = (callback, ms, ...rest) =>
      timeout.call(window, (...a) => { census.fired.push('timeout ' + (ms ?? 0)); if (typeof callback === 'function') callback(...a); }, ms, ...rest);
    window.setInterval = (callback, ms, ...rest) => {
      const id = interval.call(window, (...a) => { census.fired.push('interval ' + ms); if (typeof callback === 'function') callback(...a); }, ms, ...rest);
      census.intervals.set(id, ms);
      return id;
    };
    window.clearInterval = (id) => { census.intervals.delete(id); stop.call(window, id); };
    window.requestAnimationFrame = (callback) => {
      const from = new Error().stack.split('\\n')[1];
      return frame.call(window, (t) => { census.fired.push('frame from ' + from); callback(t); });
    };
  }
`;

// What runs on the page now: its running animations and transitions, then what fired
// over a quiet stretch and which intervals are alive.
async function activity(driver) {
  const animations = await driver.executeScript(`
    return document.getAnimations().filter((a) => a.playState === 'running').map((a) =>
      (a.animationName ?? a.transitionProperty ?? a.constructor.name) + ' on ' +
      (a.effect?.target?.id || a.effect?.target?.className || '?'))`);
  await driver.executeScript('window.__census.fired.length = 0');
  await sleep(QUIET_MS);
  const [fired, intervals, visibility] = await driver.executeScript(
    'return [window.__census.fired, [...window.__census.intervals.values()], document.visibilityState]',
  );
  return { animations, fired, intervals, visibility };
}

// A toast lives 5 s with a timer of its own, then leaves: a state is at rest once none is left.
const noToasts = (driver) =>
  waitFor('no toast', () => driver.executeScript(`return !document.querySelector('#toast-host .toast')`), 10000);

describe('the launcher window at rest', () => {
  let world;
  let session;
  let driver;
  let server;

  before(async () => {
    server = await startDevServer({ port: apiPort() });
    world = freshHome();
    session = await openSession(world.env);
    driver = session.driver;
    await driver.wait(until.elementLocated(By.id('init-overlay')), 15000);
    await driver.executeScript(CENSUS);
  });

  after(async () => {
    await session?.close();
    world?.dispose();
    await server?.stop();
  });

  test('the sign-in view, once the start-up overlay is gone', async () => {
    await driver.wait(until.elementLocated(By.css('#app:not(.app-booting) #form-sign-in')), 20000);
    // The overlay's fade-out (0.32 s) is over.
    await waitFor('the overlay to be hidden', () =>
      driver.executeScript(`return getComputedStyle(document.getElementById('init-overlay')).visibility === 'hidden'`), 5000);
    assert.deepEqual(await activity(driver), { animations: [], fired: [], intervals: [], visibility: 'visible' });
  });

  test('the main view, signed in, and with the client installed', async () => {
    await driver.findElement(By.id('sign-in-email')).sendKeys(DEMO_EMAIL);
    await driver.findElement(By.id('sign-in-password')).sendKeys(DEMO_PASSWORD);
    await driver.findElement(By.id('submit-sign-in')).click();
    await driver.wait(until.elementLocated(By.id('view-main-menu')), 15000);
    await waitFor('"Download"', async () => (await textOf(driver, '#launcher-action-btn .launch-btn__label')) === 'Download', 15000);
    await noToasts(driver);
    const signedIn = await activity(driver);
    assert.deepEqual(signedIn, { animations: [], fired: [], intervals: [SESSION_REFRESH_MS], visibility: 'visible' });

    await clickWhenInteractable(await driver.findElement(By.id('launcher-action-btn')));
    await waitFor('"Play" after the install', async () => (await textOf(driver, '#launcher-action-btn .launch-btn__label')) === 'Play', 60000);
    await noToasts(driver);
    // The pointer leaves the button it pressed (onto the title bar's empty middle), as a
    // player's does, and the button's hover fades out.
    await driver.actions().move({ x: 400, y: 28, origin: 'viewport' }).perform();
    await sleep(500);
    const ready = await activity(driver);
    assert.deepEqual(ready, { animations: [], fired: [], intervals: [SESSION_REFRESH_MS], visibility: 'visible' });
  });

  test('minimized: the page is hidden and gets no frames', async () => {
    // No window manager under Xvfb: the window is unmapped as a window manager minimizes
    // it, which GTK reports as iconified.
    const window = findWindow(world.env);
    execFileSync('xdotool', ['windowunmap', window], { env: world.env });
    try {
      await waitFor('the page to be hidden', () => driver.executeScript(`return document.visibilityState === 'hidden'`), 5000);
      assert.deepEqual(await activity(driver), { animations: [], fired: [], intervals: [SESSION_REFRESH_MS], visibility: 'hidden' });
    } finally {
      execFileSync('xdotool', ['windowmap', window], { env: world.env });
    }
    // Shown again, the page is visible and the session watch reads the session again.
    await waitFor('the page to be visible', () => driver.executeScript(`return document.visibilityState === 'visible'`), 5000);
  });
});

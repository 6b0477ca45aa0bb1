// Colour contrast of the sign-in view and the main view as axe-core judges it,
// as a list for docs/accessibility.md (the browser tests leave contrast out:
// the palette is fixed). Same environment as the browser tests:
//   node web/tests/browser/contrast-report.mjs
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { apiPort, startDevServer } from '../support/devserver.mjs';
import { openPage, startPageServer } from './rig.mjs';
const require = createRequire(import.meta.url);
const pages = await startPageServer();
const server = await startDevServer({ port: apiPort(), args: ['--allow-origin', pages.origin] });
const tab = await openPage(pages.origin);
const { page } = tab;
const out = {};
async function audit(name) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'));
  out[name] = await page.evaluate(async () => {
    const r = await window.axe.run(document, { preload: false, runOnly: ['color-contrast'], resultTypes: ['violations', 'incomplete'] });
    return [...r.violations, ...r.incomplete.map((v) => ({ ...v, id: v.id + ' (incomplete)' }))].flatMap((v) => v.nodes.map((n) => ({ id: v.id, target: n.target.join(' '), text: (document.querySelector(n.target[0])?.textContent ?? '').trim().slice(0, 40), data: n.any[0]?.data })));
  });
}
try {
  await tab.load();
  await page.waitForSelector('#app:not(.app-booting) #form-sign-in', { timeout: 15000 });
  await audit('sign-in');
  await tab.native('answer', 'get_game_status', { remoteVersion: '1.4.2', installedVersion: '1.4.2', exePresent: true });
  await tab.native('answer', 'get_system_specs', { cpu: 'AMD Ryzen 7', gpu: 'RTX', ramTotalGb: 16, diskTotalGb: 512 });
  await tab.native('answer', 'saved_dir_exists', false);
  await tab.native('hold', 'download_game');
  await page.fill('#sign-in-email', 'demo@marrowkeeper.test');
  await page.fill('#sign-in-password', 'marrow-demo-1');
  await page.click('#submit-sign-in');
  await page.waitForFunction(() => document.querySelector('#launcher-action-btn .launch-btn__label')?.textContent === 'Play', null, { timeout: 15000 });
  await page.waitForFunction(() => document.querySelectorAll('#toast-host .toast').length === 0, null, { timeout: 10000 });
  await page.waitForTimeout(500);
  await audit('main');
  for (const [view, found] of Object.entries(out)) {
    for (const f of found) {
      const d = f.data ?? {};
      console.log([view, f.id, f.target, JSON.stringify(f.text), d.fgColor, d.bgColor, d.contrastRatio, d.fontSize, d.expectedContrastRatio, d.messageKey].join(' | '));
    }
  }
} finally {
  await tab.close(); await server.stop(); await pages.stop();
}

// The real executable's page when the user reloads, opens a second tab or presses
// the title bar's "—": a screening that runs on through a reload still ends on the
// page, and a page the browser shows keeps getting telemetry.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;

test('real app: a reload in the middle of a screening follows it, and its result appears', async ({ open, startKova }) => {
  const { page } = await openRealApp(open, startKova);
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取中', null,
    'the first readings', 20000);
  const started = page.waitForRequest((r) => r.url().endsWith('/__bridge/invoke/measure_dpc_isr'));
  await page.click('#btn-dpc-scan');
  await started;
  // The back end has the run before the page goes away.
  await waitUntil(page, () => window.invoke('dpc_isr_status').then((s) => s.running === true), null, 'the running screening', 20000);
  await page.reload();
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent === '采集中', null,
    'the reloaded page follows the run', 20000);
  assert.equal(await page.isDisabled('#btn-dpc-scan'), true);
  await waitUntil(page, () => document.getElementById('baseline-dpc-state').textContent !== '采集中', null,
    'the run ends', 60000);
  assert.equal(await text(page, '#baseline-dpc-state'), '筛查完成', await text(page, '#baseline-notice'));
  const kept = await page.evaluate(() => window.invoke('dpc_isr_status'));
  assert.equal(kept.finished_runs, 1);
  const shown = await page.$$eval('#dpc-summary .stat strong', (s) => s.map((e) => e.textContent));
  const top = [...kept.last_report.dpc].sort((a, b) => b.stats.max - a.stats.max)[0];
  assert.deepEqual([shown[0], shown[1]], [top.stats.max.toFixed(1) + ' μs', top.driver]);
  assert.equal(await page.isEnabled('#btn-dpc-scan'), true);
}, { needsKova: true });

// Samples reach the page while it is on screen: the telemetry's own count of them.
const countSamples = () => {
  window.__samples = 0;
  const listen = () => window.__KOVA_SHELL__.listen('system-telemetry', () => { window.__samples += 1; });
  listen();
};
const moreSamples = (page, what) => page.evaluate(() => window.__samples).then((seen) =>
  waitUntil(page, (n) => window.__samples >= n + 2, seen, what, 20000));
const windowState = async (app) => {
  const address = new URL(app.url);
  const r = await fetch(new URL('/__test/window', address.origin), { headers: { 'X-Kova-Token': address.searchParams.get('token') } });
  const w = await r.json();
  return [w.visible, w.minimized];
};
// The page's reports travel on their own: the window's state is polled until it holds.
async function windowBecomes(app, expected, what) {
  let seen;
  for (let attempt = 0; attempt < 200; attempt++) {
    seen = await windowState(app);
    if (seen[0] === expected[0] && seen[1] === expected[1]) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never happened: ${what} (the window is ${JSON.stringify(seen)})`);
}
// The browser hides or shows the tab as a switch to another tab would.
const tabShown = (page, shown) => page.evaluate((on) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => !on });
  document.dispatchEvent(new Event('visibilitychange'));
}, shown);

test('real app: a second tab gets samples, and after the title bar\'s "—" and a show they keep coming', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  await page.evaluate(countSamples);
  await moreSamples(page, 'samples in the first tab');

  // The tab is closed and the address opened in a new one.
  await page.close({ runBeforeUnload: false });
  await windowBecomes(app, [false, true], 'the closed tab hides the window');
  const second = await open.app(app.url);
  second.allowed = ['the server responded with a status of 400 (Bad Request)'];
  await windowBecomes(app, [true, false], 'the new tab shows the window');
  await second.page.evaluate(countSamples);
  await moreSamples(second.page, 'samples in the new tab');
  await waitUntil(second.page, () => document.getElementById('runtime-cpu-sample-state').textContent === '1 Hz 真实采样',
    null, 'the live label in the new tab', 20000);

  // "—": the browser still shows the page, so the window is still shown.
  await second.page.click('#window-minimize');
  await windowBecomes(app, [true, false], 'the page still shown after "—"');
  await moreSamples(second.page, 'samples after "—"');
  // Hidden, then shown again: the samples come back.
  await tabShown(second.page, false);
  await windowBecomes(app, [true, true], 'the hidden tab');
  await tabShown(second.page, true);
  await windowBecomes(app, [true, false], 'the shown tab');
  await moreSamples(second.page, 'samples after the show');
}, { needsKova: true });

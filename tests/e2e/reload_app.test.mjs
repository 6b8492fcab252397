// The real executable's page when the user reloads, opens a second tab or presses
// the title bar's "—": a screening, a timer scan or a chain check that runs on through
// a reload still ends on the page, and a page the browser shows keeps getting telemetry.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { machineControl, repoRoot } from './harness.mjs';
import { openRealApp, countSamples, moreSamples, windowBecomes } from './real_app.mjs';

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

test('real app: a reload in the middle of a timer scan follows it, and its result appears, also after leaving the page', async ({ open, startKova }) => {
  // A machine whose timer goes from 0.5 to 0.51 ms: a scan of a few candidates, some seconds long.
  const { page } = await openRealApp(open, startKova, { prepare: (root) => {
    const machine = JSON.parse(readFileSync(join(repoRoot, 'src', 'platform', 'sim', 'profiles', 'default-gaming-pc.json'), 'utf8'));
    machine.timer = { ...machine.timer, minimum: 5000, maximum: 5100, default_resolution: 5100 };
    writeFileSync(join(root, 'machine-state.json'), JSON.stringify(machine));
  } });
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取中', null,
    'the first readings', 20000);
  await page.click('#btn-timer-scan');
  // The back end has the scan before the page goes away.
  await waitUntil(page, () => window.invoke('timer_scan_status').then((s) => s.running === true), null, 'the running scan', 20000);
  await page.reload();
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描中', null,
    'the reloaded page follows the scan', 20000);
  assert.equal(await page.isDisabled('#btn-timer-scan'), true);
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent !== '扫描中', null,
    'the scan ends', 120000);
  const kept = await page.evaluate(() => window.invoke('timer_scan_status'));
  assert.equal(kept.finished_runs, 1);
  assert.match(await text(page, '#baseline-timer-state'), /^扫描完成/, await text(page, '#baseline-notice'));
  const shown = kept.last_report.best_ms.toFixed(4) + 'ms';
  assert.equal(await text(page, '#timer-optimal'), shown);
  assert.equal(await page.isEnabled('#btn-timer-scan'), true);
  // Another reload after the end, and a return from another page, show it still.
  await page.reload();
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent.startsWith('扫描完成'), null,
    'the kept scan after a reload', 20000);
  await page.click('.nav-btn[data-page="monitor"]');
  await page.click('.nav-btn[data-page="baseline"]');
  assert.match(await text(page, '#baseline-timer-state'), /^扫描完成/);
  assert.equal(await text(page, '#timer-optimal'), shown);
  assert.equal(await page.isEnabled('#btn-timer-details'), true);
}, { needsKova: true });

test('real app: a reload in the middle of a chain check follows it, and its result appears', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  // The official console is on the machine but never ends by itself: the check runs
  // until its safety limit stops it, long enough for a reload.
  await machineControl(app.url)({ op: 'presentmon', state: 'installed', console_faults: { hang: true } });
  await page.reload();
  await page.click('.nav-btn[data-page="review"]');
  await waitUntil(page, () => document.getElementById('review-component-state').textContent === '就绪'
    && !document.getElementById('btn-presentmon-conformance').disabled, null, 'the components ready', 30000);
  const started = page.waitForRequest((r) => r.url().endsWith('/__bridge/invoke/measure_presentmon_conformance'));
  await page.click('#btn-presentmon-conformance');
  await started;
  // The back end has the check before the page goes away.
  await waitUntil(page, () => window.invoke('presentmon_conformance_status').then((s) => s.running === true), null,
    'the running check', 20000);
  await page.reload();
  await page.click('.nav-btn[data-page="review"]');
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent === '检查中…', null,
    'the reloaded page follows the check', 20000);
  assert.equal(await page.isDisabled('#btn-presentmon-conformance'), true);
  await waitUntil(page, () => document.getElementById('review-chain-state').textContent !== '检查中…', null,
    'the check ends', 60000);
  assert.equal(await text(page, '#review-chain-state'), '检查未通过', await text(page, '#presentmon-conformance-result'));
  const kept = await page.evaluate(() => window.invoke('presentmon_conformance_status'));
  assert.equal(kept.finished_runs, 1);
  assert.equal(kept.running, false);
  await page.click('#review-chain-details');
  await page.waitForSelector('#review-dialog[open]');
  const rows = Object.fromEntries(await page.$$eval('#review-dialog .details-row',
    (list) => list.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])));
  assert.equal(rows['正式采集链路'], kept.last_report.official_etw_status);
  assert.match(rows['正式采集链路'], /安全截止/);
  await page.keyboard.press('Escape');
  assert.equal(await page.isEnabled('#btn-presentmon-conformance'), true);
}, { needsKova: true });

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

// The baseline page on the real executable and its simulated machine: the first
// readings come from the back end's timer, a screening runs against the back end's
// interrupt trace and names its driver, the baseline is saved, and the page is
// photographed at the window's default and smallest sizes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;
// Commands the page calls whose back-end owners have not landed yet.
const NOT_YET_BUILT = ['background_list'];

test('baseline page on the simulated machine: timer readings, a screening that names a driver, screenshots', async ({ open, startKova, out }) => {
  const { page, refusals } = await openRealApp(open, startKova);
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取中', null,
    'the Sleep(1) baseline from the back end', 20000);
  assert.match(await text(page, '#timer-current'), /^\d+\.\d{3}ms$/);
  assert.match(await text(page, '#timer-baseline'), /^\d+\.\d{3}ms$/);
  assert.match(await text(page, '#baseline-sleep-note'), /^\d+ 个样本 · 本机测量$/);
  await page.screenshot({ path: join(out, 'baseline-1440x900.png') });

  const answered = page.waitForResponse((r) => r.url().endsWith('/__bridge/invoke/measure_dpc_isr'), { timeout: 60000 });
  await page.click('#btn-dpc-scan');
  const response = await answered;
  await waitUntil(page, () => ['筛查完成', '采集失败'].includes(document.getElementById('baseline-dpc-state').textContent), null,
    'the screening ends', 60000);
  assert.equal(await text(page, '#baseline-dpc-state'), '筛查完成', await text(page, '#baseline-notice'));

  // The page names the driver with the largest DPC maximum of the back end's own report.
  const report = await response.json();
  assert.equal(report.duration_s, 10);
  assert.ok(Array.isArray(report.dpc) && report.dpc.length > 0, 'the simulated trace reports DPCs');
  const top = [...report.dpc].sort((a, b) => b.stats.max - a.stats.max)[0];
  assert.ok(typeof top.driver === 'string' && top.driver !== '', 'the top entry has a driver');
  assert.ok(report.dpc.some((e) => e.driver !== '<unresolved>'), 'the trace resolves DPC routines to their drivers');
  const summary = await page.$$eval('#dpc-summary .stat strong', (s) => s.map((e) => e.textContent));
  assert.deepEqual([summary[0], summary[1]], [top.stats.max.toFixed(1) + ' μs', top.driver]);
  await page.click('#btn-dpc-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  const tables = await page.$$eval('#diagnostic-detail-content table', (ts) => ts.map((t) =>
    [...t.querySelectorAll('tbody tr')].map((tr) => tr.cells[0].textContent)));
  assert.deepEqual(tables.map((rows) => rows.length), [report.dpc.length, report.isr.length]);
  assert.equal(tables[0][0], top.driver);
  await page.keyboard.press('Escape');

  // Both readings exist: the baseline is stored with the report as received, and the
  // screening is filed into the evidence history.
  const stored = await page.evaluate(() => ({
    baseline: JSON.parse(localStorage.getItem('brumel_baseline')),
    screening: JSON.parse(localStorage.getItem('brumel_dpc_screenings_v1'))[0],
  }));
  assert.deepEqual(stored.baseline.dpc, report);
  assert.equal(typeof stored.baseline.sleep_baseline, 'number');
  assert.equal(await text(page, '#baseline-saved-hint'), '基线已自动保存');
  assert.deepEqual([stored.screening.driver, stored.screening.maxUs], [top.driver, top.stats.max]);
  assert.equal(await page.isEnabled('#btn-diagnostic-history-details'), true);

  await page.setViewportSize({ width: 1180, height: 760 });
  await page.locator('#card-dpc').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, 'baseline-1180x760.png') });
  for (const [name, body] of refusals) {
    assert.ok(NOT_YET_BUILT.includes(name) && body.includes(`Command ${name} not found`), `unexpected refusal ${name} ${body}`);
  }
}, { needsKova: true });

// The review page on the real executable and its simulated machine: a measurement
// with the panel shown fills the resource card from the back end's own report and
// keeps it in the comparison, and the page is photographed at the window's default
// and smallest sizes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;
// Commands the page calls whose back-end owners have not landed yet.
const NOT_YET_BUILT = ['background_list'];

test('review page on the simulated machine: a visible resource measurement fills the card, screenshots', async ({ open, startKova, out }) => {
  const { page, refusals } = await openRealApp(open, startKova);
  await page.click('.nav-btn[data-page="review"]');
  await waitUntil(page, () => document.querySelectorAll('#review-resource-comparison tr').length === 2, null,
    'the resource module', 20000);

  const answered = page.waitForResponse((r) => r.url().endsWith('/__bridge/invoke/measure_runtime_resource_baseline'), { timeout: 90000 });
  await page.click('#btn-runtime-resource-baseline');
  assert.equal(await text(page, '#btn-runtime-resource-baseline'), '测量中…');
  const response = await answered;
  const report = await response.json();
  assert.equal(response.status(), 200, JSON.stringify(report));
  await waitUntil(page, () => !document.getElementById('btn-runtime-resource-baseline').disabled, null, 'the card is drawn', 10000);

  // The card shows the back end's own figures.
  assert.equal(report.context.mode, 'visible');
  assert.ok(report.processes.length > 0, 'the report lists the application processes');
  assert.equal(await text(page, '#review-private-value'), report.total_private_working_set_mb.toFixed(1) + 'MB');
  assert.equal(await text(page, '#review-process-value'), report.app_process_count + '个');
  assert.ok(['已测量', '部分不可读', '状态变化', '未纳入对照'].includes(await text(page, '#review-resource-state')));
  assert.match(await text(page, '#review-sample-context'), new RegExp('^' + report.sample_duration_ms + ' ms|· ' + report.sample_duration_ms + ' ms · '));
  if (report.context.comparison_eligible) {
    const row = await page.$eval('#review-resource-comparison tr[data-resource-mode="visible"]', (tr) => tr.cells[1].textContent);
    assert.equal(row, report.total_private_working_set_mb.toFixed(1) + ' MB');
  }
  // The status the page reads afterwards holds the same report.
  const status = await page.evaluate(() => window.__KOVA_SHELL__.invoke('runtime_resource_baseline_status', {}));
  assert.equal(status.busy, false);
  assert.deepEqual(status.last_report.captured_at_unix_ms, report.captured_at_unix_ms);
  await page.screenshot({ path: join(out, 'review-1440x900.png'), fullPage: false });

  await page.setViewportSize({ width: 1180, height: 760 });
  await page.locator('#card-runtime-resource-baseline').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, 'review-1180x760.png') });
  for (const [name, body] of refusals) {
    assert.ok(NOT_YET_BUILT.includes(name) && body.includes(`Command ${name} not found`), `unexpected refusal ${name} ${body}`);
  }
}, { needsKova: true });

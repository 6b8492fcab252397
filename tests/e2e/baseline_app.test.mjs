// The baseline page on the real executable and its simulated machine: the first
// readings come from the back end's timer, a screening runs, and the page is
// photographed at the window's default and smallest sizes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';

const test = globalThis.e2eTest;
// Commands the page calls whose back-end owners have not landed yet.
const NOT_YET_BUILT = ['hardware_tuning_recovery_status', 'measure_dpc_isr', 'background_list'];

test('baseline page on the simulated machine: timer readings, a screening, screenshots', async ({ open, startKova, out }) => {
  const app = await startKova();
  const refusals = [];
  const session = await open.app(app.url, {
    beforeGoto: (page) => page.on('response', async (r) => {
      if (r.status() >= 400) refusals.push([decodeURIComponent(new URL(r.url()).pathname.replace('/__bridge/invoke/', '')), await r.text().catch(() => '')]);
    }),
  });
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => !['读取中'].includes(document.getElementById('timer-baseline').textContent), null,
    'the Sleep(1) baseline from the back end', 20000);
  assert.match(await text(page, '#timer-current'), /^\d+\.\d{3}ms$/);
  assert.match(await text(page, '#timer-baseline'), /^\d+\.\d{3}ms$/);
  assert.match(await text(page, '#baseline-sleep-note'), /^\d+ 个样本 · 本机测量$/);
  await page.screenshot({ path: join(out, 'baseline-1440x900.png') });

  await page.click('#btn-dpc-scan');
  await waitUntil(page, () => ['筛查完成', '采集失败'].includes(document.getElementById('baseline-dpc-state').textContent), null,
    'the screening ends', 30000);
  if (refusals.some(([name]) => name === 'measure_dpc_isr')) {
    assert.equal(await text(page, '#baseline-notice'), 'DPC/ISR 采集失败：Command measure_dpc_isr not found');
  } else {
    const top = await page.$$eval('#dpc-summary .stat strong', (s) => s[1].textContent);
    assert.notEqual(top, '未发现');
    assert.match(top, /\.sys$/i);
  }
  await page.setViewportSize({ width: 1180, height: 760 });
  await page.locator('#card-dpc').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(out, 'baseline-1180x760.png') });
  for (const [name, body] of refusals) {
    assert.ok(NOT_YET_BUILT.includes(name) && body.includes(`Command ${name} not found`), `unexpected refusal ${name} ${body}`);
  }
}, { needsKova: true });

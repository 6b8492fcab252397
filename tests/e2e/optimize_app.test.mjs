// End to end: the optimize page against the real back end on a fresh simulated
// machine applies one registry tweak, shows its read-back, and restores it exactly.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';

const test = globalThis.e2eTest;
const CARD = '#tweak-list-container [data-tweak-id="pointer_accel_off"]';

test('optimize end to end: apply and revert the pointer acceleration tweak', async ({ open, startKova, out }) => {
  const app = await startKova();
  const session = await open.app(app.url);
  // Frame commands whose owners have not landed answer "Command … not found" (HTTP 400).
  session.allowed = ['the server responded with a status of 400 (Bad Request)'];
  const { page } = session;
  const probe = () => page.evaluate(() => window.invoke('tweak_probe', { id: 'pointer_accel_off' }));
  const before = await probe();
  assert.equal(before.applied, false);

  await page.click('.nav-btn[data-page="optimize"]');
  await waitUntil(page, () => document.getElementById('page-optimize').dataset.ready === 'true', null,
    'the first list read', 30000);
  assert.equal(await text(page, `${CARD} .tweak-status-label`), '未应用');
  const idle = () => waitUntil(page, () => !window.OptimizationItems.opt.busy && !window.OptimizationItems.opt.loading,
    null, 'the write ends', 30000);

  await page.click(`${CARD} .opt-switch`);
  await idle();
  assert.equal(await text(page, `${CARD} .opt-feedback`), '已应用并回读。');
  assert.equal(await text(page, `${CARD} .tweak-status-label`), '已应用 · 回读一致');
  assert.equal(await page.getAttribute(CARD, 'data-applied'), 'true');
  assert.equal((await probe()).applied, true);
  const snapshots = await page.evaluate(() => window.invoke('tweak_snapshots'));
  assert.deepEqual(snapshots.map((s) => [s.tweak_id, s.kind, s.valid]), [['pointer_accel_off', 'ApplyOriginal', true]]);
  await page.screenshot({ path: join(out, 'optimize-1440x900.png') });

  await page.click(`${CARD} .opt-switch`);
  await idle();
  assert.equal(await text(page, `${CARD} .opt-feedback`), '已恢复原始设置并回读。');
  assert.equal(await text(page, `${CARD} .tweak-status-label`), '未应用');
  const after = await probe();
  assert.deepEqual(after.current_value, before.current_value, 'the original values are back');
  assert.deepEqual(await page.evaluate(() => window.invoke('tweak_snapshots')), []);
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
}, { needsKova: true });

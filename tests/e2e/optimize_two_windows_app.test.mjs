// End to end: two windows of the optimize page on one back end. The first applies an
// entry; the second, which still shows it off, presses the same switch, meets the back
// end's refusal of an entry already on, and stays writable with the entry's real state.
// The second then restores it, and the first, which still shows it on, restores what
// is already original: it says nothing was written and shows the state read again.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';

const test = globalThis.e2eTest;
const CARD = '#tweak-list-container [data-tweak-id="pointer_accel_off"]';

test('optimize end to end: a second window meets an entry the first turned on and keeps writing', async ({ open, startKova }) => {
  const app = await startKova();
  const windows = [];
  for (let n = 0; n < 2; n++) {
    const session = await open.app(app.url);
    // Frame commands whose owners have not landed answer "Command … not found" (HTTP 400).
    session.allowed = ['the server responded with a status of 400 (Bad Request)'];
    await session.page.click('.nav-btn[data-page="optimize"]');
    await waitUntil(session.page, () => document.getElementById('page-optimize').dataset.ready === 'true', null,
      'the first list read', 30000);
    windows.push(session.page);
  }
  const idle = (page) => waitUntil(page, () => !window.OptimizationItems.opt.busy && !window.OptimizationItems.opt.loading,
    null, 'the page settles', 30000);
  const [first, second] = windows;
  await first.click(`${CARD} .opt-switch`);
  await idle(first);
  assert.equal(await text(first, `${CARD} .tweak-status-label`), '已应用 · 回读一致');
  assert.equal(await text(second, `${CARD} .tweak-status-label`), '未应用', 'the second window has not read again');

  await second.click(`${CARD} .opt-switch`);
  await idle(second);
  assert.equal(await second.evaluate(() => window.OptimizationItems.opt.blocked), '');
  assert.equal(await text(second, `${CARD} .tweak-status-label`), '已应用 · 回读一致');
  assert.equal(await second.isDisabled(`${CARD} [data-opt-toggle]`), false);
  const snapshots = await second.evaluate(() => window.invoke('tweak_snapshots'));
  assert.deepEqual(snapshots.map((s) => [s.tweak_id, s.kind]), [['pointer_accel_off', 'ApplyOriginal']],
    'the refusal wrote no snapshot of its own');

  // The second window restores the entry from the first one's snapshot.
  await second.click(`${CARD} .opt-switch`);
  await idle(second);
  assert.equal(await text(second, `${CARD} .opt-feedback`), '已恢复原始设置并回读。');
  assert.equal((await second.evaluate(() => window.invoke('tweak_probe', { id: 'pointer_accel_off' }))).applied, false);
  assert.deepEqual(await second.evaluate(() => window.invoke('tweak_snapshots')), []);

  assert.equal(await text(first, `${CARD} .tweak-status-label`), '已应用 · 回读一致', 'the first window has not read again');
  const listReads = () => first.evaluate(() => window.OptimizationItems.opt.lastAttemptAt);
  const before = await listReads();
  await first.click(`${CARD} .opt-switch`);
  await idle(first);
  assert.equal(await text(first, `${CARD} .opt-feedback`), '已处于原始状态，可能由其他窗口或程序恢复；未重复写入，已重新读取状态。');
  assert.equal(await text(first, `${CARD} .tweak-status-label`), '未应用');
  assert.notEqual(await listReads(), before, 'the list is read again');
  assert.equal(await first.evaluate(() => window.OptimizationItems.opt.blocked), '');
  assert.equal(await first.isDisabled(`${CARD} [data-opt-toggle]`), false);
  assert.deepEqual(await first.evaluate(() => window.invoke('tweak_snapshots')), []);
}, { needsKova: true });

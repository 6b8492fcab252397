// A second window turned an entry on first: this page's switch meets the back end's
// refusal of an entry already on. Nothing was written, so the page stays writable,
// reads the list again and shows the entry as it stands, with its own snapshot.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openOptimize, catalogue, card, settled, notice } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;
const ID = 'pointer_accel_off';

test('optimize: an entry another window turned on first leaves the page writable and shows its real state', async ({ open }) => {
  const stale = catalogue();
  const fresh = catalogue().map((r) => (r.id === ID ? { ...r, applied: true, can_revert: true } : r));
  const { page } = await openOptimize(open, { rows: stale, answers: {
    tweak_list: { sequence: [{ value: stale }, { value: fresh }] },
    tweak_apply: { error: ID + ' 已经处于开启状态，未重复写入或覆盖原始快照' },
    tweak_probe: { sequence: [{ value: { applied: true, original_value: {}, current_value: { supported: true } } },
      { value: { applied: false, original_value: {}, current_value: { supported: true } } }] },
    tweak_disable: { value: { applied: false, mode: 'exact_snapshot' } },
  } });
  await page.click(`${card(ID)} .opt-switch`);
  await waitUntil(page, () => window.__fakeShell.callsOf('tweak_apply').length === 1, null, 'the refused apply');
  await settled(page);
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length), 2, 'the list is read again');
  const view = () => page.evaluate((selector) => {
    const c = document.querySelector(selector);
    return { status: c.querySelector('.tweak-status-label').textContent, feedback: c.querySelector('.opt-feedback')?.textContent,
      disabled: c.querySelector('[data-opt-toggle]').disabled, applied: c.dataset.applied };
  }, card(ID));
  assert.deepEqual(await view(), { status: '已应用 · 回读一致', feedback: '已处于开启状态，可能由其他窗口或程序开启；未重复写入，已重新读取状态。',
    disabled: false, applied: 'true' });
  assert.equal(await page.isDisabled(`${card('raw_mouse_throttle')} [data-opt-toggle]`), false);
  assert.notEqual((await notice(page)).tone, 'error');

  // Still writable: the entry is restored from its snapshot, with no question asked.
  await page.click(`${card(ID)} .opt-switch`);
  await settled(page);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('tweak_disable').map((c) => c.args)),
    [{ id: ID, allowDefaultReset: false }]);
  assert.equal((await view()).status, '未应用');
});

// The mirror case: another window restored the entry first, so this page's restore
// finds it original and writes nothing. The page says so, reads the list again and
// counts no reboot for a write that never happened.
test('optimize: a restore of an entry another window restored first says nothing was written', async ({ open }) => {
  const REBOOT_ID = 'mpo_off';
  const stale = catalogue().map((r) => (r.id === REBOOT_ID ? { ...r, applied: true, can_revert: true } : r));
  const fresh = catalogue();
  const { page } = await openOptimize(open, { rows: stale, answers: {
    tweak_list: { sequence: [{ value: stale }, { value: fresh }] },
    tweak_disable: { value: { applied: false, mode: 'unchanged' } },
    tweak_probe: { value: { applied: false, original_value: {}, current_value: { supported: true } } },
  } });
  await page.click(`${card(REBOOT_ID)} .opt-switch`);
  await waitUntil(page, () => window.__fakeShell.callsOf('tweak_disable').length === 1, null, 'the restore');
  await settled(page);
  const feedback = '已处于原始状态，可能由其他窗口或程序恢复；未重复写入，已重新读取状态。';
  assert.equal(await page.evaluate((selector) => document.querySelector(selector).textContent, `${card(REBOOT_ID)} .opt-feedback`),
    feedback);
  assert.notEqual((await notice(page)).tone, 'error');
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length), 2, 'the list is read again');
  assert.equal(await page.evaluate(() => document.getElementById('optimization-reboot-count').textContent), '0');
  assert.equal(await page.evaluate(() => window.OptimizationItems.opt.blocked), '');
  assert.equal(await page.isDisabled(`${card(REBOOT_ID)} [data-opt-toggle]`), false);
});

// "恢复与停止": the six stop and restore requests, their confirmation, and the
// tweak restore list with its invalid records.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { frameAnswers, signedOut } from './account_fixture.mjs';

const test = globalThis.e2eTest;
const CONFIRM = '确认恢复所选记录的原值？外部修改或回读失败时将保留错误与恢复记录。';
const records = [
  { id: 'snap-1', tweak_id: 'game_mode', kind: 'PreApply', timestamp: 1772348400, valid: true },
  { id: 'snap-2', tweak_id: 'hpet', kind: 'PreDefaultReset', timestamp: 1772348460, valid: false },
  // Older than the present setting, which changed outside the tool since.
  { id: 'snap-3', tweak_id: 'pointer_accel_off', kind: 'ApplyOriginal', timestamp: 1772348520, valid: true, stale: true },
];

const openRecovery = async (open, answers) => {
  const session = await open.fake({ script: { answers: { ...frameAnswers, account: { value: signedOut() }, ...answers } } });
  const { page } = session;
  await waitUntil(page, () => window.accountAccess.isReady(), null, 'the account reading');
  await page.click('#account-open');
  await page.click('#account-recovery-open');
  await page.waitForSelector('#account-recovery-dialog[open]');
  await waitUntil(page, () => !document.getElementById('account-recovery-refresh').disabled, null, 'the first listing');
  return session;
};
const settled = (page) => waitUntil(page, () => !document.getElementById('account-recovery-refresh').disabled &&
  document.getElementById('account-recovery-message').textContent !== '正在处理…', null, 'the action to end');
const clickAction = (page, label) => page.locator('#account-recovery-dialog .account-recovery-actions button', { hasText: label }).click();
const actionCalls = (page) => page.evaluate(() => window.__fakeShell.calls
  .filter((c) => ['power_plan', 'live_player_launch', 'runtime_sidecar_stop', 'game_vav_validation_abort'].includes(c.command)));

test('recovery: six requests, three behind a confirmation that may be declined', async ({ open }) => {
  const { page } = await openRecovery(open, {
    tweak_snapshots: { value: [] },
    power_plan: { value: { phase: 'restored', message: '已恢复原电源方案。' } },
    live_player_launch: { error: 'Error: 组件未运行' },
    runtime_sidecar_stop: { value: null },
    game_vav_validation_abort: { value: { message: '' } },
  });
  assert.equal(await page.textContent('#account-recovery-message'), '没有系统优化恢复记录。');
  const cases = [
    { label: '取消电源校准', confirm: false, call: { command: 'power_plan', args: { request: { action: 'cancel_calibration' } } }, message: '已恢复原电源方案。' },
    { label: '恢复原电源方案', confirm: true, call: { command: 'power_plan', args: { request: { action: 'restore' } } }, message: '已恢复原电源方案。' },
    { label: '恢复未完成的方案事务', confirm: true,
      call: { command: 'power_plan', args: { request: { action: 'manage_profiles', profile: { operation: 'recover' } } } }, message: '已恢复原电源方案。' },
    { label: '关闭直播组件', confirm: false, call: { command: 'live_player_launch', args: { request: { action: 'close' } } }, message: '操作未完成：组件未运行' },
    { label: '停止诊断侧车', confirm: false, call: { command: 'runtime_sidecar_stop', args: {} }, message: '操作完成。' },
    { label: '停止历史 Vav 验证', confirm: false, call: { command: 'game_vav_validation_abort', args: {} }, message: '操作完成。' },
  ];
  for (const c of cases) {
    const asked = [];
    const before = (await actionCalls(page)).length;
    if (c.confirm) {
      page.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
      await clickAction(page, c.label);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
      assert.deepEqual(asked, [CONFIRM], c.label);
      assert.equal((await actionCalls(page)).length, before, `${c.label}: declined sends nothing`);
      page.once('dialog', (d) => d.accept());
    }
    await clickAction(page, c.label);
    await settled(page);
    const calls = await actionCalls(page);
    assert.equal(calls.length, before + 1, c.label);
    assert.deepEqual(calls.at(-1), c.call, c.label);
    assert.equal(await page.textContent('#account-recovery-message'), c.message, c.label);
  }
});

test('recovery: the restore list, an invalid record not restorable, a revert refreshing it', async ({ open }) => {
  const { page } = await openRecovery(open, {
    tweak_snapshots: { sequence: [{ value: records }, { value: records.slice(1) }, { error: 'Error: 快照目录不可读' }] },
    tweak_revert: { value: { message: '已恢复 game_mode 的原值。' } },
  });
  const options = await page.$$eval('#account-recovery-snapshot option', (os) => os.map((o) => ({ v: o.value, t: o.textContent, off: o.disabled })));
  assert.equal(options.length, 4);
  assert.deepEqual(options[0], { v: '', t: '选择恢复记录', off: false });
  assert.match(options[1].t, /^game_mode · 应用前 · \S.+$/);
  assert.ok(!options[1].t.endsWith(' · 无效'));
  assert.match(options[2].t, /^hpet · 重置前 · .+ · 无效$/);
  assert.equal(options[2].off, true);
  assert.match(options[3].t, /^pointer_accel_off · 应用前 · .+ · 早于当前设置（已在工具外更改），不可恢复$/);
  assert.equal(options[3].off, true);
  assert.equal(await page.textContent('#account-recovery-message'), '恢复记录已读取。');
  const revert = () => page.evaluate(() => document.getElementById('account-recovery-revert').disabled);
  assert.equal(await revert(), true);
  // A record picked by script still cannot be restored when it is invalid or stale.
  for (const id of ['snap-2', 'snap-3']) {
    await page.evaluate((id) => {
      const list = document.getElementById('account-recovery-snapshot');
      list.value = id;
      list.dispatchEvent(new Event('change'));
    }, id);
    assert.equal(await revert(), true, id);
  }
  await page.selectOption('#account-recovery-snapshot', 'snap-1');
  assert.equal(await revert(), false);
  page.once('dialog', (d) => d.accept());
  await page.click('#account-recovery-revert');
  await waitUntil(page, () => document.getElementById('account-recovery-message').textContent === '恢复记录已读取。' &&
    window.__fakeShell.callsOf('tweak_snapshots').length === 2, null, 'the list after the revert');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('tweak_revert').map((c) => c.args)), [{ snapshotId: 'snap-1' }]);
  assert.equal(await page.$$eval('#account-recovery-snapshot option', (os) => os.length), 3);
  await page.click('#account-recovery-refresh');
  await waitUntil(page, () => document.getElementById('account-recovery-message').textContent.startsWith('恢复记录读取失败'), null, 'the failed listing');
  assert.equal(await page.textContent('#account-recovery-message'), '恢复记录读取失败：快照目录不可读');
  assert.equal(await page.$$eval('#account-recovery-snapshot option', (os) => os.length), 0);
  await page.click('#account-recovery-close');
  assert.equal(await page.evaluate(() => document.getElementById('account-recovery-dialog').open), false);
});

// The hardware recovery banner over the recovery status, restores and refreshes.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';

const test = globalThis.e2eTest;
const KEPT = '存在历史硬件应用记录，尚未回读当前硬件；可按需恢复原值。';
const FAILED = '历史恢复未完成，请保留日志并检查；不会开始新的硬件测试。';
const base = { startup_recovery_status: { value: 1 }, resident_status: { value: {} } };

const banner = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    shown: !el('hardware-recovery').hidden,
    pl1: el('hardware-recovery-pl1').hidden ? 'hidden' : el('hardware-recovery-pl1').disabled ? 'disabled' : 'enabled',
    pl2: el('hardware-recovery-pl2').hidden ? 'hidden' : el('hardware-recovery-pl2').disabled ? 'disabled' : 'enabled',
    message: el('hardware-recovery-message').textContent,
  };
});

test('hardware recovery: the banner follows the recovery status table', async ({ open }) => {
  const cases = [
    { status: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 }, want: { shown: false, pl1: 'hidden', pl2: 'hidden' } },
    { status: { pl1_recorded: true, pl2_recorded: false, startup_status: 1 }, want: { shown: true, pl1: 'enabled', pl2: 'hidden', message: KEPT } },
    { status: { pl1_recorded: true, pl2_recorded: true, startup_status: 1 }, want: { shown: true, pl1: 'enabled', pl2: 'enabled', message: KEPT } },
    { status: { pl1_recorded: false, pl2_recorded: false, startup_status: 2 }, want: { shown: true, pl1: 'hidden', pl2: 'hidden', message: FAILED } },
    { status: { pl1_recorded: true, pl2_recorded: true, startup_status: 2 }, want: { shown: true, pl1: 'disabled', pl2: 'disabled', message: FAILED } },
    { status: { pl1_recorded: false, pl2_recorded: true, startup_status: 0 }, want: { shown: true, pl1: 'hidden', pl2: 'disabled', message: KEPT } },
  ];
  for (const c of cases) {
    const session = await open.fake({ script: { answers: { ...base, hardware_tuning_recovery_status: { value: c.status } } } });
    await waitUntil(session.page, () => window.__fakeShell.callsOf('hardware_tuning_recovery_status').length >= 1 &&
      !document.getElementById('hardware-recovery-refresh').disabled, null, 'the first reading');
    const seen = await banner(session.page);
    if (!('message' in c.want)) delete seen.message;
    assert.deepEqual(seen, c.want, JSON.stringify(c.status));
    await session.close();
  }
});

test('hardware recovery: re-read every second while the start-up recovery runs', async ({ open }) => {
  const running = { value: { pl1_recorded: true, pl2_recorded: false, startup_status: 0 } };
  const passed = { value: { pl1_recorded: true, pl2_recorded: false, startup_status: 1 } };
  const { page } = await open.fake({
    clock: true,
    script: { answers: { ...base, hardware_tuning_recovery_status: { sequence: [running, running, passed] } } },
  });
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('hardware_tuning_recovery_status').length);
  await page.clock.runFor(10);
  assert.equal(await reads(), 1);
  assert.equal((await banner(page)).pl1, 'disabled');
  await page.clock.runFor(995);
  assert.equal(await reads(), 2);
  await page.clock.runFor(1000);
  assert.equal(await reads(), 3);
  assert.equal((await banner(page)).pl1, 'enabled');
  await page.clock.runFor(5000);
  assert.equal(await reads(), 3, 'no re-read once the recovery ended');
});

test('hardware recovery: restore, re-read and toast; failures keep the buttons off until a refresh', async ({ open }) => {
  const both = { value: { pl1_recorded: true, pl2_recorded: true, startup_status: 1 } };
  const pl2Only = { value: { pl1_recorded: false, pl2_recorded: true, startup_status: 1 } };
  const { page } = await open.fake({
    script: {
      answers: {
        ...base,
        hardware_tuning_recovery_status: { sequence: [both, pl2Only] },
        hardware_tuning_sensor_backend_action: { sequence: [{ value: '已恢复原 PL1' }, { error: '当前值既不是应用值也不是原值' }] },
      },
    },
  });
  await page.waitForFunction(() => !document.getElementById('hardware-recovery-pl1').disabled);
  // Two quick clicks start one restore.
  await page.evaluate(() => {
    document.getElementById('hardware-recovery-pl1').click();
    document.getElementById('hardware-recovery-pl1').click();
  });
  await waitUntil(page, () => document.querySelector('.toast')?.textContent === '已恢复原 PL1', null, 'the answer toast');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('hardware_tuning_sensor_backend_action')
    .map((c) => c.args)), [{ action: 'restore_intel_power_limit' }]);
  assert.deepEqual(await banner(page), { shown: true, pl1: 'hidden', pl2: 'enabled', message: KEPT });

  await page.click('#hardware-recovery-pl2');
  await waitUntil(page, () => document.getElementById('hardware-recovery-message').textContent.startsWith('恢复未完成'),
    null, 'the failure message');
  assert.equal(await text(page, '#hardware-recovery-message'), '恢复未完成：当前值既不是应用值也不是原值；请刷新状态后检查。');
  assert.equal((await banner(page)).pl2, 'disabled');
  assert.equal(await page.isDisabled('#hardware-recovery-refresh'), false);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('hardware_tuning_sensor_backend_action')
    .map((c) => c.args.action)), ['restore_intel_power_limit', 'restore_intel_pl2']);

  await page.evaluate(() => window.__fakeShell.answer('hardware_tuning_recovery_status', { error: '读取失败' }));
  await page.click('#hardware-recovery-refresh');
  await waitUntil(page, () => document.getElementById('hardware-recovery-message').textContent === '恢复状态读取失败：读取失败',
    null, 'the reading failure');
  await page.evaluate(() => window.__fakeShell.answer('hardware_tuning_recovery_status', { value: { pl1_recorded: false, pl2_recorded: true, startup_status: 1 } }));
  await page.click('#hardware-recovery-refresh');
  await waitUntil(page, () => !document.getElementById('hardware-recovery-pl2').disabled, null, 'enabled after a refresh');
});

test('hardware recovery: the last restore leaves the banner in place under the pointer; a failure looks like one', async ({ open }) => {
  const pl1 = { value: { pl1_recorded: true, pl2_recorded: false, startup_status: 1 } };
  const none = { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } };
  const { page } = await open.fake({
    script: { answers: { ...base, hardware_tuning_recovery_status: { sequence: [pl1, none, pl1] },
      hardware_tuning_sensor_backend_action: { sequence: [{ value: '已恢复原 PL1' }, { error: '当前值既不是应用值也不是原值' }] } } },
  });
  await page.waitForFunction(() => !document.getElementById('hardware-recovery-pl1').disabled);
  const look = () => page.evaluate(() => {
    const section = document.getElementById('hardware-recovery');
    const r = section.getBoundingClientRect();
    return { shown: !section.hidden, state: section.dataset.state, top: r.top, height: r.height, background: getComputedStyle(section).backgroundColor };
  });
  const info = await look();
  assert.equal(info.state, 'info');
  const button = await page.locator('#hardware-recovery-pl1').boundingBox();
  const point = { x: button.x + button.width / 2, y: button.y + button.height / 2 };
  await page.mouse.click(point.x, point.y);
  await waitUntil(page, () => document.querySelector('.toast')?.textContent === '已恢复原 PL1', null, 'the answer toast');
  const done = await look();
  assert.deepEqual([done.shown, done.state, done.top, done.height], [true, 'done', info.top, info.height], 'no jump under the pointer');
  assert.equal(await text(page, '#hardware-recovery-message'), '已恢复原 PL1');
  assert.equal(await page.evaluate(({ x, y }) => document.getElementById('hardware-recovery').contains(document.elementFromPoint(x, y)), point), true,
    'the pointer is still on the banner, not on what lies below it');
  await page.mouse.move(point.x, point.y + 300);
  await waitUntil(page, () => document.getElementById('hardware-recovery').hidden, null, 'hidden once the pointer left');

  // A record again, and its restore refused: red, not the notice's colour.
  await page.locator('#hardware-recovery-refresh').dispatchEvent('click');
  await waitUntil(page, () => !document.getElementById('hardware-recovery-pl1').hidden, null, 'the record again');
  await page.click('#hardware-recovery-pl1');
  await waitUntil(page, () => document.getElementById('hardware-recovery').dataset.state === 'error', null, 'the failure state');
  const failed = await look();
  assert.notEqual(failed.background, info.background, 'a failure does not look like the notice');
  assert.equal(await text(page, '#hardware-recovery-message'), '恢复未完成：当前值既不是应用值也不是原值；请刷新状态后检查。');
});

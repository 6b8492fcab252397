// The hardware recovery banner on the real executable: the back end's recovery status
// over the records and journals an earlier version left on the simulated machine, and
// the restore of an applied PL1 limit down to the register.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { runChild } from './child_run.mjs';
import { waitUntil } from './expect.mjs';
import { machineControl } from './harness.mjs';
import { recordToasts } from './monitor_fixture.mjs';
import { openRealApp } from './real_app.mjs';

const test = globalThis.e2eTest;
const FAILED = '历史恢复未完成，请保留日志并检查；不会开始新的硬件测试。';
const KEPT = '存在历史硬件应用记录，尚未回读当前硬件；可按需恢复原值。';

// The hardware-tuning folder of the machine's (only) user.
const tuningFolder = (root) => join(root, 'Users', 'Player', 'AppData', 'Roaming', 'Brumel', 'hardware-tuning');
const place = (root, name, text) => {
  mkdirSync(tuningFolder(root), { recursive: true });
  writeFileSync(join(tuningFolder(root), name), text);
};

const banner = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  const state = (b) => (b.hidden ? 'hidden' : b.disabled ? 'disabled' : 'enabled');
  return {
    shown: !el('hardware-recovery').hidden,
    pl1: state(el('hardware-recovery-pl1')),
    pl2: state(el('hardware-recovery-pl2')),
    message: el('hardware-recovery-message').textContent,
  };
});

const recoveryPassed = (page) => waitUntil(page, async () =>
  (await window.__KOVA_SHELL__.invoke('hardware_tuning_recovery_status', {})).startup_status === 1,
null, 'the start-up recovery passes', 20000);

// As the earlier version wrote it; the raw register values lie beyond a JavaScript number.
const ACTIVE_PL1 = `{
  "schema_version": 1,
  "active": true,
  "candidate_watts": 95.0,
  "original_watts": 125.0,
  "applied_watts": 95.0,
  "original_raw": 62918350323156968,
  "applied_raw": 62918350323156728,
  "applied_at_unix_ms": 1767225600000,
  "source_measured_at_unix_ms": 1767225500000,
  "state": "active",
  "detail": "已应用候选 PL1；重启前保持，用户可随时恢复"
}`;

test('hardware recovery app: hidden with nothing recorded; an active PL1 record shows its restore after a refresh', async ({ open, startKova }) => {
  const { app, page, refusals } = await openRealApp(open, startKova);
  await recoveryPassed(page);
  await waitUntil(page, () => !document.getElementById('hardware-recovery-refresh').disabled, null, 'the banner has read');
  assert.deepEqual(await banner(page), { shown: false, pl1: 'hidden', pl2: 'hidden', message: KEPT });

  place(app.root, 'intel-pl1-applied.json', ACTIVE_PL1);
  // The banner is hidden while nothing is recorded, so its refresh is pressed from the page.
  const reread = page.waitForResponse((r) => r.url().endsWith('/__bridge/invoke/hardware_tuning_recovery_status'));
  await page.locator('#hardware-recovery-refresh').dispatchEvent('click');
  assert.deepEqual(await (await reread).json(), { pl1_recorded: true, pl2_recorded: false, startup_status: 1 });
  await waitUntil(page, () => !document.getElementById('hardware-recovery').hidden, null, 'the banner shows');
  assert.deepEqual(await banner(page), { shown: true, pl1: 'enabled', pl2: 'hidden', message: KEPT });
  assert.equal(await page.locator('#hardware-recovery-pl1').textContent(), '恢复原 PL1');
  assert.deepEqual(refusals.filter(([name]) => name === 'hardware_tuning_recovery_status'), []);
}, { needsKova: true });

test('hardware recovery app: a legacy ratio journal left before the start shows the failed recovery', async ({ open, startKova }) => {
  const { page, refusals } = await openRealApp(open, startKova, {
    prepare: (root) => place(root, 'intel-ring-ratio-probe.json', '{"schema":1}'),
  });
  await waitUntil(page, (text) => document.getElementById('hardware-recovery-message').textContent === text, FAILED,
    'the failure text', 20000);
  assert.deepEqual(await banner(page), { shown: true, pl1: 'hidden', pl2: 'hidden', message: FAILED });
  assert.deepEqual(refusals.filter(([name]) => name === 'hardware_tuning_recovery_status'), []);
}, { needsKova: true });

// The default PC's package power limit register (PL1 125 W) and the same with PL1 at
// 95 W, both within a JavaScript number.
const ORIGINAL_RAW = 430905493390312;
const APPLIED_RAW = 430905493390072;
const APPLIED_PL1 = ACTIVE_PL1.replace('62918350323156968', String(ORIGINAL_RAW)).replace('62918350323156728', String(APPLIED_RAW));

// Register 0x610 as another program on the machine reads it: the hardware stand-in
// built beside the executable, started as its own process.
const readPowerLimit = (kova, root) => {
  const script = join(root, 'read-0x610.json');
  const out = join(root, 'read-0x610-out.json');
  writeFileSync(script, '[{"msr":[{"read":1552}]}]');
  runChild(join(dirname(kova), 'kova-hardware-drive'), [script, out],
    { env: { ...process.env, KOVA_SIM_ROOT: root, ASAN_OPTIONS: 'detect_leaks=0' } });
  const [step] = JSON.parse(readFileSync(out, 'utf8'));
  assert.equal(step.error, null);
  return step.values[0];
};

test('hardware recovery app: the banner restores an applied PL1, says so and hides; the register holds the original', async ({ open, startKova, kova }) => {
  const { app, page, refusals } = await openRealApp(open, startKova, {
    prepare: (root) => place(root, 'intel-pl1-applied.json', APPLIED_PL1),
  });
  await recoveryPassed(page);
  await machineControl(app.url)({ op: 'pawnio', msr: { index: 1552, value: APPLIED_RAW } });
  assert.equal(readPowerLimit(kova, app.root), APPLIED_RAW);
  await page.evaluate(recordToasts);
  // The banner re-reads each second until it sees the passed recovery.
  await waitUntil(page, () => !document.getElementById('hardware-recovery-pl1').hidden &&
    !document.getElementById('hardware-recovery-pl1').disabled, null, 'the PL1 restore is offered', 20000);
  assert.deepEqual(await banner(page), { shown: true, pl1: 'enabled', pl2: 'hidden', message: KEPT });

  const restored = page.waitForResponse((r) => r.url().endsWith('/__bridge/invoke/hardware_tuning_sensor_backend_action'));
  await page.click('#hardware-recovery-pl1');
  assert.equal(await (await restored).json(), 'Intel PL1 已恢复原值 125.00 W');
  await waitUntil(page, (t) => window.__toasts.some(([, text]) => text === t), 'Intel PL1 已恢复原值 125.00 W',
    'the restore toast');
  // The pointer still rests on the banner: it keeps its place with the result until the pointer leaves.
  assert.deepEqual(await page.evaluate(() => [document.getElementById('hardware-recovery').hidden,
    document.getElementById('hardware-recovery').dataset.state, document.getElementById('hardware-recovery-message').textContent]),
  [false, 'done', 'Intel PL1 已恢复原值 125.00 W']);
  await page.mouse.move(720, 860);
  await waitUntil(page, () => document.getElementById('hardware-recovery').hidden, null, 'the banner hides');
  assert.equal(readPowerLimit(kova, app.root), ORIGINAL_RAW);
  assert.deepEqual(refusals, []);
}, { needsKova: true });

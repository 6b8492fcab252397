// A CPU calibration an earlier page started: the policy dialog opened while it
// measures keeps its actions disabled, shows the progress the status and the events
// report, and then how the run ended; a dialog closed meanwhile stops looking.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import { openGames, cpuTopology, quality, profile, runtimePolicy, toasts } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const ACTIONS = ['btn-cpu-calibrate', 'btn-policy-save', 'btn-isolation-calibrate'];
const run = (over = {}) => ({ running: false, progress: null, finished_runs: 0, last_error: null, ...over });
const statusWith = (calibration) => ({ profile: null, topology_fingerprint: 'fp-1', topology_only_candidates: [], history: null,
  calibration_available: !calibration.running, calibration });
const measuring = { phase: 'measuring', completed: 1, total: 4, cpu_set_id: 257, message: '正在测试 CPU Set 257 的吞吐与唤醒抖动' };
const statusLooks = (page) => page.evaluate(() => window.__fakeShell.callsOf('cpu_intelligence').length);
const disabled = (page) => page.evaluate((ids) => ids.map((id) => document.getElementById(id).disabled), ACTIONS);
const openDialog = async (page) => {
  await page.evaluate(() => window.openGamePolicy(window.gameLibraryCache[0]));
  await waitUntil(page, () => window.GamePolicy.loaded() && window.GamePolicy.intelligence(), null, 'the dialog');
};

test('games: a dialog opened during a calibration follows it to its failure; a closed one stops looking', async ({ open }) => {
  const { page } = await openGames(open, { clock: true, answers: {
    cpu_topology: { value: cpuTopology(4) },
    cpu_intelligence: { value: statusWith(run({ running: true, progress: measuring })) },
  } });
  await openDialog(page);
  assert.equal(await text(page, '#cpu-selection-status'), '正在测试 CPU Set 257 的吞吐与唤醒抖动（1 / 4）');
  assert.deepEqual(await disabled(page), [true, true, true]);
  assert.equal(await page.isHidden('#cpu-calibration-progress'), false);
  // The run's events move it on between two looks.
  await page.evaluate(() => window.__fakeShell.push('cpu-calibration-progress',
    { phase: 'measuring', completed: 2, total: 4, cpu_set_id: 258, message: '正在测试 CPU Set 258 的吞吐与唤醒抖动' }));
  assert.equal(await text(page, '#cpu-selection-status'), '正在测试 CPU Set 258 的吞吐与唤醒抖动（2 / 4）');
  const answer = (calibration) => page.evaluate((value) => window.__fakeShell.answer('cpu_intelligence', { value }), statusWith(calibration));
  await answer(run({ running: true, progress: { ...measuring, phase: 'measured', completed: 2, message: 'CPU Set 257 测试完成' } }));
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('cpu-selection-status').textContent === 'CPU Set 257 测试完成（2 / 4）', null,
    'the second look');
  await answer(run({ finished_runs: 1, last_error: '可完成校准的逻辑处理器少于 2 个' }));
  const looked = await statusLooks(page);
  await page.clock.runFor(1000);
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the end of the run');
  assert.equal(await text(page, '#cpu-selection-status'), '核心校准失败: 可完成校准的逻辑处理器少于 2 个');
  assert.equal(await text(page, '#policy-isolation-calibration-status'), '核心校准失败：可完成校准的逻辑处理器少于 2 个');
  assert.deepEqual((await toasts(page)).at(-1), ['error', '核心校准失败: 可完成校准的逻辑处理器少于 2 个']);
  assert.deepEqual(await disabled(page), [false, false, false]);
  assert.equal(await page.isHidden('#cpu-calibration-progress'), true);
  await page.clock.runFor(5000);
  assert.equal(await statusLooks(page), looked + 1, 'no look after the end');

  // Reopened while another one runs, then closed: no look after the close.
  await answer(run({ running: true, progress: measuring }));
  await page.click('#game-policy-modal [data-policy-close]');
  await openDialog(page);
  assert.deepEqual(await disabled(page), [true, true, true]);
  await page.click('#game-policy-modal [data-policy-close]');
  const closed = await statusLooks(page);
  await page.clock.runFor(5000);
  assert.equal(await statusLooks(page), closed);
  assert.equal(await page.evaluate(() => window.GamePolicy.calibration.revision), null);
});

test('games: a start refused by a calibration of another page follows that one to its profile; another refusal stays', async ({ open }) => {
  const cores = [256, 257, 258, 259].map((id) => quality(id));
  const fresh = profile(cores, { candidates: [{ id: 'c', label: '主力', cpu_set_ids: [258, 259], background_cpu_set_ids: [256] }],
    recommended_candidate_id: 'c' });
  const cases = [
    ['another calibration runs', '核心校准正在进行，请等待当前校准完成', run({ running: true, progress: measuring }), true],
    ['a game runs', '检测到游戏正在运行，为避免引入卡顿，请退出游戏后再进行核心校准', run({ finished_runs: 1 }), false],
  ];
  for (const [name, refusal, after, follows] of cases) {
    const { page } = await openGames(open, { clock: true, answers: {
      cpu_topology: { value: cpuTopology(4) },
      game_policy_get: { value: runtimePolicy({ core_selection_mode: 'smart' }) },
      cpu_intelligence: { route: 'request', routes: { status: { value: statusWith(run()) }, calibrate: { error: refusal } } },
    } });
    await openDialog(page);
    await waitUntil(page, () => !document.getElementById('btn-cpu-calibrate').disabled, null, 'the dialog ready');
    // What the back end says once the press was refused.
    await page.evaluate(([value, error]) => window.__fakeShell.answer('cpu_intelligence',
      { route: 'request', routes: { status: { value }, calibrate: { error } } }), [statusWith(after), refusal]);
    await page.click('#btn-cpu-calibrate');
    await waitUntil(page, () => window.__fakeShell.callsOf('cpu_intelligence').length >= 2
      && window.__fakeShell.callsOf('cpu_intelligence').at(-1).args.request === 'status', null, `the look after the refusal: ${name}`);
    if (!follows) {
      assert.equal(await text(page, '#cpu-selection-status'), '核心校准失败: ' + refusal, name);
      assert.deepEqual(await disabled(page), [false, false, false], name);
      continue;
    }
    await waitUntil(page, () => document.getElementById('btn-policy-save').disabled, null, `the followed run: ${name}`);
    assert.equal(await text(page, '#cpu-selection-status'), '正在测试 CPU Set 257 的吞吐与唤醒抖动（1 / 4）', name);
    await page.evaluate((value) => window.__fakeShell.answer('cpu_intelligence', { value }),
      { ...statusWith(run({ finished_runs: 1 })), profile: fresh });
    await page.clock.runFor(1000);
    await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, `the end: ${name}`);
    // Its profile shows as that of a calibration of this dialog.
    assert.deepEqual(await page.evaluate(() => window.GamePolicy.selection()), [258, 259], name);
    assert.equal(await text(page, '#cpu-selection-status'), '已自动选择校准推荐的 2 个逻辑处理器；保存策略后应用', name);
    assert.equal(await text(page, '#cpu-intelligence-summary'), '本机核心画像已完成 · 评分不代表游戏收益', name);
  }
});

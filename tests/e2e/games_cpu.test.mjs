// The CPU side of the policy dialog: per-core quality states, the recommended
// selection and its fallbacks, calibration progress routed to the dialog and tab that
// asked, and the isolation cards built from fully profiled cores.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openGames, openPolicy, cpuTopology, quality, profile, runtimePolicy, toasts, sent } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const intelligence = (value) => ({ route: 'request', routes: { status: { value } } });
const statusOf = (p, extra = {}) => ({ profile: p, topology_fingerprint: 'fp-1', topology_only_candidates: [], history: null, ...extra });

test('games: core quality states, their tooltips, and the recommended selection with its fallbacks', async ({ open }) => {
  const { page } = await openGames(open);
  await openPolicy(page);
  const peers = [quality(300, { quality_score: 0.5 }), quality(301, { quality_score: 0.6 }), quality(302, { quality_score: 0.7 })];
  const cases = [
    ['0.85 + 0.80 is under the smart floor', quality(256, { quality_score: 0.85, throughput_score: 0.8 }), [], 'warning'],
    ['0.90 + 0.85 above the lower quartile', quality(256, { quality_score: 0.9, throughput_score: 0.85 }), [], 'stable'],
    ['the lowest quality of its class', quality(256, { quality_score: 0.4 }), [], 'warning'],
    // Attention means strictly below the others' lower quartile; a core alone in its class stays marked.
    ['alone in its class', quality(256, { efficiency_class: 0 }), [], 'warning'],
    ['variation 30 %', quality(256, { throughput_variation_pct: 30 }), [], 'danger'],
    ['anomalies 3 of 12', quality(256, { anomaly_count: 3, sample_count: 12 }), [], 'danger'],
    ['variation 12 %', quality(256, { throughput_variation_pct: 12 }), [], 'warning'],
    ['anomaly ratio 0.10', quality(256, { anomaly_count: 1, sample_count: 10 }), [], 'warning'],
    ['a historical risk', quality(256), [256], 'warning'],
    ['no samples', quality(256, { sample_count: 0 }), [], 'unmeasured'],
    ['not profiled', undefined, [], 'unmeasured'],
  ];
  for (const [name, core, risk, expected] of cases) {
    const measured = core && core.sample_count ? [...peers, core] : peers;
    assert.equal(await page.evaluate(([c, m, r]) => window.cpuQualityState(c, m, r), [core, measured, risk]), expected, name);
  }

  // The grid draws the states; the tooltip of the 0.85 + 0.80 core names the floor.
  const cores = [quality(256, { quality_score: 0.85, throughput_score: 0.8 }), quality(257, { quality_score: 0.99 }),
    quality(258, { quality_score: 0.98 }), quality(259, { sample_count: 0 })];
  await page.evaluate(([p]) => { window.GamePolicy.setIntelligence(p); window.renderCpuPlanner(); }, [statusOf(profile(cores))]);
  const cells = await page.$$eval('#cpu-topology-list .cpu-cell', (c) => c.map((cell) => [cell.className,
    cell.querySelector('.cpu-quality').textContent]));
  assert.deepEqual(cells.slice(0, 5), [['cpu-cell quality-warning', '质量 85.0吞吐 80.0'], ['cpu-cell quality-stable', '质量 99.0吞吐 95.0'],
    ['cpu-cell quality-stable', '质量 98.0吞吐 95.0'], ['cpu-cell quality-unmeasured', '未完成实测'], ['cpu-cell quality-unmeasured', '待校准']]);
  // A calibration whose cores all tie flags none of them.
  const tied = [256, 257, 258, 259].map((id) => quality(id, { quality_score: 1, throughput_score: 1 }));
  await page.evaluate(([p]) => { window.GamePolicy.setIntelligence(p); window.renderCpuPlanner(); }, [statusOf(profile(tied))]);
  assert.deepEqual(await page.$$eval('#cpu-topology-list .cpu-cell', (c) => c.slice(0, 4).map((cell) => cell.className)),
    Array(4).fill('cpu-cell quality-stable'));
  await page.evaluate(([p]) => { window.GamePolicy.setIntelligence(p); window.renderCpuPlanner(); }, [statusOf(profile(cores))]);
  assert.equal(await page.getAttribute('#cpu-topology-list .cpu-cell:first-child', 'data-tip'),
    '质量 85.0，吞吐 80.0，合计 165.0（低于智能推荐门槛 170），轮内波动 2.0%，重复轮间波动 1.0%，唤醒 p99 90 μs，唤醒异常 0/24');

  // Recommended selection: the named candidate when it has two or more ids; else the
  // fastest class; else everything but the last processor. None of them touches every
  // physical core: the one the profile scores lowest (the last of equals, an unmeasured
  // one before any measured) stays with the system.
  const recommend = (status, topology) => page.evaluate(async ([s, t]) => {
    window.__fakeShell.answer('cpu_topology', { value: t });
    await window.loadCpuPlanner();
    window.GamePolicy.setIntelligence(s);
    return window.recommendedCpuIds();
  }, [status, topology]);
  const two = [{ id: 'a', label: 'A', cpu_set_ids: [256, 257, 258], background_cpu_set_ids: [] },
    { id: 'b', label: 'B', cpu_set_ids: [258, 259], background_cpu_set_ids: [] }];
  const single = [{ id: 'a', label: 'A', cpu_set_ids: [257], background_cpu_set_ids: [] }];
  assert.deepEqual(await recommend(statusOf(profile(cores, { candidates: two, recommended_candidate_id: 'b' })), cpuTopology(8)), [258, 259]);
  assert.deepEqual(await recommend(statusOf(null, { topology_only_candidates: two }), cpuTopology(8)), [256, 257, 258]);
  assert.deepEqual(await recommend(statusOf(profile(cores, { candidates: single })), cpuTopology(6, { fast: 3 })), [256, 257, 258]);
  assert.deepEqual(await recommend(statusOf(null), cpuTopology(4, { fast: 1 })), [256, 257]);
  const all = [{ id: 'all', label: 'All', cpu_set_ids: [256, 257, 258, 259, 260, 261, 262, 263], background_cpu_set_ids: [] }];
  const slowerCore1 = [256, 257, 258, 259, 260, 261, 262, 263].map((id) => quality(id, id === 258 ? { quality_score: 0.9 } : {}));
  assert.deepEqual(await recommend(statusOf(profile(slowerCore1, { candidates: all, recommended_candidate_id: 'all' })), cpuTopology(8)),
    [256, 257, 260, 261, 262, 263]);
  assert.deepEqual(await recommend(statusOf(profile(cores, { candidates: all, recommended_candidate_id: 'all' })), cpuTopology(8)),
    [256, 257, 258, 259, 260, 261]);
  assert.deepEqual(await recommend(statusOf(null), cpuTopology(8)), [256, 257, 258, 259, 260, 261]);
});

test('games: a smart policy takes the recommendation on open; calibration progress reaches only its own dialog and tab', async ({ open }) => {
  const cores = [256, 257, 258, 259].map((id) => quality(id));
  const fresh = profile(cores, { candidates: [{ id: 'c', label: '主力', cpu_set_ids: [258, 259], background_cpu_set_ids: [256] }],
    recommended_candidate_id: 'c' });
  const { page } = await openGames(open, { answers: {
    cpu_topology: { value: cpuTopology(4) },
    game_policy_get: { value: runtimePolicy({ core_selection_mode: 'smart', cpu_set_ids: [256] }) },
    cpu_intelligence: { route: 'request', routes: { status: { sequence: [
      { value: statusOf(null, { topology_only_candidates: [{ id: 't', cpu_set_ids: [256, 257] }] }) },
      { value: statusOf(null) }, { value: statusOf(null) }] }, calibrate: { held: true } } },
  } });
  await openPolicy(page);
  assert.deepEqual(await page.evaluate(() => window.GamePolicy.selection()), [256, 257]);
  assert.equal(await text(page, '#cpu-selection-status'), '拓扑候选 2 个逻辑处理器 · 待本机验证');

  const progress = (payload) => page.evaluate((p) => window.__fakeShell.push('cpu-calibration-progress', p), payload);
  const bars = () => page.evaluate(() => ['cpu-calibration-progress', 'policy-isolation-calibration-progress'].map((id) => {
    const bar = document.getElementById(id);
    return bar.hidden ? null : [bar.value, bar.max];
  }));
  await progress({ phase: 'measuring', completed: 1, total: 4, message: '正在测试 CPU 1' });
  assert.equal(await text(page, '#cpu-selection-status'), '拓扑候选 2 个逻辑处理器 · 待本机验证', 'no calibration runs');

  await page.click('#btn-cpu-calibrate');
  assert.deepEqual(await page.evaluate(() => ['btn-cpu-calibrate', 'btn-policy-save', 'btn-isolation-calibrate']
    .map((id) => document.getElementById(id).disabled)), [true, true, true]);
  await progress({ phase: 'starting', completed: 0, total: 4, message: '准备中' });
  assert.equal(await text(page, '#cpu-selection-status'), '准备中');
  await progress({ phase: 'measuring', completed: 2, total: 4, message: '正在测试 CPU 2' });
  assert.equal(await text(page, '#cpu-selection-status'), '正在测试 CPU 2（2 / 4）');
  assert.equal(await text(page, '#policy-isolation-calibration-status'), '正在测试 CPU 2');
  assert.deepEqual(await bars(), [[2, 4], [2, 4]]);

  // The calibration answers: smart mode takes the new profile's candidate.
  await page.evaluate((p) => window.__fakeShell.release('cpu_intelligence', { value: p }), fresh);
  await waitUntil(page, () => !document.getElementById('btn-cpu-calibrate').disabled, null, 'the calibration end');
  assert.deepEqual(await page.evaluate(() => window.GamePolicy.selection()), [258, 259]);
  assert.equal(await text(page, '#cpu-selection-status'), '已自动选择校准推荐的 2 个逻辑处理器；保存策略后应用');
  assert.equal(await page.getAttribute('#policy-tab-isolation', 'aria-selected'), 'true');
  assert.deepEqual((await toasts(page)).at(-1), ['success', '核心测试完成；主力核心已显示在“核心隔离”页，保存策略后才会应用']);
  assert.equal(await text(page, '#cpu-intelligence-summary'), '本机核心画像已完成 · 评分不代表游戏收益');
  assert.deepEqual(await bars(), [null, null]);

  // A calibration that outlives its dialog: the next dialog ignores its progress and
  // keeps its buttons disabled until it ends.
  await page.click('#policy-tab-planning');
  await page.click('#btn-cpu-calibrate');
  await page.click('#game-policy-modal [data-policy-close]');
  await page.evaluate(() => window.openGamePolicy(window.gameLibraryCache[0]));
  await waitUntil(page, () => window.GamePolicy.loaded() && window.GamePolicy.intelligence(), null, 'the reopened dialog');
  const before = await text(page, '#cpu-selection-status');
  await progress({ phase: 'measuring', completed: 3, total: 4, message: '正在测试 CPU 3' });
  assert.equal(await text(page, '#cpu-selection-status'), before);
  assert.equal(await page.isDisabled('#btn-policy-save'), true);
  await page.evaluate((p) => window.__fakeShell.release('cpu_intelligence', { value: p }), fresh);
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the buttons back');
  assert.equal(await text(page, '#cpu-selection-status'), before);
  assert.deepEqual(await bars(), [null, null]);
});

test('games: isolation cards only for fully profiled cores; an isolation calibration keeps the planning selection', async ({ open }) => {
  // Core 0 (256, 257) fully profiled, core 1 (258, 259) only half, core 2 (260) single-threaded.
  const topology = cpuTopology(5, { perCore: 2 });
  topology.cpu_sets[4].core_index = 2;
  const cores = [quality(256), quality(257, { quality_score: 0.85 }), quality(258), quality(260)];
  const { page } = await openGames(open, { answers: {
    cpu_topology: { value: topology },
    core_isolation_recommend: { sequence: [{ value: [256, 257] }, { value: [260] }] },
    cpu_intelligence: { route: 'request', routes: { status: { value: statusOf(profile(cores)) }, calibrate: { value: profile(cores) } } },
  } });
  await openPolicy(page);
  await page.click('#policy-tab-isolation');
  assert.equal(await page.getAttribute('#policy-tab-isolation', 'aria-selected'), 'true');
  const cards = () => page.$$eval('#policy-isolation-result .isolation-core-card', (c) => c.map((card) => [card.className,
    card.querySelector('input').dataset.isolationIds, card.querySelector('input').getAttribute('aria-label'), card.textContent]));
  assert.deepEqual(await cards(), [
    ['isolation-core-card selected recommended', '256,257', '选择物理核心 0', '物理核心 0推荐CPU 0、1SMT 双线程质量 90.0 · 吞吐 95.0已选择'],
    ['isolation-core-card', '260', '选择物理核心 2', '物理核心 2CPU 4单线程物理核心质量 95.0 · 吞吐 95.0未选择'],
  ]);
  assert.equal(await text(page, '#policy-isolation-result .isolation-primary'), '自动推荐：物理核心 0（CPU 0、1）');
  assert.equal(await page.evaluate(() => window.isolationCoreLabels([257, 260, 256, 999])), '物理核心 0（CPU 0、1）、物理核心 2（CPU 4）、CPU Set 999');

  // A card ticked by hand is a manual choice.
  await page.click('#policy-isolation-result .isolation-core-card:nth-child(2)');
  assert.equal(await text(page, '#policy-isolation-result .isolation-primary'), '手动选择：物理核心 0（CPU 0、1）、物理核心 2（CPU 4）');

  // The isolation calibration replaces the isolation choice, not the planning one.
  const planning = await page.evaluate(() => window.GamePolicy.selection());
  await page.click('#btn-isolation-calibrate');
  await waitUntil(page, () => !document.getElementById('btn-isolation-calibrate').disabled, null, 'the calibration end');
  assert.deepEqual((await toasts(page)).at(-1), ['success', '核心隔离测试完成；未修改 CPU 核心规划选择']);
  assert.equal(await text(page, '#policy-isolation-calibration-status'), '核心测试完成，结果已显示在核心隔离页；保存策略后应用。');
  assert.equal(await text(page, '#policy-isolation-result .isolation-primary'), '自动推荐：物理核心 2（CPU 4）');
  assert.deepEqual(await page.evaluate(() => window.GamePolicy.selection()), planning);
  assert.deepEqual((await sent(page, 'core_isolation_recommend')).at(-1), { physicalCores: 2 });
});

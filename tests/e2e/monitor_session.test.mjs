// The monitor page's live view of the resident status: the sidebar line, the footer,
// the policy groups of the running games, the session log and the counters; what is
// redrawn and what is left in place.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { HOSTILE, READY, game, background, status, topology, push, policyGroups, logRows } from './monitor_fixture.mjs';

const test = globalThis.e2eTest;

const LABELS = ['CPU 核心规划', '核心隔离', 'CPU 调度优先级（进程）', 'I/O 优先级', 'GPU 调度优先级', '线程优先级', '线程并行度',
  '游戏内存优先级', '后台核心隔离'];

const views = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id)?.textContent;
  return {
    sidebar: t('resident-status'), state: t('runtime-session-state'), detail: t('runtime-session-detail'),
    monitor: t('runtime-monitor-state'), interval: t('runtime-scan-interval'), title: t('runtime-policy-title'),
    badge: t('runtime-session-badge'),
  };
});

test('monitor: idle views, one game and two, and an unchanged structure keeps its nodes', async ({ open, out }) => {
  const session = await open.fake({ script: { answers: { ...READY, resident_status: { pending: true } } } });
  const { page } = session;
  await waitUntil(page, () => typeof window.renderRuntimeSession === 'function' && window.__fakeShell.listeners('resident-status') === 1,
    null, 'the subscription');
  // No status yet: the markup's own texts.
  assert.deepEqual(await views(page), { sidebar: '等待常驻监测', state: '等待游戏进程', detail: '独立策略已就绪 · 发现周期 2 秒',
    monitor: '监测引擎启动中', interval: '2 秒', title: '等待会话策略', badge: '等待游戏' });
  assert.equal(await page.evaluate(() => window.lastResidentStatus), null);
  assert.deepEqual(await page.evaluate(() => window.getCurrentRunningGames()), []);

  await push(page, { monitoring: false });
  assert.deepEqual(await views(page), { sidebar: '启动中', state: '等待监测状态', detail: '尚未取得常驻监测回读',
    monitor: '启动中', interval: '2 秒', title: '等待会话策略', badge: '等待游戏' });
  assert.equal(await page.getAttribute('#runtime-session-state', 'data-tone'), 'muted', 'nothing read back yet');

  // Discovery periods round half up; a missing one counts as two seconds.
  for (const [ms, shown] of [[2500, '3'], [2499, '2'], [undefined, '2'], [10000, '10']]) {
    const idle = status();
    if (ms === undefined) delete idle.scan_interval_ms; else idle.scan_interval_ms = ms;
    await push(page, idle);
    assert.deepEqual(await views(page), { sidebar: '监测中', state: '等待游戏进程', detail: `发现周期 ${shown} 秒`,
      monitor: '监测中', interval: `${shown} 秒`, title: '等待会话策略', badge: '等待游戏' }, String(ms));
  }
  assert.equal(await page.getAttribute('#runtime-monitor-state', 'data-tone'), 'success');
  assert.equal(await page.getAttribute('#runtime-session-state', 'data-tone'), 'success');
  assert.deepEqual(await logRows(page), [['当前', 'blue', '常驻监测保持运行，等待游戏进程。'], ['状态', 'green', '监测中'],
    ['周期', 'amber', '发现周期 10 秒']]);

  // The library learns which of its games run; it is drawn again only on a change.
  await page.evaluate(() => {
    window.gameLibraryCache = [{ id: 'g1', name: '测试游戏' }, { id: 'g9', name: '未运行' }];
    window.__libraryDraws = 0;
    window.renderGameLibrary = () => { window.__libraryDraws += 1; };
  });

  const one = status({ games: [game()] });
  await push(page, one);
  assert.deepEqual(await views(page), { sidebar: '运行中 · 测试游戏', state: '游戏会话运行中', detail: '发现周期 2 秒',
    monitor: undefined, interval: undefined, title: '当前动态策略', badge: '运行中' }, 'the session log has no monitor row');
  assert.equal(await page.$eval('#resident-status', (e) => getComputedStyle(e).color), 'rgb(22, 131, 74)');
  assert.equal(await page.$eval('#runtime-session-badge', (e) => e.classList.contains('badge-measured')), true);
  const [first] = await policyGroups(page);
  assert.deepEqual(first.rows.map((r) => r[0]), [...LABELS, '动态竞争调优']);
  assert.deepEqual(await text(page, '#runtime-background-state'), '已隔离 3 个实例');
  assert.deepEqual(await text(page, '#mon-current-tuning'), '3 个进程');
  assert.deepEqual(await text(page, '#mon-history-tuning'), '127 次');
  assert.deepEqual(await page.evaluate(() => [window.__libraryDraws, window.gameLibraryCache.map((e) =>
    [e.id, e.is_running, e.running_pid, e.started_unix_ms])]), [1, [['g1', true, 4100, 1772352000000], ['g9', false, null, null]]]);
  assert.deepEqual(await page.evaluate(() => window.getCurrentRunningGames().map((g) => g.id)), ['g1']);
  await page.screenshot({ path: join(out, 'monitor-fake-1440x900.png') });

  const two = status({ games: [game(), game({ id: 'g2', name: '第二款', pid: 4200 })] });
  await push(page, two);
  assert.equal((await views(page)).sidebar, '运行中 · 测试游戏、第二款');
  assert.equal((await views(page)).badge, '2 个会话');
  const groups = await policyGroups(page);
  assert.deepEqual(groups.map((g) => [g.name, g.rows.length, g.rows.at(-1)[0]]),
    [['测试游戏', 10, '动态竞争调优'], ['第二款', 9, '后台核心隔离']]);
  const placement = await page.evaluate(() => ({
    idIn: [...document.querySelectorAll('.policy-group')].findIndex((g) => g.querySelector('#runtime-background-state')),
    governorIn: [...document.querySelectorAll('.policy-group')].findIndex((g) => g.querySelector('#runtime-governor-state')),
    states: [...document.querySelectorAll('[data-background-state]')].map((e) => [e.textContent, e.dataset.tone]),
  }));
  assert.deepEqual(placement, { idIn: 0, governorIn: 0, states: [['已隔离 3 个实例', 'success'], ['已隔离 3 个实例', 'success']] });

  // Counters and background changes leave the rows in place; a changed phase rebuilds them.
  await page.evaluate(() => { document.querySelector('.policy-group:last-child .policy-row').dataset.mark = 'kept'; });
  await page.evaluate(() => { window.__libraryDraws = 0; });
  const backgroundCases = [
    [{ history_tuning_events: 128, applied_instances: 5 }, '已隔离 5 个实例', 'success'],
    [{ errors: [HOSTILE] }, '部分失败', 'error'],
    [{ game_active: false }, '等待游戏', 'muted'],
    [{ game_active: false, errors: ['x'] }, '等待游戏', 'error'],
    [{ auto_manage_enabled: false }, '已关闭', 'muted'],
  ];
  for (const [change, shown, tone] of backgroundCases) {
    await push(page, { ...two, background: background(change) });
    const states = await page.$$eval('[data-background-state]', (all) => all.map((e) => [e.textContent, e.dataset.tone]));
    assert.deepEqual(states, [[shown, tone], [shown, tone]], JSON.stringify(change));
  }
  // Only the switch of automatic management belongs to the structure.
  assert.equal(await page.$$eval('[data-mark="kept"]', (all) => all.length), 0);
  await push(page, { ...two, background: background({ history_tuning_events: 128 }) });
  await page.evaluate(() => { document.querySelector('.policy-group:last-child .policy-row').dataset.mark = 'kept'; });
  await push(page, { ...two, background: background({ history_tuning_events: 129, applied_instances: 4 }) });
  assert.equal(await page.$$eval('[data-mark="kept"]', (all) => all.length), 1);
  assert.equal(await text(page, '#mon-history-tuning'), '129 次');
  assert.equal((await logRows(page))[3][2], '当前调优 4 个实例；工具历史累计 129 次真实写入并回读成功。');
  assert.equal(await page.evaluate(() => window.__libraryDraws), 0, 'the running flags did not change');
  await push(page, { ...two, running_games: [two.running_games[0], { ...two.running_games[1], io_priority_phase: 'degraded' }] });
  assert.equal(await page.$$eval('[data-mark="kept"]', (all) => all.length), 0);

  // The governor state line is written by its own renderer; a throwing one is contained.
  session.allowed = ['动态调优状态渲染失败'];
  await page.evaluate(() => { window.renderGovernorShadow = () => { throw new Error('字段缺失'); }; });
  await push(page, two);
  assert.deepEqual(await page.$eval('#runtime-governor-state', (e) => [e.textContent, e.dataset.tone, e.getAttribute('data-tip')]),
    ['状态渲染异常', 'error', '字段缺失']);
  assert.equal(await text(page, '#runtime-background-state'), '已隔离 3 个实例', 'the rest of the status still applies');
  await page.evaluate(() => { window.renderGovernorShadow = (s) => { document.getElementById('runtime-governor-state').textContent = s.governor_shadow.phase; }; });
  await push(page, two);
  assert.equal(await text(page, '#runtime-governor-state'), 'warming');

  // While the window is hidden nothing is drawn, the sidebar neither; shown again, the last status is.
  await page.evaluate(() => window.__fakeShell.push('window-presentation', false));
  await push(page, status({ games: [game({ name: '隐藏时' })] }));
  assert.equal(await text(page, '#resident-status'), '运行中 · 测试游戏、第二款');
  assert.equal((await policyGroups(page)).length, 2);
  await page.evaluate(() => window.__fakeShell.push('window-presentation', true));
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '运行中 · 隐藏时', null,
    'the redraw once shown');
  assert.deepEqual((await policyGroups(page)).map((g) => g.name), ['隐藏时']);
  await push(page, two);

  // While another page is shown only the sidebar follows; coming back brings the rest.
  await page.click('.nav-btn[data-page="power-plan"]');
  await push(page, status({ games: [game({ name: '后来者' })] }));
  assert.equal(await text(page, '#resident-status'), '运行中 · 后来者');
  assert.equal((await policyGroups(page)).length, 2);
  await page.click('.nav-btn[data-page="monitor"]');
  await waitUntil(page, () => document.querySelectorAll('.policy-group').length === 1, null, 'the redraw on return');
  assert.equal((await policyGroups(page))[0].name, '后来者');

  // The games end: the placeholder and the idle log come back.
  await push(page, status());
  assert.deepEqual(await views(page), { sidebar: '监测中', state: '等待游戏进程', detail: '发现周期 2 秒',
    monitor: '监测中', interval: '2 秒', title: '等待会话策略', badge: '等待游戏' });
  assert.equal(await page.$$eval('.policy-empty svg', (all) => all.length), 1);
  assert.deepEqual(await logRows(page), [['当前', 'blue', '常驻监测保持运行，等待游戏进程。'], ['状态', 'green', '监测中'],
    ['周期', 'amber', '发现周期 2 秒']]);
  assert.equal(await text(page, '#runtime-background-state'), '等待游戏');
  assert.equal(await page.$eval('#runtime-session-badge', (e) => e.classList.contains('badge-measured')), false);
});

// One game per case, so one status shows a whole table.
const gamesOf = (cases, make) => cases.map((c, n) => game({ id: `g${n}`, name: `case ${n}`, ...make(c) }));
const rowOf = (groups, label) => groups.map((g) => g.rows.find((r) => r[0] === label));

test('monitor: phase labels, priority words, policy rows and hostile texts', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: { ...READY, resident_status: { value: status() } } } });
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '监测中', null, 'the first status');

  const PHASES = [
    ['applied', '高 · 已应用', 'success'], ['already_target', '高 · 已达目标', 'success'],
    ['external_owner', '高 · 外部改写', 'limited'], ['drift_pending', '高 · 漂移复核', 'limited'],
    ['contended', '高 · 竞争限频', 'limited'], ['degraded', '高 · 应用失败', 'limited'],
    ['auto_analyzing', '智能分析中', 'neutral'], ['auto_uncertain', '本次安全跳过', 'neutral'],
    ['auto_selected', '高 · 准备应用', 'neutral'], ['awaiting_confirmation', '待手动确认', 'neutral'],
    ['disabled', '未启用', 'neutral'], ['pending', '高 · 准备中', 'neutral'], [undefined, '高 · 准备中', 'neutral'],
  ];
  await push(page, status({ games: gamesOf(PHASES, ([phase]) => ({ io_priority_phase: phase })) }));
  assert.deepEqual(rowOf(await policyGroups(page), 'I/O 优先级').map((r) => [r[1], r[2]]), PHASES.map((p) => [p[1], p[2]]));

  // Whole words, in order: no "高est", no split "BelowNormal".
  const WORDS = [
    ['Above Normal', '高于正常'], ['AboveNormal', '高于正常'], ['TimeCritical', '时间关键'], ['Realtime', '实时'],
    ['Highest', '最高'], ['High', '高'], ['Normal', '正常'], ['VeryLow', '极低'], ['Critical', '关键'], ['Lowest', '最低'],
    ['BelowNormal', '低于正常'], ['Low', '低'], ['Idle', '空闲'], ['CPU Sets', '处理器集合'], ['Affinity', '传统亲和性'],
    ['Highest/BelowNormal', '最高/低于正常'], ['Higher', 'Higher'], ['NormalLow', 'NormalLow'], ['High 3', '高 3'],
  ];
  await push(page, status({ games: gamesOf(WORDS, ([word]) => ({ gpu_priority_target: word, gpu_priority_current: word,
    gpu_priority_phase: 'applied' })) }));
  const gpu = rowOf(await policyGroups(page), 'GPU 调度优先级');
  assert.deepEqual(gpu.map((r) => r[1]), WORDS.map(([, zh]) => zh + ' · 已应用'));
  assert.deepEqual(gpu.map((r) => r[3]), WORDS.map(([, zh]) => '当前回读：' + zh));

  // Each row's own rules: [game fields, label, value, tooltip].
  const ROWS = [
    [{ cpu_schedule_phase: 'disabled' }, 'CPU 核心规划', '未启用', '当前策略未启用'],
    [{ cpu_schedule_target: null, cpu_schedule_current: null, cpu_schedule_phase: 'pending' }, 'CPU 核心规划',
      'CPU 核心规划 · 准备中', '当前回读：等待'],
    [{ cpu_schedule_error: 'Affinity 写入被拒绝' }, 'CPU 核心规划', '处理器集合 · 已应用', '传统亲和性 写入被拒绝'],
    [{ process_priority_current: 'Normal' }, 'CPU 调度优先级（进程）', '高 · 实际为正常', '当前回读：正常'],
    [{ process_priority_current: 'Normal', process_priority_phase: 'disabled' }, 'CPU 调度优先级（进程）', '未启用', '当前回读：正常'],
    [{ process_priority_target: null, process_priority_current: null, process_priority_phase: 'pending' },
      'CPU 调度优先级（进程）', '目标优先级 · 准备中', '当前回读：等待'],
    [{ io_priority_target: null, io_priority_phase: 'drift_pending' }, 'I/O 优先级', '高 · 漂移复核', '当前回读：高'],
    [{ core_isolation_global_enabled: false }, '核心隔离', '总开关关闭', '核心隔离总开关已关闭，当前游戏不应用核心隔离'],
    [{ core_isolation_phase: 'waiting', core_isolation_preferred_cpu_set_ids: [] }, '核心隔离', '已配置 · 等待核心策略回读',
      '已读取核心隔离规则，等待游戏 CPU 核心规划完成回读'],
    [{ core_isolation_phase: 'degraded', core_isolation_error: 'Idle 集合不可用' }, '核心隔离', '应用失败', '空闲 集合不可用'],
    [{ core_isolation_phase: 'degraded' }, '核心隔离', '应用失败', '核心隔离应用失败'],
    [{ core_isolation_phase: undefined }, '核心隔离', '总开关已开 · 当前策略未启用', '核心隔离总开关已开启，但当前游戏策略未启用'],
    [{ thread_priority_phase: 'auto_analyzing' }, '线程优先级', '智能分析中', '正在进行本次会话的短时只读热点线程分析'],
    [{ thread_priority_phase: 'auto_uncertain' }, '线程优先级', '本次安全跳过', '候选差距不足，本次会话不自动提升线程'],
    [{ thread_priority_phase: 'awaiting_confirmation' }, '线程优先级', '待手动确认', '当前策略要求用户手动分析并确认'],
    [{ thread_priority_tid: null, thread_priority_current: null, thread_priority_target: null, thread_priority_phase: 'pending' },
      '线程优先级', '高于正常 · 准备中', 'TID 等待 · 当前回读：等待'],
    [{}, '线程优先级', '高于正常 · 已应用', 'TID 5120 · 当前回读：高于正常'],
    [{ thread_stable_parallelism_estimate: null }, '线程并行度', '分析中', '本次会话尚未完成只读线程画像'],
    [{ thread_observed_threads: null }, '线程并行度', '稳定活跃约 6 个',
      '只读线程画像：稳定活跃候选约 6 个；观测线程 未知 个。仅用于估计并行度，不代表渲染线程或输入线程'],
    [{ game_memory_priority_phase: 'disabled' }, '游戏内存优先级', '未启用', '当前回读：最高保护 (P5)'],
    [{ game_memory_priority_phase: 'external_owner' }, '游戏内存优先级', '最高保护 (P5) · 外部接管', '当前回读：最高保护 (P5)'],
    [{ game_memory_priority_phase: 'external_owner', game_memory_priority_current: 'Low (P2)' }, '游戏内存优先级',
      '最高保护 (P5) · 实际为低 (P2)', '当前回读：Low (P2)'],
    [{ game_memory_priority_error: 'Normal 级别被拒绝' }, '游戏内存优先级', '最高保护 (P5) · 应用受限', 'Normal 级别被拒绝'],
    [{ game_memory_priority_target: null, game_memory_priority_current: null, game_memory_priority_phase: undefined },
      '游戏内存优先级', '最高保护 (P5) · 准备中', '当前回读：等待'],
  ];
  await push(page, status({ games: gamesOf(ROWS, ([fields]) => fields) }));
  const groups = await policyGroups(page);
  assert.deepEqual(ROWS.map(([, label], n) => groups[n].rows.find((r) => r[0] === label)).map(([l, v, , tip]) => [l, v, tip]),
    ROWS.map(([, label, value, tip]) => [label, value, tip]));
  // The parallelism row takes its state from the thread policy.
  assert.deepEqual(rowOf(groups, '线程并行度').slice(12, 17).map((r) => r[2]), ['neutral', 'neutral', 'neutral', 'neutral', 'success']);

  // Back-end texts carry markup; it stays text in rows, tooltips, the log and the sidebar.
  await push(page, status({
    games: [game({ name: HOSTILE, process_priority_error: HOSTILE, core_isolation_phase: 'degraded', core_isolation_error: HOSTILE,
      io_priority_target: HOSTILE, thread_priority_tid: HOSTILE })],
    worker_cpu: { error: HOSTILE, cpu_set_ids: [], logical_cpu_indices: [] },
    background: background({ applied_instances: HOSTILE }),
  }));
  const [hostile] = await policyGroups(page);
  assert.equal(hostile.name, HOSTILE);
  assert.equal(rowOf([hostile], 'CPU 调度优先级（进程）')[0][3], HOSTILE);
  assert.equal(rowOf([hostile], 'I/O 优先级')[0][1], HOSTILE + ' · 已应用');
  assert.equal(rowOf([hostile], '核心隔离')[0][3], HOSTILE);
  assert.equal(rowOf([hostile], '线程优先级')[0][3], `TID ${HOSTILE} · 当前回读：高于正常`);
  assert.deepEqual((await logRows(page)).slice(1, 4), [['核心隔离', 'amber', '核心隔离应用失败：' + HOSTILE],
    ['隔核', 'amber', HOSTILE], ['回读', 'blue', `当前调优 ${HOSTILE} 个实例；工具历史累计 127 次真实写入并回读成功。`]]);
  assert.equal(await text(page, '#resident-status'), '运行中 · ' + HOSTILE);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#page-monitor img, #resident-status img').length,
    window.__pwned || 0]), [0, 0]);
});

test('monitor: processor lists follow the topology, and the worker line', async ({ open }) => {
  const { page } = await open.fake({ script: { answers: { ...READY, resident_status: { value: status() } } } });
  await waitUntil(page, () => document.getElementById('resident-status').textContent === '监测中', null, 'the first status');
  const core = async () => [rowOf(await policyGroups(page), '核心隔离')[0][1], (await logRows(page))[1][2]];
  const applied = status({ games: [game({ core_isolation_preferred_cpu_set_ids: [259, 257] })] });

  await push(page, applied);
  assert.deepEqual(await core(), ['已应用 · 主力 CPU：拓扑回读中', '核心隔离已应用；主力 CPU：拓扑回读中，后台和策略线程避让该集合。']);
  // One id the topology lacks turns the whole list into the waiting text.
  await page.evaluate((t) => { window.runtimeCpuTopologyCache = t; window.dispatchEvent(new Event('cpu-topology-updated')); },
    topology(3));
  assert.deepEqual(await core(), ['已应用 · 主力 CPU：拓扑回读中', '核心隔离已应用；主力 CPU：拓扑回读中，后台和策略线程避让该集合。']);
  // The library's own reading wins over the cache; the panel is drawn again on its event.
  await page.evaluate((t) => { window.getCpuTopologyForDisplay = () => t; }, topology(8));
  assert.deepEqual((await core())[0], '已应用 · 主力 CPU：拓扑回读中', 'nothing redraws before the event');
  await page.evaluate(() => window.dispatchEvent(new Event('cpu-topology-updated')));
  assert.deepEqual(await core(), ['已应用 · 主力 CPU：1、3', '核心隔离已应用；主力 CPU：1、3，后台和策略线程避让该集合。']);
  assert.equal((await logRows(page))[1][1], 'green');

  const WORKERS = [
    [{ cpu_set_ids: [258, 256], logical_cpu_indices: [3, 1, 3] }, 'green', '策略线程已设置硬亲和性，运行在游戏完整 CPU 规划范围之外：1、3'],
    [{ cpu_set_ids: [258, 256], logical_cpu_indices: [-1, 1.5, '2'] }, 'green', '策略线程已设置硬亲和性，运行在游戏完整 CPU 规划范围之外：0、2'],
    [{ cpu_set_ids: [999], logical_cpu_indices: [] }, 'green', '策略线程已设置硬亲和性，运行在游戏完整 CPU 规划范围之外：拓扑回读中'],
    [{ cpu_set_ids: [], logical_cpu_indices: [3, 1] }, 'green', '策略线程使用系统原调度'],
    [{ error: '亲和性写入失败', cpu_set_ids: [256], logical_cpu_indices: [0] }, 'amber', '亲和性写入失败'],
  ];
  for (const [worker, dot, message] of WORKERS) {
    await push(page, { ...applied, worker_cpu: { error: null, ...worker } });
    assert.deepEqual((await logRows(page))[2], ['隔核', dot, message], JSON.stringify(worker));
  }
  const CORE_LOG = [
    [{ core_isolation_global_enabled: false, core_isolation_phase: 'disabled' }, 'blue', '核心隔离总开关已关闭，当前游戏不应用核心隔离。'],
    [{ core_isolation_phase: 'waiting' }, 'blue', '核心隔离规则已配置，等待游戏 CPU 核心规划完成回读。'],
    [{ core_isolation_phase: 'degraded' }, 'amber', '核心隔离应用失败：未知原因'],
    [{ core_isolation_phase: 'disabled' }, 'blue', '核心隔离总开关已开启，但当前游戏策略未启用。'],
  ];
  for (const [fields, dot, message] of CORE_LOG) {
    await push(page, status({ games: [game(fields)] }));
    assert.deepEqual((await logRows(page))[1], ['核心隔离', dot, message], JSON.stringify(fields));
  }
  assert.deepEqual((await logRows(page)).map((r) => r[0]), ['当前', '核心隔离', '隔核', '回读', '周期']);
  assert.deepEqual((await logRows(page))[4], ['周期', 'amber', '健康回读每 30 秒执行一次。']);
});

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

  // Discovery periods round half up; a missing one counts as two seconds.
  for (const [ms, shown] of [[2500, '3'], [2499, '2'], [undefined, '2'], [10000, '10']]) {
    const idle = status();
    if (ms === undefined) delete idle.scan_interval_ms; else idle.scan_interval_ms = ms;
    await push(page, idle);
    assert.deepEqual(await views(page), { sidebar: '监测中', state: '等待游戏进程', detail: `发现周期 ${shown} 秒`,
      monitor: '监测中', interval: `${shown} 秒`, title: '等待会话策略', badge: '等待游戏' }, String(ms));
  }
  assert.equal(await page.getAttribute('#runtime-monitor-state', 'data-tone'), 'success');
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
  assert.deepEqual(await logRows(page), [['当前', 'plain', '等待游戏库中的进程启动。'], ['监测', 'green', '监测中'],
    ['发现', 'plain', '扫描周期 2 秒']]);
  assert.equal(await text(page, '#runtime-background-state'), '等待游戏');
  assert.equal(await page.$eval('#runtime-session-badge', (e) => e.classList.contains('badge-measured')), false);
});

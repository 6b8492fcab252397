// The game library on the monitor page: empty, idle and running cards with their
// session facts, the removal through the confirmation dialog, icons and the
// monitor's processor slots.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { status, game, push, recordToasts } from './monitor_fixture.mjs';
import { openGames, libraryGame, cpuTopology, toasts, sent } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const NOW = Date.parse('2026-03-01T08:00:01Z');
const library = (page) => page.evaluate(() => ({
  title: document.getElementById('runtime-library-title').textContent,
  count: document.getElementById('runtime-library-count').textContent,
  idleHidden: document.getElementById('game-library-list').hidden,
  idle: [...document.querySelectorAll('#game-library-list .game')].map((c) => c.dataset.gameId),
  activeHidden: document.getElementById('runtime-active-session').hidden,
  active: [...document.querySelectorAll('#runtime-active-session .active-session')].map((c) => [c.dataset.gameId,
    c.querySelector('.session-name small').textContent, c.querySelector('.session-duration').textContent,
    c.querySelector('.session-policy').textContent, c.querySelector('.session-policy').dataset.state]),
}));

test('games: the library splits idle and running games with their session time and policy read-back', async ({ open, out }) => {
  const games = [libraryGame('g1'), libraryGame('g2'), libraryGame('g3')];
  const { page } = await openGames(open, { clock: true, answers: { game_list: { sequence: [{ value: [] }, { value: games }] } } });
  assert.deepEqual(await library(page), { title: '等待游戏进程', count: '0 款游戏', idleHidden: false, idle: [], activeHidden: true, active: [] });
  assert.equal(await text(page, '.library-empty strong'), '还没有添加游戏');

  await page.evaluate(() => window.loadGameLibrary());
  assert.deepEqual(await library(page), { title: '等待游戏进程', count: '3 款游戏', idleHidden: false, idle: ['g1', 'g2', 'g3'],
    activeHidden: true, active: [] });

  // g1 started 61 min ago with one phase degraded; g2 started 59 min ago with every
  // phase at its target; g3 runs without a start time and has no running entry.
  const minutes = (m) => NOW - m * 60000;
  await push(page, status({ games: [
    game({ id: 'g1', pid: 4100, started_unix_ms: minutes(61), cpu_schedule_phase: 'degraded' }),
    game({ id: 'g2', pid: 4200, started_unix_ms: minutes(59), process_priority_phase: 'already_target', io_priority_phase: 'disabled' }),
  ] }));
  await page.evaluate(() => {
    const g3 = window.gameLibraryCache.find((g) => g.id === 'g3');
    Object.assign(g3, { is_running: true, running_pid: null, started_unix_ms: null });
    window.renderGameLibrary();
  });
  assert.deepEqual(await library(page), {
    title: '游戏会话运行中', count: '3 款游戏', idleHidden: true, idle: [], activeHidden: false,
    active: [
      ['g1', 'g1.exe · PID 4100', '1 小时 1 分', '部分受限', 'limited'],
      ['g2', 'g2.exe · PID 4200', '59 分钟', '回读已确认', 'success'],
      ['g3', 'g3.exe', '已识别', '等待策略回读', 'limited'],
    ],
  });

  await page.screenshot({ path: join(out, 'monitor-games-1440x900.png') });

  // A push that changes nothing leaves the cards' nodes in place.
  await page.evaluate(() => { window.__card = document.querySelector('#runtime-active-session .active-session'); });
  await page.evaluate(() => window.renderGameLibrary());
  assert.equal(await page.evaluate(() => window.__card === document.querySelector('#runtime-active-session .active-session')), true);
});

test('games: a running card follows the policy read-back of each resident status', async ({ open }) => {
  const { page } = await openGames(open);
  const policy = () => page.evaluate(() => {
    const cell = document.querySelector('#runtime-active-session .session-policy');
    return cell ? [cell.textContent, cell.dataset.state] : null;
  });
  const steps = [
    [{ cpu_schedule_phase: 'pending', thread_priority_phase: 'pending' }, ['等待策略回读', 'limited']],
    [{}, ['回读已确认', 'success']],
    [{ gpu_priority_phase: 'drift_pending' }, ['部分受限', 'limited']],
    [{ gpu_priority_phase: 'already_target' }, ['回读已确认', 'success']],
  ];
  // The same game, pid and start time in every status: only the phases move.
  for (const [phases, want] of steps) {
    await push(page, status({ games: [game({ id: 'g1', pid: 4100, started_unix_ms: 1772350000000, ...phases })] }));
    await waitUntil(page, (w) => document.querySelector('#runtime-active-session .session-policy')?.textContent === w[0],
      want, `the card saying ${want[0]} for ${JSON.stringify(phases)}`);
    assert.deepEqual(await policy(), want, JSON.stringify(phases));
  }
});

test('games: removal asks first, a refused removal keeps the button usable, and both read the library again', async ({ open }) => {
  const { page } = await openGames(open, { answers: {
    game_list: { value: [libraryGame('g1', { name: '<b>x</b>' })] },
    game_remove: { sequence: [{ error: '游戏正在运行' }, { value: null }] },
  } });
  const removeButton = '#game-library-list .game-remove';
  assert.equal(await page.getAttribute(removeButton, 'aria-label'), '移除 <b>x</b>');
  assert.equal(await page.getAttribute('#game-library-list .game-policy-edit', 'aria-label'), '修改 <b>x</b> 策略');

  await page.click(removeButton);
  await page.waitForSelector('#app-confirm-modal[open]');
  assert.equal(await text(page, '#app-confirm-title'), '确认删除游戏');
  assert.equal(await text(page, '#app-confirm-message'), '将从游戏库删除“<b>x</b>”，已管理的启动预设会先自动回滚。');
  assert.equal(await text(page, '#app-confirm-kicker'), 'Library Cleanup');
  await page.click('#app-confirm-cancel');
  assert.deepEqual(await sent(page, 'game_remove'), []);

  for (const expected of [['error', '删除失败: 游戏正在运行'], ['success', '游戏与独立策略已删除']]) {
    const reads = (await sent(page, 'game_list')).length;
    await page.click(removeButton);
    await page.click('#app-confirm-accept');
    await waitUntil(page, (n) => window.__fakeShell.callsOf('game_list').length > n, reads, 'the library read again');
    assert.deepEqual((await toasts(page)).at(-1), expected);
  }
  assert.deepEqual(await sent(page, 'game_remove'), [{ id: 'g1' }, { id: 'g1' }]);
});

test('games: icons fall back once, 48 CPU Sets give 32 monitor slots, a failed read shows its error', async ({ open }) => {
  const unknown = { enable_prelaunch: null, prelaunch_error: '读取 IFEO 快照失败: 拒绝访问。' };
  const session = await openGames(open, { answers: {
    game_list: { sequence: [{ value: [libraryGame('g1'), libraryGame('g2', { icon_data_url: 'data:image/png;base64,AAAA' }),
      libraryGame('g3', { icon_data_url: 'http://kova.test/elsewhere.png', ...unknown })] },
      { error: '库文件损坏' }] },
    cpu_topology: { sequence: [{ value: cpuTopology(48, { fast: 16 }) }, { error: '拓扑不可用' }] },
  } });
  const { page } = session;
  // A broken data URL falls back once; an address that is no image data is never fetched.
  await waitUntil(page, () => [...document.querySelectorAll('#game-library-list img')].every((i) => i.complete), null, 'the icons');
  assert.deepEqual(await page.$$eval('#game-library-list img', (images) => images.map((i) => [i.getAttribute('src'), i.dataset.fallback || ''])),
    [['assets/app-icon.png', ''], ['assets/app-icon.png', 'true'], ['assets/app-icon.png', '']]);
  // One game's launch-time state that could not be read is that card's note, not the page's error.
  assert.deepEqual(await page.$$eval('#game-library-list .game', (cards) => cards.map((card) =>
    card.querySelector('.game-prelaunch-unknown')?.textContent ?? '')), ['', '', '启动优先级状态未知: 读取 IFEO 快照失败: 拒绝访问。']);

  assert.equal(await text(page, '#runtime-cpu-count'), '48 个逻辑处理器');
  const slots = await page.$$eval('#runtime-cpu-grid .logical-cpu-slot', (s) => s.map((slot) => slot.getAttribute('data-tip')));
  assert.equal(slots.length, 32);
  assert.deepEqual([slots[0], slots[16], slots[31]], ['CPU 0 · 性能类', 'CPU 16 · 能效类', 'CPU 31 · 能效类']);
  assert.equal(await page.evaluate(() => window.getCpuTopologyForDisplay().cpu_sets.length), 48);
  assert.equal(await page.evaluate(() => window.cpuClassLabel({ efficiency_class: 1 })), '性能类');

  await page.evaluate(() => Promise.all([window.loadGameLibrary(), window.loadCpuPlanner()]));
  assert.equal(await text(page, '#game-library-list'), '游戏库加载失败: 库文件损坏');
  assert.deepEqual([await text(page, '#runtime-library-title'), await text(page, '#runtime-library-count')],
    ['游戏库状态未知', '游戏数未知'], 'how many games the library holds is not known');
  assert.equal(await text(page, '#runtime-cpu-count'), '实机拓扑不可用');
  assert.equal(await text(page, '#cpu-selection-status'), 'CPU 拓扑读取失败: 拓扑不可用');
});

test('games: a browser preview shows the empty library, and the policy flag walks the dialog on samples', async ({ open }) => {
  const plain = await open.preview();
  await waitUntil(plain.page, () => document.querySelector('#game-library-list .library-empty'), null, 'the empty library');
  assert.equal(await text(plain.page, '#runtime-library-count'), '0 款游戏');

  const { page } = await open.preview({ query: '?policy-preview', beforeScripts: recordToasts });
  await waitUntil(page, () => document.querySelector('#game-library-list .game'), null, 'the sample game');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('background-auto-toggle').checked,
    document.getElementById('background-auto-toggle').disabled]), [true, false]);
  await page.click('#game-library-list .game-policy-edit');
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the sample policy');
  assert.equal(await text(page, '#policy-core-classes'), '性能类 / 能效类按实机拓扑显示');
  await page.click('#btn-cpu-calibrate');
  await page.click('#btn-policy-save');
  await waitUntil(page, () => !document.getElementById('policy-save-status').hidden, null, 'the preview save');
  assert.equal(await text(page, '#policy-save-status'), '设计预览：游戏策略与全局核心隔离设置均已通过保存流程。');
  assert.deepEqual(await page.evaluate(() => window.__toasts), [['info', '设计预览：校准流程已触发'], ['success', '设计预览：策略已更新']]);
  assert.equal(await page.evaluate(() => document.getElementById('game-policy-modal').open), true);
});

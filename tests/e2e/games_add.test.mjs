// The add-game dialog: the ranked scan, rows that cannot be chosen, the search, the
// add that opens the new game's policy, and answers that arrive after a close.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openGames, libraryGame, candidate, toasts, sent } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const picker = (page) => page.evaluate(() => ({
  status: document.getElementById('game-detect-status').textContent,
  modes: [...document.querySelectorAll('[data-process-mode]')].map((b) => [b.dataset.processMode, b.getAttribute('aria-pressed')]),
  rows: [...document.querySelectorAll('#game-process-picker .game-process-row')].map((r) => [
    r.querySelector('.process-name').textContent, r.querySelector('small').textContent,
    r.querySelector('input').checked, r.querySelector('input').disabled]),
  note: document.querySelector('#game-process-picker > p')?.textContent ?? null,
  confirm: !document.getElementById('btn-game-process-confirm').disabled,
  selection: document.getElementById('game-process-selection').textContent,
  path: document.getElementById('game-process-selection-path').textContent,
}));
const scan = async (page) => {
  const before = (await sent(page, 'game_list_processes')).length;
  // The button sits behind an open dialog: clicked as the page would be after a close.
  await page.evaluate(() => document.getElementById('btn-game-detect').click());
  await waitUntil(page, (n) => window.__fakeShell.callsOf('game_list_processes').length > n
    && !document.getElementById('btn-game-detect').disabled, before, 'the scan');
};

test('games: a scan ranks candidates; added and pathless rows show why they cannot be chosen; a blank search blocks the add', async ({ open }) => {
  const { page } = await openGames(open, { answers: { game_list_processes: { sequence: [
    { value: [candidate(10, { recommended: false }), candidate(11, { already_added: true, recommended: false }),
      candidate(12, { exe_path: '', path_error: '拒绝访问', recommended: false, reasons: [] })] },
    { value: [candidate(20, { already_added: true }), candidate(21, { confidence: 'medium' }), candidate(22, { recommended: false })] },
  ] } } });

  await scan(page);
  assert.deepEqual(await picker(page), {
    status: '未识别到推荐游戏 · 当前显示 3 个普通候选',
    modes: [['recommended', 'false'], ['all', 'true']],
    rows: [['进程 10', 'p10.exe', false, false], ['进程 11', 'p11.exe · 已在游戏库中', false, true],
      ['进程 12', 'p12.exe · 无法读取路径：拒绝访问', false, true]],
    note: null, confirm: false, selection: '尚未选择游戏进程', path: '',
  });
  assert.equal(await page.getAttribute('#game-process-picker .game-process-row:nth-child(3)', 'data-tip'),
    '无法读取路径：拒绝访问 · 无法读取路径：拒绝访问');
  assert.equal(await text(page, '#game-process-picker .game-process-row:nth-child(3) .process-reasons'), '未匹配到游戏识别依据');
  await page.click('#game-process-picker .game-process-row:nth-child(1) input');
  assert.equal((await picker(page)).confirm, true);

  // The second scan preselects the first recommended row that can be added.
  await scan(page);
  const second = await picker(page);
  assert.equal(second.status, '识别到 2 个游戏候选 · 当前显示 2 个进程');
  assert.deepEqual(second.rows, [['进程 20推荐游戏', 'p20.exe · 已在游戏库中', false, true], ['进程 21可能是游戏', 'p21.exe', true, false]]);
  assert.deepEqual([second.confirm, second.selection, second.path], [true, '已选择：进程 21', 'D:\\Games\\p21.exe']);

  await page.fill('#game-process-search', 'nothing-like-it');
  assert.deepEqual(await picker(page), { ...second, status: '识别到 2 个游戏候选 · 当前显示 0 个进程', rows: [],
    note: '没有匹配的进程，请确认游戏已启动。', confirm: false, selection: '尚未选择游戏进程', path: '' });
  await page.fill('#game-process-search', ' P22 ');
  await page.click('[data-process-mode="all"]');
  assert.deepEqual((await picker(page)).rows, [['进程 22', 'p22.exe', false, false]]);
});

test('games: an add opens the new game\'s policy; a failed add keeps the choice; a close drops late answers', async ({ open }) => {
  const added = libraryGame('new', { name: '新游戏' });
  const { page } = await openGames(open, { answers: {
    game_list: { sequence: [{ value: [] }, { value: [added] }] },
    game_list_processes: { sequence: [{ value: [candidate(30)] }, { held: true }, { value: [candidate(30)] }] },
    game_add: { sequence: [{ error: '可执行文件不存在' }, { value: added }, { held: true }] },
  } });
  await scan(page);
  await page.click('#btn-game-process-confirm');
  await waitUntil(page, () => !document.getElementById('game-add-error').hidden, null, 'the failed add');
  assert.equal(await text(page, '#game-add-error'), '添加失败：可执行文件不存在');
  assert.deepEqual((await toasts(page)).at(-1), ['error', '添加失败: 可执行文件不存在']);
  assert.equal((await picker(page)).confirm, true, 'the choice survives');

  await page.click('#btn-game-process-confirm');
  await page.waitForSelector('#game-policy-modal[open]');
  assert.equal(await page.evaluate(() => document.getElementById('game-add-dialog').open), false);
  assert.equal(await text(page, '#policy-game-name'), '新游戏');
  assert.deepEqual(await sent(page, 'game_add'), [{ req: { name: '进程 30', exe_path: 'D:\\Games\\p30.exe' } },
    { req: { name: '进程 30', exe_path: 'D:\\Games\\p30.exe' } }]);
  assert.deepEqual((await toasts(page)).at(-1), ['success', '游戏已加入，并生成独立智能策略']);
  await page.click('#game-policy-modal [data-policy-close]');

  // Closed while scanning: the late answer fills nothing.
  await page.click('#btn-game-detect');
  await page.click('#game-add-dialog [data-dialog-close]');
  await page.evaluate(() => window.__fakeShell.release('game_list_processes', { value: [{ pid: 99, display_name: 'late',
    process_name: 'late.exe', exe_path: 'C:\\late.exe', recommended: true, reasons: [] }] }));
  await page.click('#btn-game-detect');
  await waitUntil(page, () => document.querySelectorAll('#game-process-picker .game-process-row').length === 1, null, 'the fresh scan');
  assert.deepEqual((await picker(page)).rows, [['进程 30推荐游戏', 'p30.exe', true, false]]);

  // Closed while adding: the game is still added and the library read, but no policy opens.
  const reads = (await sent(page, 'game_list')).length;
  await page.click('#btn-game-process-confirm');
  assert.equal(await page.evaluate(() => document.getElementById('game-process-search').disabled), true);
  await page.keyboard.press('Escape');
  await page.evaluate((game) => window.__fakeShell.release('game_add', { value: game }), added);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('game_list').length > n, reads, 'the library read');
  await waitUntil(page, () => window.__toasts.length >= 3, null, 'the toast');
  assert.equal(await page.evaluate(() => document.getElementById('game-policy-modal').open), false);
  assert.equal(await page.evaluate(() => document.getElementById('game-process-search').disabled), false);
});

test('games: the arrow keys move the choice through the process list and the focus stays in it', async ({ open }) => {
  const { page } = await openGames(open, { answers: { game_list_processes: { value: [
    candidate(30, { recommended: false }), candidate(31, { recommended: false }), candidate(32, { recommended: false })] } } });
  await scan(page);
  await page.focus('#game-process-picker .game-process-row:nth-child(1) input');
  await page.keyboard.press('Space');
  const focused = () => page.evaluate(() => document.activeElement?.closest?.('#game-process-picker') ? document.activeElement.value : null);
  for (const [key, pid, name] of [['ArrowDown', '31', '进程 31'], ['ArrowDown', '32', '进程 32'], ['ArrowUp', '31', '进程 31']]) {
    await page.keyboard.press(key);
    assert.equal(await focused(), pid, `${key} keeps the focus in the list`);
    const shown = await picker(page);
    assert.deepEqual([shown.selection, shown.confirm], ['已选择：' + name, true]);
    assert.deepEqual(shown.rows.map((r) => r[2]), ['30', '31', '32'].map((p) => p === pid));
  }
});

// The game policy dialog: its three reads, the record it sends for each form state,
// the page's own refusals, the realtime confirmation and the global isolation save
// that comes first; and the smart background switch beside the library.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openGames, openPolicy, runtimePolicy, toasts, sent } from './games_fixture.mjs';

const test = globalThis.e2eTest;

const save = async (page) => {
  await page.click('#btn-policy-save');
  await waitUntil(page, () => !document.getElementById('policy-save-status').hidden || !document.getElementById('game-policy-modal').open
    || document.getElementById('app-confirm-modal').open, null, 'the save to settle');
};
const setForm = (page, form) => page.evaluate((f) => {
  const set = (id, value) => {
    const element = document.getElementById(id);
    if (element.type === 'checkbox') element.checked = value;
    else element.value = value;
    element.dispatchEvent(new Event('change', { bubbles: true }));
  };
  for (const [id, value] of Object.entries(f)) {
    if (id === 'ticked') {
      for (const box of document.querySelectorAll('#cpu-topology-list .cpu-select')) {
        if (box.checked !== value.includes(Number(box.dataset.cpuId))) box.click();
      }
    } else set(id, value);
  }
}, form);

test('games: the policy dialog reads three things at once and sends the record each form state makes', async ({ open }) => {
  const { page } = await openGames(open, { answers: { game_policy_get: { value: runtimePolicy({ game_memory_priority: undefined,
    game_memory_priority_enabled: false }) } } });
  await openPolicy(page);
  const reads = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.command));
  const start = reads.indexOf('game_policy_get');
  assert.deepEqual(reads.slice(start, start + 3), ['game_policy_get', 'cpu_topology', 'core_isolation_global_get']);
  assert.deepEqual(await sent(page, 'game_policy_get'), [{ gameId: 'g1' }]);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), true);
  assert.equal(await text(page, '#policy-topology-count'), '8 个逻辑处理器 · 实机拓扑');
  assert.equal(await text(page, '#policy-core-classes'), '统一核心拓扑');
  assert.equal(await page.inputValue('#policy-game-memory-priority'), 'off');
  assert.equal(await text(page, '#cpu-selection-status'), '手动选择 4 个逻辑处理器');

  const base = { schema_version: 3, revision: 7, updated_at: 1772352000, enabled: true, game_id: 'g1', process_priority: 'high',
    io_priority: 'high', gpu_priority: 'high', thread_mode: 'auto', thread_selection: null, core_schedule_mode: 'cpu_sets',
    disable_fullscreen_optimizations: false, core_isolation_mode: 'off' };
  const cases = [
    [{ ticked: [256, 257, 258, 259] }, { core_selection_mode: 'manual', policy_source: 'user', cpu_set_ids: [256, 257, 258, 259],
      game_memory_priority: 'off', game_memory_priority_enabled: false, isolation_physical_cores: 2 }],
    // "恢复拓扑建议" turns smart on; the topology's fast class is every processor here,
    // so its last physical core stays with the system.
    [{ 'policy-game-memory-priority': 'p3', 'policy-disable-fullscreen': true, 'policy-isolation-global-count': '' , smart: true },
      { core_selection_mode: 'smart', policy_source: 'smart', cpu_set_ids: [256, 257, 258, 259, 260, 261],
        game_memory_priority: 'p3', game_memory_priority_enabled: true, disable_fullscreen_optimizations: true, isolation_physical_cores: 2 }],
    // A hand change after that drops smart mode again; the ids keep their ticking order.
    [{ ticked: [256, 263], 'policy-isolation-global-count': '4', 'policy-schedule-mode': 'affinity' },
      { core_selection_mode: 'manual', policy_source: 'user', cpu_set_ids: [256, 263], game_memory_priority: 'p3',
        game_memory_priority_enabled: true, disable_fullscreen_optimizations: true, isolation_physical_cores: 4, core_schedule_mode: 'affinity' }],
  ];
  for (const [form, expected] of cases) {
    const { smart, ...fields } = form;
    if (smart) await page.click('#btn-cpu-performance');
    await setForm(page, fields);
    assert.deepEqual(await page.evaluate(() => window.collectPolicyForm()), { ...base, ...expected }, JSON.stringify(form));
  }

  // Nothing ticked: the page refuses before any command.
  await setForm(page, { ticked: [] });
  await save(page);
  assert.equal(await text(page, '#policy-save-status'), '保存失败：请至少选择一个逻辑处理器');
  assert.deepEqual((await toasts(page)).at(-1), ['error', '策略保存失败: 请至少选择一个逻辑处理器']);
  assert.equal(await page.isDisabled('#btn-policy-save'), false);

  // A realtime GPU priority alone asks; declining saves nothing and leaves the dialog editable.
  await setForm(page, { ticked: [256, 257], 'policy-gpu-priority': 'realtime' });
  await save(page);
  assert.equal(await text(page, '#app-confirm-title'), '确认实时优先级');
  assert.equal(await text(page, '#app-confirm-accept'), '确认保存实时策略');
  await page.click('#app-confirm-cancel');
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the button back');
  assert.deepEqual([await sent(page, 'core_isolation_global_save'), await sent(page, 'game_policy_save')], [[], []]);

  // Accepted: the isolation is saved first, then the policy; the dialog closes.
  await page.click('#btn-policy-save');
  await page.click('#app-confirm-accept');
  await waitUntil(page, () => !document.getElementById('game-policy-modal').open, null, 'the closed dialog');
  assert.deepEqual(await sent(page, 'core_isolation_global_save'), [{ enabled: false, physicalCores: 4, preferredCpuSetIds: [] }]);
  assert.deepEqual((await sent(page, 'game_policy_save'))[0].policy.gpu_priority, 'realtime');
  assert.deepEqual((await toasts(page)).at(-1), ['success', '已保存 游戏 g1 的游戏策略；核心隔离总开关已同步保存并对所有已启用游戏生效']);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);
});

test('games: a failing isolation save stops the policy save; a bad count is refused; a late policy read fills nothing', async ({ open }) => {
  const { page } = await openGames(open, { answers: { core_isolation_global_save: { sequence: [{ error: '核心不足' }, { value: null }] },
    core_isolation_global_get: { sequence: [{ value: { enabled: true, physical_cores: 0, preferred_cpu_set_ids: [256, 257] } },
      { value: { enabled: true, physical_cores: 0, preferred_cpu_set_ids: [256, 257] } }] } } });
  await openPolicy(page);
  assert.equal(await text(page, '#policy-isolation-global-status'), '已回读确认：核心隔离总开关已开启，对所有已启用游戏统一生效。');
  assert.equal(await page.inputValue('#policy-isolation-global-count'), '2');
  await save(page);
  assert.equal(await text(page, '#policy-isolation-global-status'), '全局核心隔离保存失败或回读失败：核心不足');
  assert.equal(await text(page, '#policy-save-status'), '保存失败：全局核心隔离保存失败或回读失败：核心不足');
  assert.deepEqual(await sent(page, 'game_policy_save'), []);

  await page.click('#policy-tab-isolation');
  for (const count of ['0', '65', '2.5', '']) {
    await page.fill('#policy-isolation-global-count', count);
    await save(page);
    assert.equal(await text(page, '#policy-save-status'), '保存失败：全局核心隔离保存失败或回读失败：请输入 1 至 64 个物理核心', count);
  }
  await page.fill('#policy-isolation-global-count', '2.5');
  await page.dispatchEvent('#policy-isolation-global-count', 'change');
  await waitUntil(page, () => document.getElementById('policy-isolation-recommendation').textContent.startsWith('不可启用'), null, 'the refusal');
  assert.equal(await text(page, '#policy-isolation-recommendation'), '不可启用：请输入 1 至 64 个物理核心');
  assert.equal((await sent(page, 'core_isolation_global_save')).length, 1);

  // Closed while the three reads run, then opened again: the late answers do not land.
  await page.click('#game-policy-modal [data-policy-close]');
  await page.evaluate(() => {
    window.__fakeShell.answer('game_policy_get', { held: true });
    window.openGamePolicy(window.gameLibraryCache[0]);
  });
  await page.click('#game-policy-modal [data-policy-close]');
  await page.evaluate(() => window.__fakeShell.release('game_policy_get', { value: { cpu_set_ids: [999] } }));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(await page.evaluate(() => window.editingRuntimePolicy), null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#cpu-topology-list .cpu-cell').length), 0);
});

test('games: the smart background switch saves its rules, and a read-back that disagrees keeps it disabled', async ({ open }) => {
  const rules = { auto_manage_enabled: false, candidates: [{ process_name: 'a.exe', action: 'limit' },
    { process_name: 'b.exe', action: 'default' }, { process_name: 'c.exe' }] };
  const { page } = await openGames(open, { answers: {
    background_list: { sequence: [{ value: rules }, { value: { ...rules, auto_manage_enabled: true } }] },
    background_selection_save: { sequence: [{ value: null }, { error: '后台锁忙' }, { value: null }] },
  } });
  const toggle = 'label:has(#background-auto-toggle)';
  const settle = () => waitUntil(page, () => !document.getElementById('background-selection-status').hidden, null, 'the switch save');
  const view = () => page.evaluate(() => [document.getElementById('background-auto-toggle').checked,
    document.getElementById('background-auto-toggle').disabled, document.getElementById('background-selection-status').textContent]);
  await page.click('.monitor-advanced summary');
  assert.deepEqual(await view(), [false, false, '']);

  await page.click(toggle);
  await settle();
  assert.deepEqual(await view(), [true, false, '智能后台管理已即时更新并回读。']);
  assert.deepEqual(await sent(page, 'background_selection_save'), [{ autoManageEnabled: true, rules: [{ process_name: 'a.exe', action: 'limit' }] }]);

  // Refused: back to the previous position and usable.
  await page.evaluate(() => document.getElementById('background-selection-status').hidden = true);
  await page.click(toggle);
  await settle();
  assert.deepEqual(await view(), [true, false, '更新失败：后台锁忙']);
  assert.deepEqual((await toasts(page)).at(-1), ['error', '智能后台管理更新失败：后台锁忙']);

  // Saved but read back as still on: the read-back shows, and the switch stays disabled
  // until the next monitor entry reads the rules again.
  await page.evaluate(() => document.getElementById('background-selection-status').hidden = true);
  await page.click(toggle);
  await settle();
  assert.deepEqual(await view(), [true, true, '更新失败：保存后回读与请求不一致']);
  await page.evaluate(() => window.loadBackgroundProcesses());
  assert.deepEqual(await view(), [true, false, '更新失败：保存后回读与请求不一致']);
});

// The power plan page's library tab in the fake shell: the plan rows with their kind
// labels and delete-block reasons, the locks while an operation or a power task runs
// or a recovery is due, the exact requests after their confirmations, and the
// comparison of up to six plans.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openPower, profileRoutes, statusView, settingsAnswer, inventory, plan, requests, settled, textOf, ACTIVE, OTHER }
  from './power_fixture.mjs';

const test = globalThis.e2eTest;

const guid = (n) => `33333333-aaaa-4bbb-8ccc-${String(n).padStart(12, '0')}`;
// The library's order puts the active plan second; the page lists it first.
const plans = () => [
  plan({ id: 'p-original', guid: OTHER, name: '平衡', kind: 'original', active: false }),
  plan(),
  plan({ id: 'p-backup', guid: guid(3), name: '游戏方案 备份', kind: 'backup', active: false, delete_block_reason: '恢复所需的备份' }),
  plan({ id: 'p-calibrated', guid: guid(4), name: '校准结果', kind: 'calibrated', active: false }),
  plan({ id: 'p-other', guid: guid(5), name: '导入方案', kind: 'imported', active: false }),
];
const libraryView = (over = {}, library = {}) => statusView({
  profiles: { revision: 7, profiles: plans(), recovery_required: false, ...library }, ...over });

const rows = (page) => page.$$eval('#power-plan-profile-list .profile', (list) => list.map((r) => {
  const [switcher, exporter, sharer, deleter] = r.querySelectorAll('button');
  return [r.querySelector('.power-profile-name').textContent, r.querySelector('.power-profile-kind').textContent,
    r.dataset.active, switcher.textContent, deleter.title,
    [switcher, exporter, sharer, deleter].map((b) => (b.disabled ? 'x' : '-')).join('')];
}));
const profiles = async (page) => (await requests(page, { all: true })).filter((r) => r.action === 'manage_profiles')
  .map((r) => r.profile);
const confirmation = async (page) => (await page.waitForSelector('#app-confirm-modal[open]'), page.evaluate(() => [document.getElementById('app-confirm-title').textContent,
  document.getElementById('app-confirm-message').textContent, document.getElementById('app-confirm-accept').textContent]));
const profileStatus = (page, text) => waitUntil(page, (t) => document.getElementById('power-plan-profile-status').textContent === t,
  text, text);

// A status view handed to the page's parts as the page's own status read does.
const showView = (page, view) => page.evaluate((v) => {
  for (const name of ['PowerPlanEditor', 'PowerPlanProfiles', 'PowerPlanView']) window[name].update(v);
}, view);

async function openLibrary(open, { status = { value: libraryView() }, operations = {} } = {}) {
  const session = await openPower(open, { routes: { status,
    manage_profiles: profileRoutes({ list: { value: libraryView() }, ...operations }) } });
  const { page } = session;
  await settled(page);
  await waitUntil(page, () => document.querySelector('#power-plan-profile-list .profile') !== null
    && !document.getElementById('btn-power-plan-profile-refresh').disabled, null, 'the listed library');
  await page.click('#power-tab-library');
  return page;
}

test('power library: the active plan first, kind labels and delete-block reasons in their order', async ({ open }) => {
  const page = await openLibrary(open, { operations: { inspect: { value: settingsAnswer(inventory(undefined,
    { scheme_guid: guid(4) })) } } });
  assert.deepEqual(await rows(page), [
    ['游戏方案', '自定义', 'true', '使用中', '当前方案正在使用，请先切换其他方案', 'x--x'],
    ['平衡', '原方案', 'false', '切换', '永久删除此方案', '----'],
    ['游戏方案 备份', '覆盖前备份', 'false', '切换', '恢复所需的备份', '---x'],
    ['校准结果', '校准方案', 'false', '切换', '永久删除此方案', '----'],
    ['导入方案', '已保存', 'false', '切换', '永久删除此方案', '----'],
  ]);
  assert.equal(await page.getAttribute('#power-plan-profile-list .profile >> nth=1 >> button >> nth=0', 'aria-label'), '切换到 平衡');
  assert.deepEqual(await page.$$eval('#power-plan-edit-source option', (o) => o.map((x) => x.textContent)),
    ['游戏方案 · 当前生效', '平衡', '游戏方案 备份', '校准结果', '导入方案']);

  // The calibrated plan in the editor with an unsaved edit cannot be deleted.
  await page.click('#power-tab-editor');
  await page.selectOption('#power-plan-edit-source', guid(4));
  await waitUntil(page, () => document.getElementById('power-plan-source-state').textContent === '未激活方案', null, 'the plan read');
  assert.deepEqual((await profiles(page)).at(-1), { operation: 'inspect', id: 'p-calibrated' });
  await page.fill('[data-power-edit="core_parking_min_cores:ac"]', '50');
  await page.click('#power-tab-library');
  assert.equal((await rows(page))[3][4], '此方案有未保存草稿，请先保存或放弃修改');

  // A single plan is kept.
  await showView(page, libraryView({}, { profiles: [plan({ active: false,
    guid: guid(9) })] }));
  assert.equal((await rows(page))[0][4], '至少保留一个方案');
});

test('power library: a render that changes nothing keeps the rows and the focus in them', async ({ open }) => {
  const page = await openLibrary(open);
  const exporter = '#power-plan-profile-list .profile >> nth=1 >> .power-profile-export';
  await page.focus(exporter);
  const focused = () => page.evaluate(() => document.activeElement.title);
  // The same library read again, and the tab pressed again: the same elements stay.
  await showView(page, libraryView());
  await page.click('#power-tab-library');
  await page.focus(exporter);
  await showView(page, libraryView());
  assert.equal(await focused(), '导出 平衡 的完整 AC/DC 配置');
  // Their presses act on the plan as it is now.
  await page.click('#power-plan-profile-list .profile >> nth=1 >> .power-profile-switch');
  assert.deepEqual(await confirmation(page), ['切换电源方案', '切换到“平衡”？其他方案不会被删除。', '切换']);
  await page.keyboard.press('Escape');
  // A renamed plan is a change: its row shows the new name.
  await showView(page, libraryView({}, { profiles: plans().map((p) => (p.id === 'p-original' ? { ...p, name: '平衡 2' } : p)) }));
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['游戏方案', '平衡 2', '游戏方案 备份', '校准结果', '导入方案']);
});

test('power library: one operation at a time, locked while a task runs or a recovery is due', async ({ open }) => {
  const page = await openLibrary(open, { operations: { switch: { held: true }, recover: { value: libraryView() } } });
  await page.click('[aria-label="切换到 平衡"]');
  assert.deepEqual(await confirmation(page), ['切换电源方案', '切换到“平衡”？其他方案不会被删除。', '切换']);
  await page.click('#app-confirm-accept');
  await profileStatus(page, '正在切换方案并校验…');
  assert.deepEqual((await rows(page)).map((r) => r[5]), ['xxxx', 'xxxx', 'xxxx', 'xxxx', 'xxxx'], 'every row locked while busy');
  assert.equal(await page.isDisabled('#btn-power-plan-profile-refresh'), true);
  assert.equal(await page.isDisabled('#power-plan-edit-source'), true);
  const before = (await requests(page, { all: true })).length;
  await page.evaluate(() => {
    const line = document.getElementById('power-plan-profile-status');
    window.__profileTexts = [];
    new MutationObserver(() => window.__profileTexts.push(line.textContent)).observe(line, { childList: true });
    window.__fakeShell.release('power_plan', { value: null });
  });
  // The settings read after the switch names the plan it loaded.
  await profileStatus(page, '已加载“游戏方案”设置');
  assert.deepEqual(await page.evaluate(() => window.__profileTexts), ['已切换；其他已保存方案仍保留', '已加载“游戏方案”设置']);
  assert.deepEqual((await profiles(page)).filter((p) => p.operation === 'switch'),
    [{ operation: 'switch', id: 'p-original', revision: 7, expected_active: ACTIVE }]);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('power_plan').length >= n + 2, before, 'the refresh');
  assert.deepEqual((await requests(page, { all: true })).slice(before).map((r) => r.action), ['status', 'inspect_settings'],
    'a switch reads the status, then the settings of the active scheme');

  // A running task locks everything but the compare button's return; recovery shows its button.
  await showView(page, libraryView({ phase: 'measuring_baseline' }));
  assert.deepEqual((await rows(page)).map((r) => r[5]), ['xxxx', 'xxxx', 'xxxx', 'xxxx', 'xxxx']);
  assert.equal(await page.isDisabled('#btn-power-plan-profile-compare'), true);
  assert.equal(await page.isDisabled('#btn-power-plan-ultimate-enable'), true);
  await showView(page, libraryView({}, { recovery_required: true }));
  assert.deepEqual((await rows(page)).map((r) => r[5]), ['xxxx', 'xxxx', 'xxxx', 'xxxx', 'xxxx']);
  assert.equal(await page.isVisible('#btn-power-plan-profile-recover'), true);
  await page.click('#btn-power-plan-profile-recover');
  await profileStatus(page, '方案库已刷新');
  assert.deepEqual((await profiles(page)).at(-1), { operation: 'recover' });
});

test('power library: delete sends the revision seen before its confirmation; Ultimate is created after one', async ({ open }) => {
  const ultimate = libraryView({}, { ultimate_source_guid: guid(8) });
  const page = await openLibrary(open, { operations: { delete: { error: '方案库版本已变化，请刷新后重试' },
    enable_ultimate: { value: ultimate } } });
  await page.click('[aria-label="删除 校准结果"]');
  assert.deepEqual(await confirmation(page), ['删除电源方案',
    '永久删除“校准结果”？此操作会从 Windows 删除该方案，不能撤销；当前使用的方案将保留。', '删除']);
  // The library moves on while the dialog is open.
  await showView(page, libraryView({ active_guid: guid(5) }, { revision: 8 }));
  await page.click('#app-confirm-accept');
  await profileStatus(page, '操作未完成：方案库版本已变化，请刷新后重试');
  assert.deepEqual((await profiles(page)).filter((p) => p.operation === 'delete'),
    [{ operation: 'delete', id: 'p-calibrated', revision: 7, expected_active: ACTIVE }]);

  // Declined: nothing sent.
  await page.click('[aria-label="删除 平衡"]');
  await page.waitForSelector('#app-confirm-modal[open]');
  await page.click('#app-confirm-cancel');
  assert.equal((await profiles(page)).filter((p) => p.operation === 'delete').length, 1);

  assert.deepEqual([await textOf(page, 'power-plan-ultimate-state'), await page.getAttribute('#power-plan-ultimate-control', 'title')],
    ['未开启', '创建卓越性能方案，不切换当前方案']);
  await page.click('#btn-power-plan-ultimate-enable');
  assert.deepEqual(await confirmation(page), ['开启卓越性能',
    '在 Windows 中创建卓越性能方案。不会切换当前方案，也不会自动应用任何导入配置。', '开启']);
  // From now on the machine has the scheme.
  await page.evaluate((view) => window.__fakeShell.answer('power_plan', { route: 'request.action', routes: {
    status: { value: view }, manage_profiles: { route: 'request.profile.operation', routes: {
      enable_ultimate: { value: view } } } } }), ultimate);
  await page.click('#app-confirm-accept');
  await profileStatus(page, '卓越性能方案已可用；当前方案未切换');
  await waitUntil(page, () => document.getElementById('power-plan-ultimate-state').textContent === '已开启', null, 'the state');
  assert.equal(await page.getAttribute('#power-plan-ultimate-control', 'data-enabled'), 'true');
  assert.equal(await page.isHidden('#btn-power-plan-ultimate-enable'), true);
  assert.deepEqual((await profiles(page)).at(-1), { operation: 'enable_ultimate' });

  // The back end could not read it.
  await showView(page, libraryView({}, { ultimate_error: '读取卓越性能失败' }));
  assert.deepEqual([await textOf(page, 'power-plan-ultimate-state'), await page.getAttribute('#power-plan-ultimate-control', 'title'),
    await page.isDisabled('#btn-power-plan-ultimate-enable')], ['读取失败', '读取卓越性能失败', true]);
});

test('power library: compare at most six plans, their values against the snapshot, back to the list where it was', async ({ open }) => {
  const many = Array.from({ length: 20 }, (_, n) => plan({ id: `p-${n}`, guid: guid(n + 10), name: `方案 ${n}`,
    kind: 'custom', active: n === 0 }));
  const comparison = {
    profiles: [{ name: '方案 2' }, { name: '方案 1' }],
    rows: [
      { name: '提升模式', subgroup_guid: 'sg', setting_guid: 'st', options: [{ index: 0, name: '禁用' }, { index: 2, name: '积极' }],
        units: '', values: [{ ac: 2, dc: 5, snapshot_ac: 2, snapshot_dc: 5 }, { ac: 0, dc: 0, error: '读取失败' }] },
      { name: '超时', subgroup_guid: 'sg', setting_guid: 'su', options: [], units: '秒',
        values: [{ ac: 5, dc: null, snapshot_ac: 5, snapshot_dc: null }, { ac: 5, dc: 5 }] },
      { name: '原始', subgroup_guid: 'sg', setting_guid: 'sv', options: [], units: '',
        values: [{ ac: 5, dc: 5 }, { ac: 5, dc: 5 }] },
    ],
  };
  const view = libraryView({ active_guid: guid(10) }, { profiles: many });
  const page = await openLibrary(open, { status: { value: view }, operations: {
    list: { value: view }, compare: { value: { ...view, profiles: { ...view.profiles, comparison } } } } });
  await page.$eval('#power-plan-profile-list', (list) => { list.scrollTop = 300; });
  await page.click('#btn-power-plan-profile-compare');
  const boxes = page.locator('#power-plan-compare-list input');
  for (const at of [7, 2, 1, 3, 4, 5]) await boxes.nth(at).check();
  assert.equal(await textOf(page, 'power-plan-compare-count'), '已选 6 / 6');
  assert.deepEqual(await boxes.evaluateAll((b) => b.filter((x) => x.disabled).length), 14, 'the unchecked boxes are disabled');
  // A re-render keeps the choice; a plan that left the library leaves it.
  await showView(page, libraryView({ active_guid: guid(10) },
    { profiles: many.filter((p) => p.id !== 'p-7') }));
  assert.equal(await textOf(page, 'power-plan-compare-count'), '已选 5 / 6');
  assert.equal(await boxes.evaluateAll((b) => b.filter((x) => x.checked).length), 5);
  await showView(page, view);
  await page.click('#btn-power-plan-compare-confirm');
  await profileStatus(page, '已生成 3 项只读对照');
  assert.deepEqual((await profiles(page)).at(-1), { operation: 'compare', ids: ['p-1', 'p-2', 'p-3', 'p-4', 'p-5'] });
  assert.equal(await page.evaluate(() => document.getElementById('power-plan-compare-dialog').open), false);

  const table = await page.$$eval('#power-plan-profile-comparison .power-compare-row', (list) => list.map((r) =>
    [...r.children].map((c) => c.innerText.replace(/\s+/g, ' ').trim())));
  // The plan names inside the cells show only in narrow layouts.
  assert.deepEqual(table, [
    ['设置', '方案 2', '方案 1'],
    ['提升模式', '当前 接通电源：积极 使用电池：未知选项（5） 保存快照 接通电源：积极 使用电池：未知选项（5）',
      '当前 接通电源：禁用 使用电池：禁用 保存快照 无保存快照 读取失败'],
    ['超时', '当前 接通电源：5 秒 使用电池：未读取 保存快照 接通电源：5 秒 使用电池：未读取', '当前 接通电源：5 秒 使用电池：5 秒 保存快照 无保存快照'],
    ['原始', '当前 接通电源：原始值 5 使用电池：原始值 5 保存快照 无保存快照', '当前 接通电源：原始值 5 使用电池：原始值 5 保存快照 无保存快照'],
  ]);
  assert.equal(await page.getAttribute('#power-plan-profile-comparison .power-compare-line >> nth=1', 'title'),
    '当前 · 使用电池 · 原始值：5');
  assert.deepEqual([await textOf(page, 'power-plan-library-title'), await textOf(page, 'power-plan-library-description'),
    await textOf(page, 'power-plan-compare-label'), await page.isHidden('#power-plan-profile-list'),
    await page.isHidden('#power-plan-ultimate-control')], ['方案对照', '2 个方案 · 3 项共同/并集设置', '返回方案库', true, true]);

  await page.click('#btn-power-plan-profile-compare');
  assert.equal(await textOf(page, 'power-plan-library-title'), '我的方案');
  assert.equal(await page.$eval('#power-plan-profile-list', (list) => list.scrollTop), 300);
});

test('power library: a whole scheme\'s comparison fills every row in order, names as text, and a newer one replaces it', async ({ open }) => {
  const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'&';
  const compared = [{ name: HOSTILE }, { name: '平衡' }, { name: '方案 3' }];
  const row = (n) => ({ name: n === 77 ? HOSTILE : `设置 ${n}`, subgroup_guid: 'sg', setting_guid: `s${n}`, options: [], units: '%',
    values: compared.map((_, p) => ({ ac: n + p, dc: n, snapshot_ac: n, snapshot_dc: n, ...(n === 139 ? { error: HOSTILE } : {}) })) });
  const answer = (count) => { const v = libraryView(); return { ...v, profiles: { ...v.profiles,
    comparison: { profiles: compared, rows: Array.from({ length: count }, (_, n) => row(n)) } } }; };
  const page = await openLibrary(open, { operations: { compare: { sequence: [{ value: answer(140) }, { value: answer(2) }] } } });
  const names = () => page.$$eval('#power-plan-profile-comparison .power-compare-setting', (l) => l.map((n) => n.textContent));
  const compare = async (count) => {
    await page.click('#btn-power-plan-profile-compare');
    await page.locator('#power-plan-compare-list input').first().check();
    await page.click('#btn-power-plan-compare-confirm');
    await waitUntil(page, (n) => document.querySelectorAll('#power-plan-profile-comparison .power-compare-setting').length === n,
      count, `${count} rows`, 15000);
  };
  await compare(140);
  const expected = Array.from({ length: 140 }, (_, n) => (n === 77 ? HOSTILE : `设置 ${n}`));
  assert.deepEqual(await names(), expected);
  assert.equal(await page.$eval('#power-plan-profile-comparison .power-compare-header', (h) => h.children[1].textContent), HOSTILE);
  assert.deepEqual(await page.$$eval('#power-plan-profile-comparison .power-compare-error', (l) => l.map((n) => n.textContent)),
    [HOSTILE, HOSTILE, HOSTILE]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // Back to the list and a second, smaller comparison: only its rows remain.
  await page.click('#btn-power-plan-profile-compare');
  await compare(2);
  assert.deepEqual(await names(), ['设置 0', '设置 1']);
});

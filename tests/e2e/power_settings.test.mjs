// The power plan page's settings list in the fake shell: order, groups, value texts,
// search and filters, keyboard selection, the inspector and the hidden attribute.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';
import { openPower, settings, setting, inventory, settingsAnswer, requests, settled, shownList, rowByName, textOf,
  PROCESSOR, DISK, OTHER } from './power_fixture.mjs';

const test = globalThis.e2eTest;

const inspector = (page) => page.$eval('#power-plan-setting-list .power-setting-inspector', (n) => n.innerText.replace(/\s+/g, ' ').trim());
const selectedName = (page) => page.evaluate(() => document.querySelector('.power-setting-row.is-selected')?.title ?? null);
const focusedName = (page) => page.evaluate(() => document.activeElement?.title ?? null);
const reread = async (page) => {
  const before = (await requests(page)).length;
  await page.click('#btn-power-plan-settings-refresh');
  await waitUntil(page, (n) => window.__powerRequests().length > n
    && !document.getElementById('power-plan-inventory-status').textContent.startsWith('正在读取'), before, 'the re-read');
};

test('power settings: rows keep their place across re-reads and plans, with group rows and value texts', async ({ open }) => {
  const first = settings();
  // The second read lists a new setting first and drops the disk group.
  const fresh = setting('aaaaaaaa-0000-4000-8000-00000000000a', { name: '新设置', ac: 3, dc: 4, units: 'ms' });
  const second = [fresh, first[2], first[1], first[0]];
  const { page } = await openPower(open, { routes: { inspect_settings: { sequence: [
    { value: settingsAnswer(inventory(first)) },
    { value: settingsAnswer(inventory(second, { scheme_guid: OTHER, errors: ['读取子组失败', '读取名称失败'] }), { active_name: '平衡' }) },
  ] } } });
  await settled(page);
  const known = [
    '# 处理器电源管理',
    '处理器性能核心放置最小核心数 | 100 % | 10 % | 隐藏',
    '处理器性能提升模式 | 2 | 1 | 显示',
    '# 常规（无子组）',
    '待机超时只读 | 未读取 | 600 秒 | 未知',
  ];
  assert.deepEqual(await shownList(page), [
    ...known,
    '# 硬盘',
    '硬盘空闲关闭 | 开启 (1) | 关闭 (0) | 显示',
  ]);
  assert.equal(await textOf(page, 'power-plan-inventory-count'), '· 4 项');
  assert.equal(await page.getAttribute(rowByName('处理器性能核心放置最小核心数'), 'data-visibility'), 'hidden');
  assert.equal(await page.getAttribute(rowByName('待机超时'), 'aria-label'), '选择设置：待机超时');

  await reread(page);
  assert.deepEqual(await shownList(page), [
    ...known,
    '# 处理器电源管理',
    '新设置只读 | 3 ms | 4 ms | 显示',
  ], 'known settings first, the new one after them');
  assert.equal(await textOf(page, 'power-plan-inventory-status'), '清单不完整：读取子组失败；读取名称失败');
  assert.equal(await textOf(page, 'power-plan-inventory-name'), '平衡');
});

test('power settings: search, group and kind filters, kept across re-reads; a lost group falls back', async ({ open }) => {
  const withoutDisk = settings().slice(0, 3);
  const { page } = await openPower(open, { routes: { inspect_settings: { sequence: [
    { value: settingsAnswer() }, { value: settingsAnswer() }, { value: settingsAnswer(inventory(withoutDisk)) },
  ] } } });
  await settled(page);
  const names = async () => (await shownList(page)).filter((l) => !l.startsWith('#')).map((l) => l.split(' | ')[0]);
  const count = () => page.$eval('.power-filter-count', (n) => n.textContent);
  const cases = [
    { search: '放置', group: 'all', kind: 'all', shown: ['处理器性能核心放置最小核心数'] },
    { search: '  BE337238 ', group: 'all', kind: 'all', shown: ['处理器性能提升模式'] },
    { search: 'disk_idle', group: 'all', kind: 'all', shown: ['硬盘空闲关闭'] },
    { search: '最少核心', group: 'all', kind: 'all', shown: ['处理器性能核心放置最小核心数'] },
    { search: '', group: PROCESSOR, kind: 'all', shown: ['处理器性能核心放置最小核心数', '处理器性能提升模式'] },
    { search: '', group: 'all', kind: 'readonly', shown: ['待机超时只读'] },
    { search: '', group: 'all', kind: 'editable', shown: ['处理器性能核心放置最小核心数', '处理器性能提升模式', '硬盘空闲关闭'] },
    { search: '', group: 'all', kind: 'hidden', shown: ['处理器性能核心放置最小核心数'] },
    { search: '', group: DISK, kind: 'readonly', shown: [] },
  ];
  for (const c of cases) {
    await page.fill('#power-plan-setting-search', c.search);
    await page.selectOption('#power-plan-setting-group', c.group);
    await page.selectOption('#power-plan-setting-kind', c.kind);
    assert.deepEqual(await names(), c.shown, JSON.stringify(c));
    assert.equal(await count(), `${c.shown.length} / 4`);
  }
  assert.equal(await page.isVisible('.power-setting-empty'), true);
  assert.equal(await inspector(page), '没有匹配的设置');
  assert.equal(await page.isVisible('.power-filter-count'), false);
  assert.deepEqual(await page.$$eval('#power-plan-setting-kind option', (o) => o.map((x) => x.textContent)),
    ['全部设置', '未保存修改', '可编辑', '只读', '系统隐藏项']);

  await page.selectOption('#power-plan-setting-kind', 'editable');
  await page.fill('#power-plan-setting-search', '硬盘');
  await reread(page);
  assert.deepEqual(await names(), ['硬盘空闲关闭'], 'the filters survive a re-read');
  assert.equal(await page.inputValue('#power-plan-setting-search'), '硬盘');
  await reread(page);
  assert.equal(await page.inputValue('#power-plan-setting-group'), 'all', 'the disk group is gone');
  assert.equal(await page.inputValue('#power-plan-setting-kind'), 'editable');
  assert.deepEqual(await names(), []);
});

test('power settings: arrow, Home and End keys move the selection among shown rows; the inspector follows', async ({ open }) => {
  const { page } = await openPower(open);
  await settled(page);
  assert.equal(await selectedName(page), '处理器性能核心放置最小核心数', 'the first row is selected at first');
  assert.equal(await inspector(page), '处理器电源管理 处理器性能核心放置最小核心数 可保持未停放的最少核心百分比 插电 AC 电池 DC '
    + '在 Windows 高级电源设置中隐藏 数值范围 标识与系统属性');
  await page.click('.power-setting-inspector summary >> text=数值范围');
  await page.click('.power-setting-inspector summary >> text=标识与系统属性');
  assert.equal(await inspector(page), '处理器电源管理 处理器性能核心放置最小核心数 可保持未停放的最少核心百分比 插电 AC 电池 DC '
    + '在 Windows 高级电源设置中隐藏 数值范围 范围 0 – 100 % · 步长 1 标识与系统属性 设置 GUID 0cc5b647-c1df-4637-891a-dec35c318583 '
    + `子组 GUID ${PROCESSOR} 隐藏属性 隐藏 Attributes 1 接口来源 Windows 本机元数据`);

  await page.focus(rowByName('处理器性能核心放置最小核心数'));
  const steps = [['ArrowUp', '处理器性能核心放置最小核心数'], ['ArrowDown', '处理器性能提升模式'], ['End', '硬盘空闲关闭'],
    ['ArrowDown', '硬盘空闲关闭'], ['ArrowUp', '待机超时'], ['Home', '处理器性能核心放置最小核心数']];
  for (const [key, name] of steps) {
    await page.keyboard.press(key);
    assert.equal(await selectedName(page), name, key);
    assert.equal(await focusedName(page), name, `focus after ${key}`);
  }
  // Hidden rows are skipped.
  await page.selectOption('#power-plan-setting-kind', 'editable');
  await page.focus(rowByName('处理器性能提升模式'));
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedName(page), '硬盘空闲关闭');

  await page.selectOption('#power-plan-setting-kind', 'all');
  await page.click(rowByName('待机超时'));
  await page.click('.power-setting-inspector summary >> text=标识与系统属性');
  const readOnly = await inspector(page);
  assert.ok(readOnly.startsWith('常规（无子组） 待机超时 系统未提供说明 AC 未读取 · DC 600 秒 系统管理的设置'), readOnly);
  assert.ok(readOnly.includes('隐藏属性 未读取 Attributes 未读取'), readOnly);
  assert.equal(await page.isDisabled('#power-setting-hidden-box'), true);
  assert.equal(await page.getAttribute('.power-setting-hidden', 'title'), '隐藏属性未读取');
  await page.click(rowByName('处理器性能提升模式'));
  await page.click('.power-setting-inspector summary >> text=可选值');
  assert.ok((await inspector(page)).includes('可选值 0 未命名 1 未命名'));
  assert.deepEqual(await page.$$eval('[data-power-edit="boost_mode:ac"] option', (o) => o.map((x) => [x.textContent, x.disabled])), [
    ['禁用 (0)', false], ['启用 (1)', false], ['积极 (2)', false], ['高效启用 (3)', false], ['高效积极 (4)', false],
    ['保证性能下积极 (5)', true], ['保证性能下高效积极 (6)', false]]);
});

test('power settings: the hidden attribute changes one setting at a time and is put back on failure', async ({ open }) => {
  const { page } = await openPower(open, { routes: { set_setting_visibility: { held: true } } });
  await settled(page);
  await page.click(rowByName('处理器性能提升模式'));
  assert.equal(await page.getAttribute('#power-setting-hidden-box', 'aria-label'), '处理器性能提升模式 系统隐藏属性（可修改）');
  assert.equal(await page.getAttribute('.power-setting-hidden', 'title'), '修改系统电源设置可见性');
  await page.check('#power-setting-hidden-box');
  const sent = (await requests(page)).filter((r) => r.action === 'set_setting_visibility');
  assert.deepEqual(sent, [{ action: 'set_setting_visibility', setting_subgroup: PROCESSOR,
    setting_guid: 'be337238-0d82-4146-a960-4f3749d470c7', setting_hidden: true }]);
  assert.equal(await page.isDisabled('#power-setting-hidden-box'), true);
  await page.click(rowByName('硬盘空闲关闭'));
  assert.equal(await page.isDisabled('#power-setting-hidden-box'), true, 'every box is locked meanwhile');
  await page.click(rowByName('处理器性能提升模式'));
  await page.evaluate(() => window.__fakeShell.release('power_plan', { value: null }));
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '隐藏属性已修改并回读', null, 'the change');
  assert.equal(await page.isChecked('#power-setting-hidden-box'), true);
  assert.equal(await page.isDisabled('#power-setting-hidden-box'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'power-setting-hidden-box');
  assert.equal(await page.getAttribute(rowByName('处理器性能提升模式'), 'data-visibility'), 'hidden');
  await page.selectOption('#power-plan-setting-kind', 'hidden');
  assert.equal((await shownList(page)).filter((l) => !l.startsWith('#')).length, 2);
  await page.selectOption('#power-plan-setting-kind', 'all');

  await page.click(rowByName('处理器性能核心放置最小核心数'));
  await page.uncheck('#power-setting-hidden-box');
  await page.evaluate(() => window.__fakeShell.release('power_plan', { error: '回读不一致' }));
  await waitUntil(page, () => document.getElementById('power-plan-inventory-status').textContent === '隐藏属性未修改：回读不一致',
    null, 'the failure');
  assert.equal(await page.isChecked('#power-setting-hidden-box'), true, 'the box went back');
  assert.equal(await page.getAttribute(rowByName('处理器性能核心放置最小核心数'), 'data-visibility'), 'hidden');
});

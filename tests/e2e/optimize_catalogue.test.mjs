// The optimize page in the fake shell: grouping into views and categories, search,
// the state filter, the restriction and status rules on the cards, and the list read.
import assert from 'node:assert/strict';
import { text } from './expect.mjs';
import { row, timerValue, catalogue, openOptimize, settled, card, shownIds, notice } from './optimize_fixture.mjs';

const test = globalThis.e2eTest;
const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'&';

const tabs = (page) => page.$$eval('#optimization-categories button',
  (all) => all.map((b) => `${b.textContent}${b.getAttribute('aria-pressed') === 'true' ? '*' : ''}`));
const figures = (page) => page.evaluate(() => ['applied-count', 'eligible-count', 'reboot-count', 'limited-count',
  'batch-summary', 'result-count'].map((id) => document.getElementById('optimization-' + id).textContent));

test('optimize: views, categories, search and the state filter', async ({ open }) => {
  // Debunked wins over the copy row's input group; an entry without a copy row goes to
  // the advanced view with the back end's own texts, which stay text.
  const uniq = [
    ...catalogue().map((r) => (r.id === 'raw_mouse_throttle'
      ? row(r.id, { evidence_level: 'Debunked', implemented: false, applied: null, current_value: null }) : r)),
    row('later_addition', { name: HOSTILE, summary: '后来加入的项目' }),
  ];
  const { page } = await openOptimize(open, { rows: uniq });

  assert.deepEqual(await shownIds(page), ['timer_precision', 'pointer_accel_off', 'audio_enhance_off',
    'game_dvr_capture_off', 'hags_detect', 'mpo_off', 'sysmain_off', 'visual_effects_perf']);
  assert.deepEqual(await tabs(page), ['全部项目*', '输入响应', '网络', '音频', '游戏兼容', '系统调度', '桌面']);
  assert.deepEqual(await page.$$eval('[data-opt-view]', (all) => all.map((b) => b.textContent)),
    ['优化项目8', '高级设置3', '拒绝清单2']);
  assert.deepEqual(await page.$$eval('#tweak-list-container .opt-section-title',
    (all) => all.map((h) => h.textContent)), ['输入响应2 项', '音频1 项', '游戏兼容3 项', '系统调度1 项', '桌面1 项']);
  // The page's own names replace the back end's where it has a copy row.
  assert.equal(await text(page, `${card('mpo_off')} .tweak-name`), '关闭多平面覆盖（MPO）');

  const standard = ['timer_precision', 'pointer_accel_off', 'audio_enhance_off', 'game_dvr_capture_off', 'hags_detect',
    'mpo_off', 'sysmain_off', 'visual_effects_perf'];
  const noMatch = '没有匹配的项目请调整搜索或状态筛选。清除筛选';
  const cases = [
    { act: { category: 'gaming' }, ids: ['game_dvr_capture_off', 'hags_detect', 'mpo_off'] },
    // The catalogue has nothing in this category: no filter is to blame.
    { act: { category: 'network' }, ids: [], empty: '「网络」分类暂无项目项目目录中没有属于此分类的条目。查看全部项目',
      leave: '[data-opt-category="all"]', after: standard },
    { act: { view: 'advanced' }, ids: ['windows_search_off', 'netbios_off', 'later_addition'],
      tabs: ['受限能力与机制*'], note: '高级项不进入批量应用，使用前请确认适用条件与恢复方式。' },
    { act: { view: 'rejected' }, ids: ['raw_mouse_throttle', 'debunked_tcp_ack'], tabs: ['不进入优化流程*'],
      note: '以下项目保留原因与来源，不提供测试或应用入口。' },
    // A search ignores view and category; the service name and id count too.
    { act: { search: 'SYSMAIN' }, ids: ['sysmain_off'], tabs: ['全部搜索结果*'] },
    { act: { search: 'wsearch' }, ids: ['windows_search_off'] },
    { act: { search: '后来加入' }, ids: ['later_addition'] },
    // A read-only entry that reads as on is no applied entry: not in the filter, not counted.
    { act: { view: 'standard', filter: 'applied' }, ids: [], empty: noMatch },
    { act: { filter: 'available' }, ids: ['timer_precision', 'pointer_accel_off', 'audio_enhance_off', 'game_dvr_capture_off', 'mpo_off',
      'sysmain_off', 'visual_effects_perf'] },
    { act: { filter: 'limited' }, ids: ['hags_detect'] },
    { act: { search: 'nothing-matches' }, ids: [], empty: noMatch, leave: '[data-opt-clear]', after: standard },
  ];
  for (const c of cases) {
    if (c.act.view) await page.click(`[data-opt-view="${c.act.view}"]`);
    if (c.act.category) await page.click(`[data-opt-category="${c.act.category}"]`);
    if (c.act.search !== undefined) await page.fill('#optimization-search', c.act.search);
    if (c.act.filter) await page.selectOption('#optimization-state-filter', c.act.filter);
    const label = JSON.stringify(c.act);
    assert.deepEqual(await shownIds(page), c.ids, label);
    if (c.tabs) assert.deepEqual(await tabs(page), c.tabs, label);
    if (c.note) assert.equal(await text(page, '.opt-view-note'), c.note, label);
    if (c.empty) {
      assert.equal(await text(page, '.opt-empty'), c.empty, label);
      assert.equal(await text(page, '#optimization-result-count'), `显示 0 / ${uniq.length} 项`);
    }
    if (c.leave) {
      await page.click(`.opt-empty ${c.leave}`);
      assert.deepEqual(await shownIds(page), c.after, label);
      assert.equal(await page.inputValue('#optimization-search'), '');
      assert.equal(await page.inputValue('#optimization-state-filter'), 'all');
    }
    // A view switch clears the search.
    if (c.act.view) assert.equal(await page.inputValue('#optimization-search'), '', label);
  }
  assert.equal((await shownIds(page)).length, 8, 'cleared back to the standard view');
  // Applied: hags is read-only and does not count, nor draw the applied edge; three
  // measured entries wait; hags is limited.
  assert.deepEqual(await figures(page), ['0', '3', '0', '1', '仅 MEASURED 项', `显示 8 / ${uniq.length} 项`]);
  assert.equal(await page.getAttribute(card('hags_detect'), 'data-applied'), 'false');
  // Test buttons: none for a read-only entry, disabled for a cross-reboot one, named by protocol.
  const tests = await page.$$eval('#tweak-list-container .tweak', (all) => Object.fromEntries(all.map((c) => {
    const b = c.querySelector('[data-opt-test]');
    return [c.dataset.tweakId, b ? `${b.textContent}${b.disabled ? ' (off)' : ''}` : null];
  })));
  assert.deepEqual(tests, { timer_precision: '前后差异', pointer_accel_off: '验证状态', audio_enhance_off: '验证状态',
    game_dvr_capture_off: '验证状态', hags_detect: null, mpo_off: '跨重启实验 (off)', sysmain_off: '验证状态',
    visual_effects_perf: '性能对比' });
  assert.equal(await page.evaluate(() => window.__pwned || 0), 0);
  await page.click('[data-opt-view="advanced"]');
  assert.equal(await text(page, `${card('later_addition')} .tweak-name`), HOSTILE);
  assert.equal(await page.locator('#tweak-list-container img').count(), 0);
});

test('optimize: restriction and status of each card, and its controls', async ({ open }) => {
  const t = (over) => timerValue(over);
  const cases = [
    { id: 'c_probe', over: { probe_error: '读取超时', applied: null }, status: '读取失败', tone: 'error', off: true },
    // A row that says nothing about its state is a failed read, not a pending one.
    { id: 'c_unread', over: { applied: null }, status: '读取失败', tone: 'error', off: true },
    { id: 'c_readonly', over: { readonly: true, applied: true, current_value: { status_text: '已显式启用' } }, status: '已显式启用',
      mark: '只读' },
    { id: 'rss_queue_count', over: { applied: true, can_revert: false, current_value: { adapters: [{ Name: 'LAN', Queues: 2 }] } },
      status: '已符合目标 · 非工具管理', tone: 'warning', mark: '未接管' },
    { id: 'c_debunked', over: { evidence_level: 'Debunked', implemented: false, applied: null, current_value: null },
      status: '拒绝应用', tone: '', mark: '不开放' },
    { id: 'c_unsupported', over: { current_value: { supported: false, action_hint: '需要独立网卡' } },
      status: '需要独立网卡', tone: 'warning', off: true },
    { id: 'c_no_snapshot', over: { applied: true, can_reset_to_default: false }, status: '无原始快照 · 不接管', tone: 'warning', off: true },
    { id: 'c_reset_only', over: { applied: true }, status: '已启用 · 无原始快照', tone: 'warning', off: false },
    { id: 'c_snapshot', over: { applied: true, can_revert: true }, status: '已应用 · 回读一致', tone: 'success', off: false },
    { id: 'c_plain', over: {}, status: '未应用', tone: '', off: false },
    { id: 'c_incomplete', over: { current_value: null }, status: '读取失败', tone: 'error', off: true },
  ];
  const timers = [
    [t({ target_ms: null }), '待设置计时器目标'],
    [t({ min_ms: 0 }), '计时器合法范围未确认'],
    [t({ min_ms: 2, max_ms: 1 }), '计时器合法范围未确认'],
    [t({ target_ms: 0.4 }), '计时器目标超出本机范围'],
    [t({ apply_ready: false, apply_hint: '请先扫描' }), '请先扫描'],
    [t({ apply_ready: false }), '计时器参数未就绪'],
    [t(), ''],
  ];
  const base = cases.map((c) => row(c.id, { ...c.over }));
  // The advanced view holds every entry without a copy row; rejected holds the debunked one.
  const { page } = await openOptimize(open, { rows: [...base, row('timer_precision', {
    evidence_level: 'Measured', one_click: true, current_value: timers[0][0], test_protocol: 'direct_measure' })] });
  assert.deepEqual(await notice(page), { text: '3 项读取失败，已禁止修改这些项目。', tone: 'error' });
  for (const view of ['advanced', 'rejected']) {
    await page.click(`[data-opt-view="${view}"]`);
    for (const c of cases.filter((x) => (view === 'rejected') === (x.id === 'c_debunked'))) {
      const got = await page.locator(card(c.id)).evaluate((el) => ({
        status: el.querySelector('.tweak-status-label').textContent,
        tone: el.querySelector('.tweak-status').getAttribute('data-tone'),
        mark: el.querySelector('.opt-mark')?.textContent,
        off: el.querySelector('[data-opt-toggle]')?.disabled,
        error: el.querySelector('.opt-error')?.textContent,
      }));
      assert.equal(got.status, c.status, c.id);
      if (c.tone !== undefined) assert.equal(got.tone, c.tone, c.id);
      if (c.mark) assert.equal(got.mark, c.mark, c.id);
      else assert.equal(got.off, c.off, c.id);
    }
  }
  await page.click('[data-opt-view="advanced"]');
  assert.equal(await text(page, `${card('c_incomplete')} .opt-error`), '系统未返回完整的状态与能力信息');
  // The applied edge, the "applied" filter and the overview figure agree: the read-only
  // entry and the unmanaged queue entry read as on but are not applied by the tool.
  const edged = await page.$$eval('#tweak-list-container .tweak[data-applied="true"]', (all) => all.map((c) => c.dataset.tweakId));
  assert.deepEqual(edged, ['c_no_snapshot', 'c_reset_only', 'c_snapshot']);
  await page.selectOption('#optimization-state-filter', 'applied');
  assert.deepEqual(await shownIds(page), edged);
  assert.equal(await text(page, '#optimization-applied-count'), String(edged.length));
  await page.selectOption('#optimization-state-filter', 'all');
  assert.equal(await text(page, `${card('rss_queue_count')} .opt-hint`),
    '当前队列数已是 1–2。没有修改前快照，无法确定应恢复到多少；工具不会擅自改大或关闭 RSS。');

  // The timer's parameter rules, one list read each.
  await page.click('[data-opt-view="standard"]');
  for (const [value, expected] of timers) {
    await page.evaluate((v) => window.__fakeShell.answer('tweak_list', { value: [{
      ...window.OptimizationItems.optItem('timer_precision'), probe_error: null, applied: false, current_value: v }] }), value);
    await page.click('#optimization-refresh');
    await settled(page);
    const got = await page.locator(card('timer_precision')).evaluate((el) => ({
      status: el.querySelector('.tweak-status-label').textContent,
      off: el.querySelector('[data-opt-toggle]').disabled,
      test: el.querySelector('[data-opt-test]').disabled,
    }));
    assert.deepEqual(got, { status: expected || '未应用', off: Boolean(expected), test: Boolean(expected) },
      JSON.stringify(value));
  }
});

test('optimize: one shared list read, the freshness window, and a failed read', async ({ open }) => {
  const { page } = await openOptimize(open, { clock: true, answers: { tweak_list: { sequence: [
    { value: catalogue() }, { value: catalogue() }, { error: '读取任务中断' }, { value: { rows: [] } }] } } });
  const reads = () => page.evaluate(() => window.__fakeShell.callsOf('tweak_list').length);
  const idle = () => page.evaluate(() => window.OptimizationItems.opt.request);
  await idle();
  assert.equal(await reads(), 1);
  // Ten seconds later, entering the page again and the warm-up do not read.
  await page.clock.runFor(10000);
  await page.evaluate(async () => {
    await window.loadPage('monitor');
    await window.loadPage('optimize');
  });
  assert.equal(await reads(), 1, 'fresh within 30 s');
  // Refresh always reads; two at once are one read.
  await page.evaluate(() => Promise.all([window.loadTweakList(), window.loadTweakList({ force: true })]));
  assert.equal(await reads(), 2);
  assert.deepEqual(await notice(page), {
    text: '系统状态已更新；证据等级不代表本机收益，待重启仅记录本次会话的配置变更。', tone: '' });
  // A failed read leaves no switch usable on stale state.
  await page.click('#optimization-refresh');
  await idle();
  assert.deepEqual(await notice(page), { text: '加载失败：读取任务中断', tone: 'error' });
  assert.equal(await text(page, `${card('pointer_accel_off')} .opt-error`), '列表刷新失败，状态已失效');
  assert.equal(await page.locator('[data-opt-toggle]:not([disabled])').count(), 0);
  // Unforced reads wait 5 s after an attempt and 30 s after the last success.
  for (const [step, expected] of [[0, 3], [5000, 3], [24999, 3], [1, 4]]) {
    await page.clock.runFor(step);
    await page.evaluate(() => window.loadTweakList({ force: false }));
    assert.equal(await reads(), expected, `after ${step} ms more`);
  }
  assert.deepEqual(await notice(page), { text: '加载失败：系统未返回有效项目列表', tone: 'error' });

  // Visibility updates read only while this page is the one on screen.
  const push = (event, payload) => page.evaluate(([e, p]) => window.__fakeShell.push(e, p), [event, payload]);
  const updates = [
    { step: 'the window is hidden', act: () => push('window-presentation', false), reads: 4 },
    { step: 'shown again with this page', act: () => push('window-presentation', true), reads: 5 },
    { step: 'focus while another page is shown', act: async () => {
      await page.evaluate(() => window.loadPage('power-plan'));
      await page.clock.runFor(30000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    }, reads: 5 },
  ];
  await page.clock.runFor(30000);
  for (const u of updates) {
    await u.act();
    await page.clock.runFor(20); // one animation frame
    assert.equal(await reads(), u.reads, u.step);
  }
});

test('optimize: the layout steps of the page and of the navigation beside it', async ({ open }) => {
  const { page } = await openOptimize(open);
  const measure = () => page.evaluate(() => {
    const px = (el, p) => getComputedStyle(el).getPropertyValue(p);
    const sidebar = document.getElementById('sidebar').getBoundingClientRect();
    return {
      sidebar: [Math.round(sidebar.width), Math.round(sidebar.height)],
      cards: px(document.querySelector('#page-optimize .opt-grid'), 'grid-template-columns').split(' ').length,
      overview: px(document.querySelector('#page-optimize .opt-overview'), 'grid-template-columns').split(' ').length,
      labels: px(document.querySelector('.nav-btn .nav-text'), 'display'),
    };
  });
  const steps = [
    [1440, { sidebar: [214, 868], cards: 2, overview: 4, labels: 'flex' }],
    [1100, { sidebar: [176, 868], cards: 2, overview: 4, labels: 'flex' }],
    [900, { sidebar: [72, 868], cards: 2, overview: 4, labels: 'none' }],
    [700, { sidebar: [72, 868], cards: 1, overview: 2, labels: 'none' }],
    [420, { sidebar: [420, 60], cards: 1, overview: 2, labels: 'none' }],
  ];
  for (const [width, expected] of steps) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await measure(), expected, `${width} px`);
  }
  // Another page keeps the frame's own navigation.
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.evaluate(() => window.loadPage('power-plan'));
  assert.deepEqual((await measure()).sidebar, [214, 868]);
});

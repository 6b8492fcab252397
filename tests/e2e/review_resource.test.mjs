// The resource card of the review page against the fake shell: eligible, partial and
// excluded reports, the comparison table, status reads by revision, polling only
// while shown, failures that keep the records, and the return handshake.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import {
  openResources, resourceReport, trayReport, resourceProcess, resourceStatus, comparisonRows, toned, dialogShown,
} from './review_fixture.mjs';

const test = globalThis.e2eTest;

const card = (page) => page.evaluate(() => Object.fromEntries(['review-resource-state', 'review-private-value', 'review-private-note',
  'review-cpu-value', 'review-cpu-note', 'review-working-value', 'review-working-note', 'review-process-value', 'review-process-note',
  'review-sample-context', 'review-resource-service-state', 'review-service-private', 'review-service-cpu', 'review-notice',
  'review-comparison-note'].map((id) => {
  const el = document.getElementById(id);
  return [id.replace('review-', ''), [el.textContent, el.getAttribute('data-tone') || '']];
})));
const timeOf = (page, ms, withDate) => page.evaluate(([m, d]) => (d ? new Date(m).toLocaleString('zh-CN', { hour12: false })
  : new Date(m).toLocaleTimeString('zh-CN', { hour12: false })), [ms, withDate]);
const settled = (page) => waitUntil(page, () => document.getElementById('review-resource-state').textContent === '已测量', null,
  'the first status is drawn');
const statusCalls = (page) => page.evaluate(() => window.__fakeShell.callsOf('runtime_resource_baseline_status').length);

test('review resource card: a visible measurement fills the card and its row; the comparison and details follow', async ({ open }) => {
  const report = resourceReport();
  const { page } = await openResources(open, {
    status: { sequence: [{ value: resourceStatus() }, { value: resourceStatus({ revision: 2, reports: [report], last_report: report }) }] },
    answers: { measure_runtime_resource_baseline: { held: true } },
  });
  assert.deepEqual(await comparisonRows(page), [['visible', '面板显示未知状态', '未测量', '未测量', '未测量'],
    ['tray', '托盘常驻未知状态', '未测量', '未测量', '未测量']]);
  assert.deepEqual((await card(page))['comparison-note'], ['尚无对照数据；未测量不等于零占用。', '']);
  assert.equal(await page.isDisabled('#review-process-details'), true);

  await page.click('#btn-runtime-resource-baseline');
  await waitUntil(page, () => window.__fakeShell.callsOf('measure_runtime_resource_baseline').length === 1, null, 'the measurement starts');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('measure_runtime_resource_baseline')[0].args), { mode: 'visible' });
  assert.equal(await text(page, '#btn-runtime-resource-baseline'), '测量中…');
  assert.equal(await page.isDisabled('#btn-runtime-resource-baseline'), true);
  assert.equal(await page.getAttribute('#runtime-resource-baseline-result', 'aria-busy'), 'true');
  assert.deepEqual(await page.$$eval('[data-resource-start]', (bs) => bs.map((b) => b.disabled)), [true, true]);
  let shown = await card(page);
  assert.deepEqual(shown['resource-state'], ['测量中…', 'progress']);
  assert.deepEqual(shown['sample-context'], ['面板显示测试中，约 15 秒。请保持窗口及游戏状态不变。', 'progress']);
  // A second press while it runs sends nothing.
  await page.evaluate(() => document.getElementById('btn-runtime-resource-baseline').click());

  await page.evaluate((r) => window.__fakeShell.release('measure_runtime_resource_baseline', { value: r }), report);
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '已测量', null, 'the report is drawn');
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('measure_runtime_resource_baseline').length), 1);
  shown = await card(page);
  const clock = await timeOf(page, report.captured_at_unix_ms, false);
  assert.deepEqual(shown, {
    'resource-state': ['已测量', 'success'], 'private-value': ['84.5MB', ''], 'private-note': ['私有工作集 · 含 WebView2', ''],
    'cpu-value': ['0.62%', ''], 'cpu-note': ['按整机逻辑处理器归一', ''], 'working-value': ['201.5MB', ''],
    'working-note': ['含共享页，非独占内存', ''], 'process-value': ['2个', ''], 'process-note': ['1 个 WebView2 子进程', ''],
    'sample-context': [`前台窗口 · 0 个游戏会话 · 15000 ms · ${clock}`, ''], 'resource-service-state': ['运行中 · PID 1880 · 自动', ''],
    'service-private': ['9.8 MB', ''], 'service-cpu': ['0.05%', ''],
    notice: ['资源测量完成；仅代表本次状态和采样窗口，不代表长期占用。', 'success'],
    'comparison-note': ['各行保留最近一次有效测量；请保持相同游戏与系统负载再比较。', ''],
  });
  const when = await timeOf(page, report.captured_at_unix_ms, true);
  assert.deepEqual(await comparisonRows(page), [['visible', '面板显示前台窗口', '84.5 MB', '0.618%', `0 个游戏${when}15000 ms`],
    ['tray', '托盘常驻未知状态', '未测量', '未测量', '未测量']]);
  assert.deepEqual(await page.$$eval('#review-resource-comparison tr', (trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll('button')).map((b) => b.textContent))), [['测量', '明细'], ['隐藏后测量']]);
  assert.equal(await text(page, '#btn-runtime-resource-baseline'), '测量当前占用');
  assert.equal(await page.getAttribute('#runtime-resource-baseline-result', 'aria-busy'), null);
  // The measurement ends with one more status read, which finds the same report.
  await waitUntil(page, () => window.__fakeShell.callsOf('runtime_resource_baseline_status').length === 2, null, 'the closing read');

  await page.click('[data-resource-details="visible"]');
  const dialog = await dialogShown(page);
  assert.equal(dialog.title, '运行资源明细');
  assert.deepEqual(dialog.rows.slice(0, 12), [['场景', '前台窗口 · 0 个游戏会话'], ['采样窗口', '15000 ms'], ['测量时间', when],
    ['窗口状态', '前台窗口 → 前台窗口'], ['对照资格', '状态稳定，可纳入对照'], ['逻辑处理器', '16'], ['运行中游戏', '0'], ['句柄小计', '1040'],
    ['统计范围', '本工具进程树，含 WebView2；共享服务单独列出。缺失字段不等于 0。'],
    ['内存口径', '进程内存占用 = 私有工作集（独占驻留物理内存）。私有提交不是物理内存；总工作集含可能重复的共享页。'],
    ['私有提交小计', '140.3 MB'], ['服务名称', 'PresentMonService']]);
  assert.deepEqual(dialog.rows.slice(12), [['PID', '1880'], ['依赖', '无'], ['工作集', '24.5 MB'], ['私有提交', '12.3 MB'],
    ['私有工作集', '9.8 MB'], ['CPU', '0.051%']]);
  assert.deepEqual(await page.$$eval('#review-dialog-body tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent))),
    [['kova.exe / main', '4200 / 812', '38', '640', '52.3', '88.5', '120.8', '0.412'],
      ['msedgewebview2.exe / webview', '4260 / 4200', '21', '400', '32.3', '51.8', '80.8', '0.206']]);
  assert.deepEqual(await page.$$eval('#review-dialog-body > p', (ps) => ps.map((p) => p.textContent)), ['前台窗口保持不变。', '主指标为真实私有工作集。']);
});

test('review resource reports: partial, excluded by a state change, a stopped service, different games', async ({ open }) => {
  const visible = resourceReport({}, { games: { readable: true, pids: [9001], sessions: [['g-1', 9001, 1]] } });
  const tray = trayReport();
  const { page } = await openResources(open, {
    status: { value: resourceStatus({ revision: 4, reports: [visible, tray], last_report: tray }) },
  });
  // The two kept reports saw different games.
  assert.deepEqual((await card(page))['comparison-note'], ['游戏会话不同，不能直接比较。各行保留该状态最近一次有效测量。', 'warning']);
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '61.5 MB']);

  // One process without a private working set: totals stay, the report is partial and kept out.
  const partial = trayReport({ processes: [resourceProcess(), resourceProcess({ pid: 4260, private_working_set_mb: null, cpu_percent: null,
    private_working_set_error: '拒绝访问' })] });
  const measureWith = async (report, mode) => {
    const reads = await statusCalls(page);
    await page.evaluate(([r, m]) => {
      window.__fakeShell.answer('measure_runtime_resource_baseline', { value: r });
      document.querySelector(`[data-resource-start="${m}"]`).click();
    }, [report, mode]);
    await waitUntil(page, (n) => !document.getElementById('btn-runtime-resource-baseline').disabled
      && window.__fakeShell.callsOf('runtime_resource_baseline_status').length > n, reads, 'the measurement ends');
  };
  await measureWith(partial, 'tray');
  let shown = await card(page);
  assert.deepEqual(shown['resource-state'], ['部分不可读', 'warning']);
  assert.deepEqual(shown['private-value'], ['61.5MB', '']);
  assert.deepEqual(shown['private-note'], ['私有工作集 · 仅可读小计', '']);
  assert.deepEqual(shown['cpu-note'], ['仅可读小计 · 按整机归一', '']);
  assert.deepEqual(shown['working-note'], ['含共享页，非独占内存', '']);
  assert.deepEqual(shown.notice, ['测量完成；缺失字段不计为 0，合计仅包含可读部分。', 'warning']);
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '61.5 MB']);
  await page.click('#review-process-details');
  assert.deepEqual((await dialogShown(page)).rows.find(([label]) => label === 'PID 4260'), ['PID 4260', '拒绝访问']);
  await page.keyboard.press('Escape');

  // A game started during a tray measurement: excluded, the earlier tray row stays.
  const changed = trayReport({ total_private_working_set_mb: 99, presentmon_service: { name: 'PresentMonService', installed: true,
    running: false, pid: null, start_mode: '手动' } }, { games_changed: true, comparison_eligible: false, reason: '采样期间游戏会话变化' });
  await measureWith(changed, 'tray');
  shown = await card(page);
  assert.deepEqual(shown['resource-state'], ['状态变化', 'warning']);
  assert.match(shown['sample-context'][0], / · 采样期间游戏会话变化；已有有效对照保留。$/);
  assert.equal(shown['sample-context'][1], 'warning');
  assert.deepEqual(shown.notice, ['采样期间游戏会话变化', 'warning']);
  assert.deepEqual(shown['resource-service-state'], ['未运行 · 手动', '']);
  assert.deepEqual([shown['service-private'][0], shown['service-cpu'][0]], ['不适用', '不适用']);
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '61.5 MB']);

  // Not eligible without a state change; a report with no processes reads nothing.
  await measureWith(resourceReport({ processes: [], presentmon_service: null }, { comparison_eligible: false, reason: '指标不完整' }), 'visible');
  shown = await card(page);
  assert.deepEqual(shown['resource-state'], ['未纳入对照', 'warning']);
  assert.deepEqual([shown['private-value'][0], shown['cpu-value'][0], shown['working-value'][0]], ['不可读', '不可读', '不可读']);
  assert.deepEqual([shown['resource-service-state'][0], shown['service-private'][0]], ['状态不可读', '不可读']);
});

test('review resource status: revisions, busy progress, polling only while shown, a failed read keeps the records', async ({ open }) => {
  const report = resourceReport();
  const { page } = await openResources(open, {
    clock: true,
    status: { value: resourceStatus({ revision: 3, reports: [report], last_report: report, return_latency_ms: 212.6,
      window_return: { pending: false, elapsed_ms: 48.2, captured_at_unix_ms: Date.UTC(2026, 2, 1, 8, 1, 0), error: null } }) },
  });
  await settled(page);
  const clock = await timeOf(page, Date.UTC(2026, 2, 1, 8, 1, 0), false);
  assert.deepEqual(await toned(page, 'review-return-time'),
    [`回窗耗时：213 ms · 原生请求显示至页面两帧确认（非输入延迟）；最近普通回窗：48 ms · ${clock}（页面两帧确认，非数据全部刷新）`, '']);
  assert.deepEqual(await toned(page, 'review-resource-state'), ['已测量', 'success']);

  // Another process started a measurement: the status reports it busy with progress, and is
  // read once a second while the page is shown.
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { value: {
    revision: 5, busy: true, mode: 'tray', reports: [], last_report: null, check_progress: '托盘采样 12 / 40 秒',
    return_timing_error: '3 秒内未收到页面绘制确认；不是零延迟', window_return: { pending: true } } }));
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '诊断采集中', null, 'the busy status');
  assert.deepEqual(await toned(page, 'review-sample-context'), ['托盘采样 12 / 40 秒', 'progress']);
  assert.equal(await page.isDisabled('#btn-runtime-resource-baseline'), true);
  assert.deepEqual(await toned(page, 'review-return-time'), ['回窗耗时：3 秒内未收到页面绘制确认；不是零延迟；最近普通回窗：确认中', 'warning']);
  // The revision's reports replaced the comparison: none kept.
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['未测量', '未测量']);
  const before = await statusCalls(page);
  await page.clock.runFor(1000);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('runtime_resource_baseline_status').length === n + 1, before, 'a poll after 1 s');

  // Leaving for a page other than review or baseline stops the reads; coming back resumes them.
  await page.evaluate(() => window.loadPage('monitor'));
  await page.clock.runFor(5000);
  const away = await statusCalls(page);
  await page.clock.runFor(5000);
  assert.equal(await statusCalls(page), away);
  await page.evaluate(() => window.loadPage('baseline'));
  await page.clock.runFor(20);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('runtime_resource_baseline_status').length > n, away, 'a read on return');
  await page.clock.runFor(1000);
  await waitUntil(page, (n) => window.__fakeShell.callsOf('runtime_resource_baseline_status').length > n + 1, away, 'polling resumes');

  // A failed read keeps what is shown; the next good read redraws at the same revision.
  await page.evaluate(() => window.loadPage('review'));
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { error: '桥接超时' }));
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-sample-context').textContent.startsWith('结果同步失败'), null, 'the failed read');
  assert.deepEqual(await toned(page, 'review-sample-context'), ['结果同步失败：桥接超时；已有记录保留，可重新同步。', 'error']);
  assert.deepEqual(await toned(page, 'review-resource-state'), ['诊断采集中', 'progress']);
  await page.evaluate((r) => window.__fakeShell.answer('runtime_resource_baseline_status',
    { value: { revision: 5, busy: false, reports: [r], last_report: r } }), report);
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '已测量', null, 'the redraw');
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '未测量']);
  // An older revision is dropped, as is a malformed snapshot (a failure that keeps the records).
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { value: { revision: 4, busy: true } }));
  await page.click('#review-resource-sync');
  await page.clock.runFor(10);
  assert.deepEqual(await toned(page, 'review-resource-state'), ['已测量', 'success']);
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { value: { revision: '6' } }));
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-sample-context').textContent.startsWith('结果同步失败'), null, 'the bad snapshot');
  assert.equal(await text(page, '#review-sample-context'), '结果同步失败：原生测量状态格式无效；已有记录保留，可重新同步。');
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '未测量']);
});

test('review resource failures: a refused measurement keeps the last report, the back end error and completion warning', async ({ open }) => {
  const report = resourceReport();
  const { page } = await openResources(open, {
    status: { value: resourceStatus({ revision: 1, reports: [report], last_report: report }) },
    answers: { measure_runtime_resource_baseline: { error: '请在面板显示时发起测量' } },
  });
  await settled(page);
  await page.click('#btn-runtime-resource-baseline');
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '测量失败', null, 'the failure');
  assert.deepEqual(await toned(page, 'review-sample-context'), ['测量失败：请在面板显示时发起测量；保留上次结果，非本次测量。', 'error']);
  assert.deepEqual(await toned(page, 'review-notice'), ['资源测量失败：请在面板显示时发起测量', 'error']);
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['84.5 MB', '未测量']);

  // The status tells of a tray measurement that ended without its automatic return.
  const tray = trayReport();
  await page.evaluate((r) => window.__fakeShell.answer('runtime_resource_baseline_status', { value: {
    revision: 9, busy: false, reports: [r], last_report: r, completion_warning: '窗口未能自动显示' } }), tray);
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-sample-context').textContent.includes('自动返回'), null, 'the warning');
  const line = await toned(page, 'review-sample-context');
  assert.match(line[0], /；自动返回窗口未完成：窗口未能自动显示$/);
  assert.equal(line[1], 'warning');
  assert.deepEqual(await toned(page, 'review-notice'), ['自动返回窗口未完成：窗口未能自动显示；测量记录已保留。', 'warning']);
  // The tray report alone is kept now: the comparison follows the status.
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['未测量', '61.5 MB']);
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { value: {
    revision: 10, busy: false, reports: [], last_report: null, error: '采样进程已退出' } }));
  await page.click('#review-resource-sync');
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '测量失败', null, 'the back-end error');
  assert.deepEqual(await toned(page, 'review-sample-context'), ['测量失败：采样进程已退出；保留上次结果，非本次测量。', 'error']);
});

test('review resource return: ready goes to main only once that revision is drawn, the request counting as shown', async ({ open }) => {
  const tray = trayReport();
  const { page } = await openResources(open, {
    clock: true,
    status: { sequence: [{ value: resourceStatus({ revision: 1 }) }, { value: resourceStatus({ revision: 1 }) },
      { value: resourceStatus({ revision: 2, reports: [tray], last_report: tray }) }] },
  });
  const emitted = () => page.evaluate(() => window.__fakeShell.emitted.filter((e) => e.event === 'resource-return-ready'));
  // The window has not announced that it is presented again: the request alone is proof.
  await page.evaluate(() => window.__fakeShell.push('window-presentation', false));
  await page.evaluate(() => window.__fakeShell.push('resource-return-request', 2));
  // The first read still shows revision 1, so the page reads again before painting.
  await waitUntil(page, () => window.__fakeShell.callsOf('runtime_resource_baseline_status').length === 3, null, 'the second read');
  assert.deepEqual(await emitted(), []);
  await page.clock.runFor(40);
  await waitUntil(page, () => window.__fakeShell.emitted.some((e) => e.event === 'resource-return-ready'), null, 'the ready event');
  assert.deepEqual(await emitted(), [{ target: 'main', event: 'resource-return-ready', payload: 2 }]);
  assert.deepEqual((await comparisonRows(page)).map((r) => r[2]), ['未测量', '61.5 MB']);

  // A revision never reached, a failed read, a payload that is no integer: no answer.
  await page.evaluate(() => window.__fakeShell.push('resource-return-request', 7));
  await page.clock.runFor(100);
  await page.evaluate(() => window.__fakeShell.answer('runtime_resource_baseline_status', { error: '读取失败' }));
  await page.evaluate(() => window.__fakeShell.push('resource-return-request', 2));
  await page.clock.runFor(100);
  const reads = await statusCalls(page);
  await page.evaluate(() => { window.__fakeShell.push('resource-return-request', '3'); window.__fakeShell.push('resource-return-request', 2.5); });
  await page.clock.runFor(100);
  assert.equal(await statusCalls(page), reads);
  assert.equal((await emitted()).length, 1);
});

test('review resource tray measurement: no reads while hidden, the return answered mid-measurement, the row kept', async ({ open }) => {
  const tray = trayReport();
  const { page } = await openResources(open, {
    clock: true,
    status: { value: resourceStatus({ revision: 1 }) },
    answers: { measure_runtime_resource_baseline: { held: true } },
  });
  await page.click('[data-resource-start="tray"]');
  await waitUntil(page, () => window.__fakeShell.callsOf('measure_runtime_resource_baseline').length === 1, null, 'the measurement');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('measure_runtime_resource_baseline')[0].args), { mode: 'tray' });
  assert.deepEqual(await toned(page, 'review-sample-context'),
    ['托盘常驻测试中，约 40 秒。结束后自动打开窗口，失败也会返回；请勿提前打开。', 'progress']);
  // The back end hides the window: nothing is read while it is away.
  await page.evaluate(() => window.__fakeShell.push('window-presentation', false));
  const hidden = await statusCalls(page);
  await page.clock.runFor(30000);
  assert.equal(await statusCalls(page), hidden);

  // Shown again: the request is answered before the measurement's own answer arrives.
  await page.evaluate((r) => window.__fakeShell.answer('runtime_resource_baseline_status',
    { value: { revision: 3, busy: true, mode: 'tray', reports: [r], last_report: r, check_progress: '正在确认回窗' } }), tray);
  await page.evaluate(() => window.__fakeShell.push('resource-return-request', 3));
  await page.clock.runFor(40);
  await waitUntil(page, () => window.__fakeShell.emitted.some((e) => e.event === 'resource-return-ready'), null, 'the ready event');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.emitted.filter((e) => e.event === 'resource-return-ready')),
    [{ target: 'main', event: 'resource-return-ready', payload: 3 }]);
  assert.deepEqual(await toned(page, 'review-sample-context'), ['正在确认回窗', 'progress']);

  await page.evaluate(() => window.__fakeShell.push('window-presentation', true));
  await page.evaluate((r) => {
    window.__fakeShell.answer('runtime_resource_baseline_status', { value: { revision: 4, busy: false, reports: [r], last_report: r,
      return_latency_ms: 180 } });
    window.__fakeShell.release('measure_runtime_resource_baseline', { value: r });
  }, tray);
  await waitUntil(page, () => document.getElementById('review-return-time').textContent.startsWith('回窗耗时：180 ms'), null, 'the closing read');
  assert.deepEqual(await toned(page, 'review-resource-state'), ['已测量', 'success']);
  assert.deepEqual((await comparisonRows(page)).map((r) => r.slice(0, 3)), [['visible', '面板显示未知状态', '未测量'],
    ['tray', '托盘常驻隐藏到托盘', '61.5 MB']]);
  assert.equal(await page.isDisabled('[data-resource-start="tray"]'), false);
});

// The baseline page's timer scan on the simulated clock: the ticker, one task at a
// time, the status notes, the details dialog and the copy feedback.
import assert from 'node:assert/strict';
import { waitUntil, text } from './expect.mjs';
import { openBaseline, scanResult, point, toned } from './baseline_fixture.mjs';

const test = globalThis.e2eTest;

const detailRows = (page) => page.$$eval('#diagnostic-detail-content .details-row',
  (rows) => Object.fromEntries(rows.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])));

test('baseline timer scan: ticker, one task at a time, notes, details table and a failed rescan', async ({ open }) => {
  const { page } = await openBaseline(open, { clock: true, timer: { scan: { held: true } } });
  await page.clock.runFor(10);
  await page.dblclick('#btn-timer-scan');
  await page.click('#btn-dpc-scan', { force: true });
  await page.evaluate(() => document.getElementById('btn-dpc-scan').click());
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').filter((c) => c.args.request.action === 'scan').length), 1);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.callsOf('timer_precision').at(-1).args), { request: { action: 'scan', samples: 200 } });
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('measure_dpc_isr').length), 0);
  assert.equal(await page.isVisible('#timer-scan-progress'), true);
  assert.deepEqual(await toned(page, 'baseline-timer-state'), ['扫描中', 'progress']);
  assert.equal(await text(page, '#btn-timer-scan'), '扫描中…');
  assert.equal(await text(page, '#system-status'), '扫描进行中：隔离探针不会显示终端窗口');
  const tick = (s) => `隔离扫描进行中 · 已耗时 ${s} 秒 · 等待探针完成并恢复原请求`;
  assert.equal(await text(page, '#timer-scan-progress-detail'), tick(0));
  await page.clock.runFor(999);
  assert.equal(await text(page, '#timer-scan-progress-detail'), tick(0));
  await page.clock.runFor(1);
  assert.equal(await text(page, '#timer-scan-progress-detail'), tick(1));
  await page.clock.runFor(61000);
  assert.equal(await text(page, '#timer-scan-progress-detail'), tick(62));
  assert.equal(await page.evaluate(() => window.baselineView.isBusy()), true);

  await page.evaluate((r) => window.__fakeShell.release('timer_precision', { value: r }), scanResult());
  await waitUntil(page, () => !document.getElementById('btn-timer-scan').disabled, null, 'the scan ends');
  assert.equal(await page.isVisible('#timer-scan-progress'), false);
  assert.equal(await text(page, '#btn-timer-scan'), '扫描本机稳定值');
  assert.deepEqual(await toned(page, 'baseline-timer-state'), ['扫描完成', 'success']);
  assert.equal(await text(page, '#timer-optimal'), '0.5036ms');
  assert.equal(await text(page, '#timer-optimal-label'), '本机稳定请求值');
  assert.equal(await text(page, '#baseline-target-note'), '稳定平台 0.5036–0.5102 ms · 合法范围 0.5000–15.6250 ms · 已保存，未自动应用');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['3 轮复核 · 3 个候选 · 原请求已恢复', 'success']);
  assert.equal(await text(page, '#system-status'), '扫描完成：3 轮 · 候选 3 个 · 平台 0.504–0.510 ms');
  assert.equal(await page.getAttribute('#btn-copy-timer-optimal', 'data-value'), '0.5036');

  await page.click('#btn-timer-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  assert.equal(await text(page, '#diagnostic-detail-title'), '计时器扫描详情');
  assert.deepEqual(await detailRows(page), {
    结果类型: '稳定平台 · 不宣称唯一最优', 稳定请求值: '0.5036 ms', 平台范围: '0.5036–0.5102 ms', 本机合法范围: '0.5000–15.6250 ms',
    '请求值 / 实际值去重数': '14 / 9', '扫描点 / 复核': '3 个点 / 3 轮', 跨块稳定性: '稳定',
    'Sleep(1) 偏差': '中位数 0.015 ms / 标准差 0.021 ms / 最大 0.415 ms', 外部请求压力: '未发现', 平台解释: '存在可比较的实际值',
    '噪声底 / 耗时': '0.0123 ms / 84.3 秒', 恢复状态: '扫描事务已恢复原请求', 优化状态: '已保存扫描参数；扫描不会自动启用优化',
  });
  assert.deepEqual(await page.$$eval('#diagnostic-detail-content tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent))), [
    ['1.0000', '0.9766', '0.0712', '0.2712', 'coarse'], ['0.5036', '0.5000', '0.0154', '0.2154', 'fine'],
    ['0.5102', '0.5000', '0.0161', '0.2161', 'fine'],
  ]);
  await page.keyboard.press('Escape');

  // One legal value, no tied range, no point at the best value, unstable blocks, outside pressure.
  const odd = scanResult({
    best_ms: 0.9999, legal_min_ms: 0.99998, legal_max_ms: 1.00002, tied_range: null, platform_collapsed: false,
    statistically_unique: true, stable_across_blocks: false, external_pressure: true, scan_passes: 0,
    requested_value_count: undefined, points: [point(1, 1, 0.2, 'coarse'), { ...point(0.5, Number.NaN, 0.1, 'fine'), actual_ms: null }],
  });
  await page.evaluate((r) => window.__fakeShell.answer('timer_precision', { value: r }), odd);
  await page.click('#btn-timer-scan');
  await waitUntil(page, () => !document.getElementById('btn-timer-scan').disabled, null, 'the second scan ends');
  assert.deepEqual(await toned(page, 'baseline-timer-state'), ['扫描完成 · 分块有波动', 'warning']);
  assert.equal(await text(page, '#baseline-target-note'), '未报告平台范围 · 合法范围 1.0000–1.0000 ms · 已保存，未自动应用');
  assert.deepEqual(await toned(page, 'baseline-notice'),
    ['0 轮复核 · 2 个候选 · 原请求已恢复 · 平台把候选合并为同一有效值 · 检测到外部计时器请求', 'warning']);
  assert.equal(await text(page, '#system-status'), '扫描完成：3 轮 · 候选 2 个 · 分块仍有波动，建议空闲时重测 · 检测到外部计时器请求');
  await page.click('#btn-timer-details');
  const rows = await detailRows(page);
  assert.equal(rows['结果类型'], '合法范围仅一个有效值');
  assert.equal(rows['平台范围'], '未报告平台范围');
  assert.equal(rows['请求值 / 实际值去重数'], '未获得 / 9');
  assert.equal(rows['Sleep(1) 偏差'], '未获得');
  assert.equal(rows['跨块稳定性'], '仍有波动，建议空闲时重测');
  assert.equal(rows['外部请求压力'], '检测到外部请求');
  assert.equal(rows['平台解释'], 'Windows 报告的合法下限与上限相同，扫描没有多个可比较的请求值');
  assert.deepEqual(await page.$$eval('#diagnostic-detail-content tbody tr:last-child td', (tds) => tds.map((c) => c.textContent)),
    ['0.5000', '未获得', '0.1000', '0.3000', 'fine']);
  await page.keyboard.press('Escape');

  // A collapsed platform without a single legal value.
  await page.evaluate((r) => window.__fakeShell.answer('timer_precision', { value: r }),
    scanResult({ platform_collapsed: true, stable_across_blocks: true }));
  await page.click('#btn-timer-scan');
  await waitUntil(page, () => !document.getElementById('btn-timer-scan').disabled, null, 'the third scan ends');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['3 轮复核 · 3 个候选 · 原请求已恢复 · 平台把候选合并为同一有效值', 'warning']);
  await page.click('#btn-timer-details');
  assert.equal((await detailRows(page))['结果类型'], '平台钳制 · 不宣称唯一最优');
  assert.equal((await detailRows(page))['平台解释'], '不同请求值被系统返回为相同有效值，结果只能作为稳定平台');
  await page.keyboard.press('Escape');

  // A refused scan keeps the last value and its details.
  await page.evaluate(() => window.__fakeShell.answer('timer_precision', { error: '游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试' }));
  await page.click('#btn-timer-scan');
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描失败', null, 'the refusal');
  assert.deepEqual(await toned(page, 'baseline-notice'), ['计时器扫描失败：游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试', 'error']);
  assert.equal(await text(page, '#system-status'), '计时器扫描失败');
  assert.equal(await text(page, '#timer-optimal'), '0.5036ms');
  assert.equal(await page.isEnabled('#btn-timer-details'), true);
  assert.equal(await page.isEnabled('#btn-timer-scan'), true);
  // The reason stands on the card too, and the sidebar's failure line is red and the
  // baseline page's own: another page puts it back to ready.
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'),
    ['计时器扫描失败：游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试', 'error']);
  assert.equal(await page.getAttribute('.system-state', 'data-tone'), 'error');
  await page.evaluate(() => window.loadPage('monitor'));
  assert.equal(await text(page, '#system-status'), '就绪');
  assert.equal(await page.getAttribute('.system-state', 'data-tone'), null);
});

const scanStatus = (over = {}) => ({ finished_runs: 0, last_error: null, last_report: null, running: false, ...over });
const scanCalls = (page) => page.evaluate(() => window.__fakeShell.callsOf('timer_precision')
  .filter((c) => c.args.request.action === 'scan').length);

test('baseline timer scan: a page opened while one runs follows it to its end; one opened later shows the last kept', async ({ open }) => {
  // The scan an earlier page started runs on in the back end.
  const { page } = await openBaseline(open, { clock: true, answers: { timer_scan_status: { sequence: [
    { value: scanStatus({ running: true }) }, { value: scanStatus({ running: true }) },
    { value: scanStatus({ finished_runs: 1, last_report: scanResult() }) }] } } });
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描中', null, 'the followed scan');
  assert.equal(await page.isDisabled('#btn-timer-scan'), true, 'a second start would only be refused');
  assert.equal(await text(page, '#btn-timer-scan'), '扫描中…');
  // When it began is not known here: no time is claimed, and none is counted.
  assert.equal(await text(page, '#timer-scan-progress-detail'), '隔离扫描进行中 · 等待探针完成并恢复原请求');
  await page.clock.runFor(1000);
  await waitUntil(page, () => window.__fakeShell.callsOf('timer_scan_status').length >= 2, null, 'a second look');
  assert.deepEqual(await toned(page, 'baseline-timer-state'), ['扫描中', 'progress']);
  assert.equal(await text(page, '#timer-scan-progress-detail'), '隔离扫描进行中 · 等待探针完成并恢复原请求');
  await page.clock.runFor(1000);
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描完成', null, 'the result');
  assert.equal(await text(page, '#timer-optimal'), '0.5036ms');
  assert.equal(await text(page, '#system-status'), '扫描完成：3 轮 · 候选 3 个 · 平台 0.504–0.510 ms');
  assert.equal(await page.isVisible('#timer-scan-progress'), false);
  assert.equal(await page.isEnabled('#btn-timer-scan'), true);
  assert.equal(await text(page, '#btn-timer-scan'), '扫描本机稳定值');
  assert.equal(await scanCalls(page), 0);
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(() => window.__fakeShell.callsOf('timer_scan_status').length), 3, 'no look after the end');

  // A fresh page after the scan shows the kept result at once; a failed last scan shows nothing.
  for (const [kept, shown] of [[scanStatus({ finished_runs: 1, last_report: scanResult() }), '扫描完成'],
    [scanStatus({ finished_runs: 1, last_error: '隔离计时器扫描超过 4 分钟，已安全终止并恢复原请求' }), '等待扫描']]) {
    const later = (await openBaseline(open, { answers: { timer_scan_status: { value: kept } } })).page;
    await waitUntil(later, () => window.__fakeShell.callsOf('timer_scan_status').length === 1, null, 'the status read');
    await waitUntil(later, (s) => document.getElementById('baseline-timer-state').textContent === s, shown, shown);
    // Its details open as those of a scan of this page.
    assert.equal(await later.isEnabled('#btn-timer-details'), Boolean(kept.last_report), shown);
  }
});

test('baseline timer scan: a start refused by a running scan follows it to its end; another refusal stays', async ({ open }) => {
  const cases = [
    { refusal: '已有计时器操作正在运行，暂时不能开始扫描', state: '扫描完成', statuses: [scanStatus(),
      scanStatus({ running: true }), scanStatus({ finished_runs: 1, last_report: scanResult() })] },
    // A scan kept from before is no answer to a refusal for a game session.
    { refusal: '游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试', state: '扫描失败', statuses: [
      scanStatus({ finished_runs: 1, last_report: scanResult() })] },
  ];
  for (const { refusal, state, statuses } of cases) {
    const { page } = await openBaseline(open, { clock: true, timer: { scan: { error: refusal } },
      answers: { timer_scan_status: { sequence: statuses.map((value) => ({ value })) } } });
    await waitUntil(page, () => window.__fakeShell.callsOf('timer_scan_status').length === 1, null, 'the opening look');
    if (statuses[0].last_report) {
      // The opening look showed the kept scan; this page's own start is refused.
      await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描完成', null, 'the kept scan');
    }
    await page.click('#btn-timer-scan');
    await waitUntil(page, () => window.__fakeShell.callsOf('timer_scan_status').length === 2, null, 'the look after the refusal');
    await page.clock.runFor(1000);
    await waitUntil(page, (s) => document.getElementById('baseline-timer-state').textContent === s, state, state);
    const notice = await text(page, '#baseline-notice');
    assert.equal(notice === '计时器扫描失败：' + refusal, state === '扫描失败', notice);
    assert.equal(await text(page, '#system-status'), state === '扫描完成' ? '扫描完成：3 轮 · 候选 3 个 · 平台 0.504–0.510 ms'
      : '计时器扫描失败');
    assert.equal(await page.isEnabled('#btn-timer-scan'), true);
  }
});

test('baseline copy: success and the 8 s return, a second copy within 8 s, refusal and no clipboard', async ({ open }) => {
  const { page } = await openBaseline(open, { clock: true });
  await page.clock.runFor(10);
  const rest = '正式扫描约 1–2 分钟 · 退出游戏并保持桌面空闲 · 结束后恢复原请求';
  assert.equal(await page.isEnabled('#btn-copy-timer-optimal'), true);
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'), [rest, '']);
  await page.click('#btn-copy-timer-optimal');
  await waitUntil(page, () => document.getElementById('btn-copy-timer-optimal').textContent === '复制成功', null, 'the copy');
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.clipboard.writes), ['0.5000']);
  assert.deepEqual(await toned(page, 'btn-copy-timer-optimal'), ['复制成功', 'success']);
  assert.equal(await page.getAttribute('#btn-copy-timer-optimal', 'title'), '再次复制数值');
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'), ['已复制 0.5000 ms 到剪贴板', 'success']);
  assert.deepEqual(await toned(page, 'baseline-notice'), ['已复制 0.5000 ms', 'success']);
  await page.clock.runFor(5000);
  // A second copy within 8 s starts over, with its own 8 s.
  await page.click('#btn-copy-timer-optimal');
  await waitUntil(page, () => window.__fakeShell.clipboard.writes.length === 2, null, 'the second copy');
  await page.clock.runFor(7990);
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'), ['已复制 0.5000 ms 到剪贴板', 'success']);
  await page.clock.runFor(10);
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'), [rest, '']);
  assert.deepEqual(await toned(page, 'btn-copy-timer-optimal'), ['复制数值', '']);
  assert.equal(await page.getAttribute('#btn-copy-timer-optimal', 'title'), null);

  for (const [setting, reason] of [[{ refuse: 'Write permission denied.' }, 'Write permission denied.'],
    [{ refuse: '' }, '未知剪贴板错误'], [{ refuse: null, absent: true }, '当前环境无法访问系统剪贴板']]) {
    await page.evaluate((s) => Object.assign(window.__fakeShell.clipboard, s), setting);
    await page.click('#btn-copy-timer-optimal');
    await waitUntil(page, () => document.getElementById('btn-copy-timer-optimal').textContent === '复制失败', null, 'the refusal');
    assert.deepEqual(await toned(page, 'baseline-copy-feedback'), ['复制失败，请重试。可手动复制数值：0.5000 ms', 'error']);
    assert.deepEqual(await toned(page, 'baseline-notice'), ['复制失败：' + reason, 'error']);
    assert.equal(await page.getAttribute('#btn-copy-timer-optimal', 'title'), '点击重试复制');
    // The failure stays; Copy can be retried.
    await page.clock.runFor(20000);
    assert.deepEqual(await toned(page, 'btn-copy-timer-optimal'), ['复制失败', 'error']);
    assert.equal(await page.isEnabled('#btn-copy-timer-optimal'), true);
  }
  // A scan returns the feedback to rest.
  await page.click('#btn-timer-scan');
  await waitUntil(page, () => document.getElementById('baseline-timer-state').textContent === '扫描完成', null, 'the scan');
  assert.deepEqual(await toned(page, 'baseline-copy-feedback'), [rest, '']);
  assert.equal(await page.getAttribute('#btn-copy-timer-optimal', 'data-value'), '0.5036');
});

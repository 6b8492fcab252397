// The baseline page's game-performance run as the frame-capture controller drives it:
// the game list, the ticker, the report filed and shown, its four tabs, the export
// through the save dialog, and the failures.
import assert from 'node:assert/strict';
import { text, waitUntil } from './expect.mjs';
import { timerAnswers } from './baseline_fixture.mjs';
import {
  openCapture, diagnosticReport, residentWith, runningGame, toned, callCount,
} from './frame_capture_fixture.mjs';

const test = globalThis.e2eTest;

const watchToasts = () => {
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toasts.push(n.textContent);
  }).observe(document, { childList: true, subtree: true });
};

const openDiagnostic = (open, answers, options = {}) => openCapture(open, {
  pageName: 'baseline', beforeScripts: watchToasts, ...options,
  answers: { timer_precision: timerAnswers(), resident_status: residentWith([runningGame()]), ...answers },
});

const options = (page, id) => page.$$eval('#' + id + ' option', (list) => list.map((o) => [o.value, o.textContent]));
const button = (page) => text(page, '#btn-presentmon-diagnostic');

// The open detail dialog's tabs and the content of the shown one.
const tab = async (page, label) => {
  if (label) {
    await page.evaluate((l) => Array.from(document.querySelectorAll('#baseline-detail-tabs button')).find((b) => b.textContent === l).click(), label);
  }
  return page.evaluate(() => {
    const body = document.getElementById('diagnostic-detail-content');
    return {
      tabs: Array.from(document.querySelectorAll('#baseline-detail-tabs button')).map((b) => b.textContent),
      rows: Array.from(body.querySelectorAll('.details-row')).map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]),
      items: Array.from(body.querySelectorAll('.frame-item')).map((li) => Array.from(li.children).flatMap((c) => (c.children.length
        ? Array.from(c.children).map((x) => x.textContent) : [c.textContent]))),
      text: body.textContent,
      html: body.innerHTML,
    };
  });
};

// The tabs of any report, rendered without a run.
const tabsOf = (page, report) => page.evaluate((r) => {
  const holder = document.createElement('div');
  return window.presentmonDiagnosticTabs(r).map((t) => {
    holder.innerHTML = t.html;
    return {
      rows: Object.fromEntries(Array.from(holder.querySelectorAll('.details-row')).map((row) => [row.querySelector('dt').textContent, row.querySelector('dd').textContent])),
      items: Array.from(holder.querySelectorAll('.frame-item')).map((li) => li.textContent),
      text: holder.textContent,
    };
  });
}, report);

test('review diagnostic: a 30 s run ticks, parses, files the report, shows four tabs and exports through the dialog', async ({ open }) => {
  const report = diagnosticReport();
  const { page } = await openDiagnostic(open, {
    resident_status: residentWith([runningGame(), runningGame({ id: 'g-2', name: '游戏乙', pid: 5151 })]),
    measure_presentmon_diagnostic: { held: true },
    export_presentmon_diagnostic: { sequence: [{ value: 'D:\\报告\\a.json' }, { error: '目录不存在' }] },
  }, { clock: true, script: { dialogs: { save: [null, 'D:\\报告\\a.json', 'D:\\报告\\b.json'] } } });
  assert.deepEqual(await options(page, 'presentmon-sample-game'), [['g-1', '游戏甲 · PID 4242'], ['g-2', '游戏乙 · PID 5151']]);
  await page.selectOption('#presentmon-sample-game', 'g-2');
  await page.selectOption('#presentmon-sample-duration', '30');
  await page.evaluate(() => {
    const file = window.recordDiagnosticHistory;
    window.__filed = [];
    window.recordDiagnosticHistory = (r) => { window.__filed.push(r); if (typeof file === 'function') file(r); };
  });
  await page.click('#btn-presentmon-diagnostic');
  await waitUntil(page, () => window.__fakeShell.callsOf('measure_presentmon_diagnostic').length === 1, null, 'the run starts');
  assert.deepEqual((await page.evaluate(() => window.__fakeShell.callsOf('measure_presentmon_diagnostic')))[0].args,
    { gameId: 'g-2', durationSeconds: 30 });
  assert.equal(await button(page), '诊断中 0 / 30 秒');
  assert.equal(await text(page, '#presentmon-diagnostic-result'), '正在记录官方短时 ETL：采集 30 秒，随后离线解析。请保持同一游戏场景。');
  assert.equal(await page.evaluate(() => document.getElementById('presentmon-diagnostic-section').hidden), false);
  await page.clock.runFor(29000);
  assert.equal(await button(page), '诊断中 29 / 30 秒');
  await page.clock.runFor(1000);
  assert.equal(await button(page), '诊断中 30 / 30 秒');
  await page.clock.runFor(1000);
  assert.equal(await button(page), '正在离线解析…');
  await page.evaluate((r) => window.__fakeShell.release('measure_presentmon_diagnostic', { value: r }), report);
  await waitUntil(page, () => document.getElementById('btn-presentmon-diagnostic').textContent === '开始检测游戏表现', null, 'the run ends');
  await page.clock.runFor(5000);
  assert.equal(await button(page), '开始检测游戏表现');
  assert.deepEqual(await page.evaluate(() => window.__filed), [report]);
  assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集完成', 'success']);
  assert.deepEqual(await page.evaluate(() => ['btn-presentmon-details', 'btn-export-presentmon-diagnostic', 'btn-presentmon-diagnostic']
    .map((id) => document.getElementById(id).disabled)), [false, false, false]);
  assert.equal(await page.evaluate(() => document.getElementById('presentmon-diagnostic-export').hidden), false);
  assert.equal(await options(page, 'presentmon-sample-game').then((o) => o.length), 2);
  assert.equal(await page.evaluate(() => document.getElementById('presentmon-sample-game').value), 'g-2');

  await page.click('#btn-presentmon-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  assert.equal(await text(page, '#diagnostic-detail-title'), '游戏表现检测详情');
  const frames = await tab(page);
  assert.deepEqual(frames.tabs, ['长帧事件', '候选与反证', '系统关联', '采集质量']);
  assert.deepEqual(frames.rows, [['最大帧时间', '41.235 ms'], ['p99 / p99.9', '18.500 / 33.250 ms'],
    ['时间线样本', '1200 帧 · QPC 10000000 Hz'], ['相对异常边界', '24.125 ms'], ['异常帧 / 独立事件', '7 帧 / 2 次']]);
  assert.deepEqual(frames.items, [
    ['#1', '最大 41.235 ms', '4 帧 · 窗口跨度 96.4 ms · 异常帧累计 120.1 ms · 采集后 +5120.3 ms', '明显长帧事件'],
    ['#2', '最大 26.500 ms', '3 帧 · 窗口跨度 60.0 ms · 异常帧累计 70.5 ms · 采集后 +8000.0 ms', '相对异常事件'],
  ]);
  const candidates = await tab(page, '候选与反证');
  for (const part of ['Z7E.3', '长帧相关候选', '候选：图形链路', '图形驱动', '长帧与 DPC 峰值同窗', '同时发生', 'DPC 峰值同窗',
    '反证 / 边界', '仅一轮', '可复测后台贡献者 updater.exe、indexer.exe', '来源：ETW；DPC', '建议验证：保持同一场景重复采样']) {
    assert.ok(candidates.text.includes(part), part);
  }
  assert.ok(candidates.html.includes('class="candidate-confidence is-medium">可信度 中'), candidates.html);
  const system = await tab(page, '系统关联');
  assert.deepEqual(system.rows, [['关联状态', '已关联'], ['整段 DPC / ISR', '1520 / 230 个'], ['整段基线密度', '152.0 / 23.0 次/秒'], ['ETW 丢事件', '0 个']]);
  assert.deepEqual(system.items, [['#1', 'DPC 12 · ISR 3', '累计 812.3 / 40.0 µs · 峰值 412.4 / 18.5 µs · 密度倍率 2.50× / —', 'nvlddmkm.sys']]);
  assert.ok(system.text.includes('系统事件关联 · Z7e.2') && system.text.includes('DPC/ISR 时间线 · Z7e.2a') && system.text.endsWith('磁盘事件未开启'));
  const quality = await tab(page, '采集质量');
  assert.deepEqual(quality.rows, [['CPU 工作 / 等待', '6.250 ms / 10.500 ms'], ['GPU 工作 / 等待', '9.125 ms / 1.500 ms'],
    ['GPU 延迟 / 显示延迟', '未获得'], ['Present 模式', 'Hardware: Independent Flip'], ['采集链路', '官方 ETL 离线诊断'],
    ['字段可用', 'CPU 工作、GPU 工作'], ['字段未获得', '无'], ['采集耗时', '10412 ms'], ['采集进程资源', 'CPU 812.3 ms · 峰值内存 未获得'],
    ['清理状态', '已完成 · 启动时清理旧文件 2 个']]);
  assert.ok(quality.text.endsWith('同一场景重复采样后再比较。'));
  await page.keyboard.press('Escape');

  // Export: the stamp in UTC; a cancelled dialog sends nothing; only the dialog's path is sent.
  await page.clock.setSystemTime(new Date('2026-12-14T06:58:19.123Z'));
  const exportOnce = async (label) => {
    await page.click('#btn-export-presentmon-diagnostic');
    await waitUntil(page, (l) => document.getElementById('presentmon-diagnostic-export-path').textContent.startsWith(l)
      && !document.getElementById('btn-export-presentmon-diagnostic').disabled, label, label);
    return page.evaluate(() => [document.getElementById('presentmon-diagnostic-export-path').textContent,
      document.getElementById('presentmon-diagnostic-export-path').title]);
  };
  assert.deepEqual(await exportOnce('已取消'), ['已取消导出，未保存文件。', '']);
  assert.equal(await callCount(page, 'export_presentmon_diagnostic'), 0);
  assert.deepEqual(await exportOnce('已保存'), ['已保存：D:\\报告\\a.json', 'D:\\报告\\a.json']);
  assert.deepEqual(await exportOnce('导出失败'), ['导出失败：目录不存在', '']);
  const dialogs = await page.evaluate(() => window.__fakeShell.dialogCalls);
  assert.deepEqual(dialogs.map((d) => d.kind), ['save', 'save', 'save']);
  assert.deepEqual(dialogs[0].options, { title: '保存卡顿原因诊断报告', defaultPath: 'brumel-long-frame-2026-12-14-06-58-19.json',
    filters: [{ name: 'JSON 诊断报告', extensions: ['json'] }] });
  const sent = await page.evaluate(() => window.__fakeShell.callsOf('export_presentmon_diagnostic').map((c) => c.args));
  assert.deepEqual(sent, [{ report, path: 'D:\\报告\\a.json' }, { report, path: 'D:\\报告\\b.json' }]);
  const toasts = await page.evaluate(() => window.__toasts);
  assert.ok(toasts.includes('卡顿原因诊断报告已保存'), JSON.stringify(toasts));
  assert.ok(toasts.includes('导出卡顿原因诊断失败：目录不存在'), JSON.stringify(toasts));
});

test('review diagnostic: a game gone before the run, an invalid duration and a failed run', async ({ open }) => {
  const { page } = await openDiagnostic(open, { measure_presentmon_diagnostic: { error: '游戏在采集中退出' } });
  await page.evaluate(() => document.getElementById('presentmon-sample-duration').add(new Option('7 秒', '7')));
  const cases = [
    { name: 'game gone', resident: [], duration: '10', error: '请先启动一个已经添加到游戏库的游戏。', runs: 0 },
    { name: 'invalid duration', resident: [runningGame()], duration: '7', error: '采样时长无效。', runs: 0 },
    { name: 'failed run', resident: [runningGame()], duration: '5', error: '游戏在采集中退出', runs: 1 },
  ];
  for (const c of cases) {
    // The select still shows the game; the refresh at the start finds what runs now.
    await page.evaluate(() => window.__fakeShell.answer('resident_status', { value: { running_games: [{ id: 'g-1', name: '游戏甲', pid: 4242 }] } }));
    await page.evaluate(() => window.refreshBaselineGames());
    await page.evaluate((g) => window.__fakeShell.answer('resident_status', { value: { running_games: g } }), c.resident);
    await page.selectOption('#presentmon-sample-duration', c.duration);
    const runs = await callCount(page, 'measure_presentmon_diagnostic');
    await page.click('#btn-presentmon-diagnostic');
    await waitUntil(page, () => document.getElementById('presentmon-diagnostic-result').textContent.startsWith('卡顿原因诊断失败'),
      null, c.name);
    assert.equal(await text(page, '#presentmon-diagnostic-result'), '卡顿原因诊断失败：' + c.error, c.name);
    assert.deepEqual(await toned(page, 'baseline-frame-state'), ['采集失败', 'error'], c.name);
    assert.deepEqual(await toned(page, 'baseline-notice'), ['游戏表现检测失败：' + c.error, 'error'], c.name);
    assert.equal(await callCount(page, 'measure_presentmon_diagnostic'), runs + c.runs, c.name);
    assert.equal(await button(page), '开始检测游戏表现', c.name);
    assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-details').disabled), true, c.name);
  }
  assert.deepEqual(await options(page, 'presentmon-sample-game'), [['g-1', '游戏甲 · PID 4242']]);
  // Two refreshes at once share one request.
  await page.evaluate(() => window.__fakeShell.answer('resident_status', { held: true }));
  const asked = await callCount(page, 'resident_status');
  await page.evaluate(() => { window.__both = Promise.all([window.refreshBaselineGames(), window.refreshBaselineGames()]); });
  assert.equal(await callCount(page, 'resident_status'), asked + 1);
  await page.evaluate(() => window.__fakeShell.release('resident_status', { value: { running_games: [] } }));
  await page.evaluate(() => window.__both);
  assert.deepEqual(await options(page, 'presentmon-sample-game'), [['', '等待运行中的已保存游戏']]);
  assert.equal(await page.evaluate(() => document.getElementById('btn-presentmon-diagnostic').disabled), true);
});

test('review diagnostic tabs: missing values, windows without incidents, and the other correlations', async ({ open }) => {
  const { page } = await openDiagnostic(open, {});
  const empty = diagnosticReport({
    max_frame_ms: null, p999_frame_ms: null, long_frame_boundary_ms: Number.NaN, long_frame_candidate_count: null,
    long_frame_incidents: [], long_frame_windows: [], candidate_classification: null, attribution: null, system_correlation: null,
    cpu_busy_ms: null, cpu_wait_ms: null, gpu_busy_ms: null, gpu_wait_ms: null, present_mode: null, available_metrics: [],
    unavailable_metrics: ['GPU 延迟', '显示延迟'], capture_elapsed_ms: null, sidecar_cpu_ms: null, cleanup_completed: false,
    stale_files_removed: 0, evidence_note: null,
  });
  const [frames, candidates, system, quality] = await tabsOf(page, empty);
  assert.deepEqual(frames.rows, { 最大帧时间: '—', 'p99 / p99.9': '18.500 / — ms', 时间线样本: '1200 帧 · QPC 10000000 Hz',
    相对异常边界: '—', '异常帧 / 独立事件': '— 帧 / 2 次' });
  assert.ok(frames.text.endsWith('未获得可用的帧时间窗口。'));
  assert.deepEqual(candidates.rows, { 候选分类: '证据不足' });
  assert.equal(system.text, '本轮未获得系统关联数据。');
  assert.deepEqual(quality.rows, { 'CPU 工作 / 等待': '未获得', 'GPU 工作 / 等待': '未获得', 'GPU 延迟 / 显示延迟': '未获得',
    'Present 模式': '未获得', 采集链路: '官方 ETL 离线诊断', 字段可用: '仅基础帧时间', 字段未获得: 'GPU 延迟、显示延迟', 采集耗时: '未获得',
    采集进程资源: 'CPU 未获得 · 峰值内存 未获得', 清理状态: '未通过' });

  const other = diagnosticReport({
    long_frame_incidents: [],
    long_frame_windows: [{ rank: 1, frame_ms: 33.1, relative_start_ms: 1200, above_boundary: true },
      { rank: 2, frame_ms: 20, relative_start_ms: 0.04, above_boundary: false }],
    candidate_classification: { status: null, insufficient_reasons: ['样本不足', '只有一轮'], candidates: [] },
    system_correlation: {
      status: null, total_dpc_events: null, total_isr_events: 3, incident_correlations: [],
      scheduler_correlation: { status: '有关联', target_thread_count: 4, target_switch_in_count: 900, ready_event_count: 50,
        open_ready_threads: 1, total_ready_wait_ms: 12.5, baseline_ready_wait_ms_per_second: 1.25, reasons: ['唤醒集中', '抢占偏多'],
        incident_correlations: [{ incident_rank: 1, ready_wait_ms: 3.5, max_ready_wait_ms: 1.25, running_ms: 8, wake_wait_events: 3,
          preempted_wait_events: 1, affected_threads: 2, ready_wait_density_ratio: null }] },
      disk_io_correlation: { status: '仅相关', total_read_bytes: 1572864, total_write_bytes: 2048, total_operations: 30,
        baseline_bytes_per_second: 512, unresolved_events: 2, dropped_events: 0, reasons: [],
        incident_correlations: [{ incident_rank: 1, read_bytes: 1048576, write_bytes: 0, operation_count: 6, density_ratio: 3,
          target_game_bytes: 1024, brumel_bytes: 0, protected_bytes: 100,
          background_contributors: [{ process_name: 'indexer.exe', identity_confirmed: true, pid: 50, read_bytes: 2048, write_bytes: 0 },
            { process_name: 'x.exe', identity_confirmed: false, pid: 77, read_bytes: 1000, write_bytes: 24 }] },
        { incident_rank: 2, read_bytes: 0, write_bytes: 0, operation_count: 0, background_contributors: [] }] },
      tool_activity_correlation: { status: null, capture_write_count: 1,
        incident_correlations: [{ incident_rank: 1, write_count: 1, actions: ['CPU 集合', '优先级'] }, { incident_rank: 2, write_count: 0, actions: [] }] },
    },
  });
  const [windows, none, correlations] = await tabsOf(page, other);
  assert.deepEqual(windows.items, ['#133.100 ms采集后 +1200.0 ms超过稳健边界', '#220.000 ms采集后 +0.0 msTop-N 观察']);
  assert.ok(none.text.includes('证据不足本轮不强行选择原因样本不足；只有一轮'), none.text);
  assert.deepEqual(correlations.rows, {
    关联状态: '证据不足', '整段 DPC / ISR': '— / 3 个', 整段基线密度: '— / — 次/秒', 'ETW 丢事件': '— 个',
    调度状态: '有关联', '目标线程 / 切入 CPU': '4 个 / 900 次', 'Ready 信号 / 采集结束仍等待': '50 / 1 个',
    '整段 Ready-Wait': '12.500 ms · 基线 1.250 ms/秒',
    'I/O 状态': '仅相关', '整段读取 / 写入': '1.50 MiB / 2.0 KiB', '操作数 / 基线吞吐': '30 次 / 512 B/秒', '无法归属 / 内存丢弃': '2 / 0 个事件',
    采集期间策略写入: '1 次',
  });
  assert.deepEqual(correlations.items, [
    '#1Ready-Wait 3.500 ms最大单段 1.250 ms · 线程执行总量 8.000 ms · 唤醒/抢占 3/1 · 影响 2 个线程密度 —',
    '#1读 1.00 MiB · 写 0 B6 次 · 密度 3.00× · 游戏 1.0 KiB · Brumel 0 B · 受保护进程 100 Bindexer.exe 2.0 KiB；身份未确认 PID 77 1.0 KiB仅相关统计',
    '#2读 0 B · 写 0 B0 次 · 密度 — · 游戏 — · Brumel — · 受保护进程 —未发现可列出的后台贡献者仅相关统计',
    '#1窗口内写入 1 次CPU 集合、优先级同时发生 ≠ 已确认原因',
    '#2窗口内写入 0 次无同时发生 ≠ 已确认原因',
  ]);
  for (const part of ['CPU 调度 / Ready-Wait · Z7e.2b', '唤醒集中；抢占偏多', '文件 / 存储 I/O · Z7e.2c', 'Brumel 策略写入关联 · Z7e.2c',
    '这里只记录 Brumel 自己已成功回读的运行期写入']) assert.ok(correlations.text.includes(part), part);
});

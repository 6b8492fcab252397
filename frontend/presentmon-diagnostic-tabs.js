// The four tabs of a game-performance report: long-frame events, candidates and
// counter-evidence, system correlation, capture quality. Pure markup from the report
// as the back end sent it: every text of it is escaped, and a missing or non-finite
// number is shown as missing, never as zero.
(() => {
  'use strict';

  const isObject = (value) => Boolean(value) && typeof value === 'object' && !Array.isArray(value);
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const MISSING = '—';
  const UNKNOWN = '未获得';

  const esc = (value) => (value === undefined || value === null ? '' : String(value))
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');

  const num = (value, decimals) => (finite(value) ? value.toFixed(decimals) : MISSING);
  const count = (value) => (finite(value) ? String(Math.round(value)) : MISSING);
  const ms = (value, decimals) => (finite(value) ? value.toFixed(decimals) + ' ms' : MISSING);
  const ratio = (value) => (finite(value) ? value.toFixed(2) + '×' : MISSING);
  const textOr = (value, fallback) => (value === undefined || value === null || value === '' ? fallback : String(value));
  const joined = (value, separator) => listOf(value).filter((v) => v !== null && v !== undefined && v !== '')
    .map(String).join(separator);

  const MIB = 1024 * 1024;
  const bytes = (value) => {
    if (!finite(value)) return MISSING;
    if (value >= MIB) return (value / MIB).toFixed(2) + ' MiB';
    if (value >= 1024) return (value / 1024).toFixed(1) + ' KiB';
    return value.toFixed(0) + ' B';
  };

  // Label–value rows; a value of null reads "未获得".
  const rows = (pairs) => '<dl class="details">' + pairs.map(([label, value]) => '<div class="details-row"><dt>'
    + esc(label) + '</dt><dd>' + esc(value === null || value === undefined ? UNKNOWN : value) + '</dd></div>').join('') + '</dl>';
  const heading = (text) => '<h3>' + esc(text) + '</h3>';
  const paragraph = (text, className) => '<p' + (className ? ' class="' + className + '"' : '') + '>' + esc(text) + '</p>';

  // One list item: a rank, a headline, small lines and a state.
  const item = (rank, title, smalls, stateText) => '<li class="frame-item"><span class="frame-item-rank">#'
    + esc(count(rank)) + '</span><span class="frame-item-main"><strong>' + esc(title) + '</strong>'
    + smalls.map((s) => '<small>' + esc(s) + '</small>').join('') + '</span><span class="frame-item-state">'
    + esc(stateText) + '</span></li>';
  const items = (list) => (list.length ? '<ol class="frame-list">' + list.join('') + '</ol>' : '');
  const objects = (value) => listOf(value).filter(isObject);

  // --- 1. long-frame events

  const longFrames = (r) => {
    const metrics = rows([
      ['最大帧时间', ms(r.max_frame_ms, 3)],
      ['p99 / p99.9', num(r.p99_frame_ms, 3) + ' / ' + num(r.p999_frame_ms, 3) + ' ms'],
      ['时间线样本', count(r.timeline_sample_count) + ' 帧 · QPC ' + count(r.qpc_frequency_hz) + ' Hz'],
      ['相对异常边界', ms(r.long_frame_boundary_ms, 3)],
      ['异常帧 / 独立事件', count(r.long_frame_candidate_count) + ' 帧 / ' + count(r.long_frame_incident_count) + ' 次'],
    ]);
    const incidents = objects(r.long_frame_incidents);
    if (incidents.length) {
      return metrics + heading('长帧事件') + items(incidents.map((i) => item(i.rank, '最大 ' + num(i.max_frame_ms, 3) + ' ms',
        [count(i.frame_count) + ' 帧 · 窗口跨度 ' + num(i.duration_ms, 1) + ' ms · 异常帧累计 ' + num(i.total_frame_time_ms, 1)
          + ' ms · 采集后 +' + num(i.start_ms, 1) + ' ms'],
        i.contains_obvious_long_frame === true ? '明显长帧事件' : '相对异常事件')));
    }
    const windows = objects(r.long_frame_windows);
    if (!windows.length) return metrics + paragraph('未获得可用的帧时间窗口。', 'muted');
    return metrics + heading('帧时间窗口') + items(windows.map((w) => item(w.rank, num(w.frame_ms, 3) + ' ms',
      ['采集后 +' + num(w.relative_start_ms, 1) + ' ms'], w.above_boundary === true ? '超过稳健边界' : 'Top-N 观察')));
  };

  // --- 2. candidates and counter-evidence

  const CONFIDENCE_CLASS = { 较高: 'is-higher', 中: 'is-medium' };
  const evidence = (title, list) => '<section class="candidate-evidence"><h4>' + esc(title) + '</h4>'
    + (list.length ? '<ul>' + list.map((e) => '<li>' + esc(e) + '</li>').join('') + '</ul>' : paragraph('无', 'muted')) + '</section>';

  const candidateCard = (c) => {
    const confidence = textOr(c.confidence, '低');
    const contributors = joined(c.background_contributors, '、');
    return '<article class="candidate-card"><header><strong>' + esc(textOr(c.category, '未分类')) + '</strong>'
      + '<span class="candidate-confidence ' + (CONFIDENCE_CLASS[confidence] || 'is-low') + '">可信度 ' + esc(confidence) + '</span></header>'
      + paragraph(textOr(c.summary, ''))
      + '<div class="candidate-columns">' + evidence('同时发生', listOf(c.support_evidence).map(String))
      + evidence('反证 / 边界', listOf(c.counter_evidence).map(String)) + '</div>'
      + (contributors ? paragraph('可复测后台贡献者 ' + contributors) : '')
      + '<footer class="muted"><span>' + esc('来源：' + (joined(c.data_sources, '；') || '当前诊断报告')) + '</span> <span>'
      + esc('建议验证：' + textOr(c.suggested_validation, '保持同一场景重复采样')) + '</span></footer></article>';
  };

  const candidates = (r) => {
    const classification = r.candidate_classification;
    if (!isObject(classification)) return rows([['候选分类', textOr(r.attribution, '证据不足')]]);
    const list = objects(classification.candidates);
    const head = '<p class="candidate-eyebrow">Z7E.3</p>' + heading('长帧相关候选')
      + paragraph(textOr(classification.status, '证据不足'), 'candidate-status');
    if (!list.length) {
      return head + '<div class="candidate-empty"><strong>本轮不强行选择原因</strong>'
        + paragraph(joined(classification.insufficient_reasons, '；') || '现有证据没有形成可重复的候选组合') + '</div>';
    }
    return head + list.map(candidateCard).join('');
  };

  // --- 3. system correlation

  const reasons = (section) => {
    const text = joined(section.reasons, '；');
    return text ? paragraph(text, 'muted') : '';
  };
  const byRank = (list) => objects(list);

  const scheduler = (s) => heading('CPU 调度 / Ready-Wait · Z7e.2b') + rows([
    ['调度状态', textOr(s.status, '证据不足')],
    ['目标线程 / 切入 CPU', count(s.target_thread_count) + ' 个 / ' + count(s.target_switch_in_count) + ' 次'],
    ['Ready 信号 / 采集结束仍等待', count(s.ready_event_count) + ' / ' + count(s.open_ready_threads) + ' 个'],
    ['整段 Ready-Wait', num(s.total_ready_wait_ms, 3) + ' ms · 基线 ' + num(s.baseline_ready_wait_ms_per_second, 3) + ' ms/秒'],
  ]) + items(byRank(s.incident_correlations).map((i) => item(i.incident_rank, 'Ready-Wait ' + num(i.ready_wait_ms, 3) + ' ms',
    ['最大单段 ' + num(i.max_ready_wait_ms, 3) + ' ms · 线程执行总量 ' + num(i.running_ms, 3) + ' ms · 唤醒/抢占 '
      + count(i.wake_wait_events) + '/' + count(i.preempted_wait_events) + ' · 影响 ' + count(i.affected_threads) + ' 个线程'],
    '密度 ' + ratio(i.ready_wait_density_ratio)))) + reasons(s);

  const contributor = (c) => (c.identity_confirmed === true ? textOr(c.process_name, UNKNOWN) : '身份未确认 PID ' + count(c.pid))
    + ' ' + bytes((finite(c.read_bytes) ? c.read_bytes : 0) + (finite(c.write_bytes) ? c.write_bytes : 0));

  const diskIo = (d) => heading('文件 / 存储 I/O · Z7e.2c') + rows([
    ['I/O 状态', textOr(d.status, '证据不足')],
    ['整段读取 / 写入', bytes(d.total_read_bytes) + ' / ' + bytes(d.total_write_bytes)],
    ['操作数 / 基线吞吐', count(d.total_operations) + ' 次 / ' + bytes(d.baseline_bytes_per_second) + '/秒'],
    ['无法归属 / 内存丢弃', count(d.unresolved_events) + ' / ' + count(d.dropped_events) + ' 个事件'],
  ]) + items(byRank(d.incident_correlations).map((i) => {
    const others = objects(i.background_contributors).map(contributor).join('；');
    return item(i.incident_rank, '读 ' + bytes(i.read_bytes) + ' · 写 ' + bytes(i.write_bytes), [
      count(i.operation_count) + ' 次 · 密度 ' + ratio(i.density_ratio) + ' · 游戏 ' + bytes(i.target_game_bytes)
        + ' · Brumel ' + bytes(i.brumel_bytes) + ' · 受保护进程 ' + bytes(i.protected_bytes),
      others || '未发现可列出的后台贡献者',
    ], '仅相关统计');
  })) + reasons(d);

  const toolActivity = (t) => heading('Brumel 策略写入关联 · Z7e.2c') + rows([
    ['关联状态', textOr(t.status, '证据不足')],
    ['采集期间策略写入', count(t.capture_write_count) + ' 次'],
  ]) + items(byRank(t.incident_correlations).map((i) => item(i.incident_rank, '窗口内写入 ' + count(i.write_count) + ' 次',
    [joined(i.actions, '、') || '无'], '同时发生 ≠ 已确认原因')))
    + paragraph('这里只记录 Brumel 自己已成功回读的运行期写入，用于排除工具操作与长帧同窗；不会把时间重合直接判为因果。', 'muted');

  const correlation = (r) => {
    const c = r.system_correlation;
    if (!isObject(c)) return paragraph('本轮未获得系统关联数据。', 'muted');
    const parts = [heading('系统事件关联 · Z7e.2'), heading('DPC/ISR 时间线 · Z7e.2a'), rows([
      ['关联状态', textOr(c.status, '证据不足')],
      ['整段 DPC / ISR', count(c.total_dpc_events) + ' / ' + count(c.total_isr_events) + ' 个'],
      ['整段基线密度', num(c.baseline_dpc_per_second, 1) + ' / ' + num(c.baseline_isr_per_second, 1) + ' 次/秒'],
      ['ETW 丢事件', count(c.events_lost) + ' 个'],
    ]), items(byRank(c.incident_correlations).map((i) => item(i.incident_rank,
      'DPC ' + count(i.dpc_count) + ' · ISR ' + count(i.isr_count),
      ['累计 ' + num(i.dpc_total_us, 1) + ' / ' + num(i.isr_total_us, 1) + ' µs · 峰值 ' + num(i.max_dpc_us, 1) + ' / '
        + num(i.max_isr_us, 1) + ' µs · 密度倍率 ' + ratio(i.dpc_density_ratio) + ' / ' + ratio(i.isr_density_ratio)],
      textOr(i.top_driver, '无关联驱动'))))];
    if (isObject(c.scheduler_correlation)) parts.push(scheduler(c.scheduler_correlation));
    if (isObject(c.disk_io_correlation)) parts.push(diskIo(c.disk_io_correlation));
    if (isObject(c.tool_activity_correlation)) parts.push(toolActivity(c.tool_activity_correlation));
    const unavailable = joined(c.unavailable_reasons, '；');
    if (unavailable) parts.push(paragraph(unavailable, 'muted'));
    return parts.join('');
  };

  // --- 4. capture quality

  const msOrUnknown = (value) => (finite(value) ? value.toFixed(3) + ' ms' : UNKNOWN);
  const pair = (a, b) => (finite(a) || finite(b) ? msOrUnknown(a) + ' / ' + msOrUnknown(b) : null);

  const quality = (r) => {
    const clean = r.cleanup_completed === true && !(finite(r.residual_csv_files) && r.residual_csv_files > 0);
    const stale = finite(r.stale_files_removed) && r.stale_files_removed > 0 ? ' · 启动时清理旧文件 ' + count(r.stale_files_removed) + ' 个' : '';
    return rows([
      ['CPU 工作 / 等待', pair(r.cpu_busy_ms, r.cpu_wait_ms)],
      ['GPU 工作 / 等待', pair(finite(r.gpu_time_ms) ? r.gpu_time_ms : r.gpu_busy_ms, r.gpu_wait_ms)],
      ['GPU 延迟 / 显示延迟', pair(r.gpu_latency_ms, r.display_latency_ms)],
      ['Present 模式', textOr(r.present_mode, UNKNOWN)],
      ['采集链路', textOr(r.capture_profile, '官方 ETL 离线诊断')],
      ['字段可用', joined(r.available_metrics, '、') || '仅基础帧时间'],
      ['字段未获得', joined(r.unavailable_metrics, '、') || '无'],
      ['采集耗时', finite(r.capture_elapsed_ms) ? count(r.capture_elapsed_ms) + ' ms' : null],
      ['采集进程资源', 'CPU ' + (finite(r.sidecar_cpu_ms) ? r.sidecar_cpu_ms.toFixed(1) + ' ms' : UNKNOWN) + ' · 峰值内存 '
        + (finite(r.sidecar_peak_working_set_mb) ? r.sidecar_peak_working_set_mb.toFixed(1) + ' MB' : UNKNOWN)],
      ['清理状态', clean ? '已完成' + stale : '未通过'],
    ]) + (r.evidence_note ? paragraph(r.evidence_note, 'muted') : '');
  };

  window.presentmonDiagnosticTabs = (report) => {
    const r = isObject(report) ? report : {};
    return [
      { key: 'frames', label: '长帧事件', html: longFrames(r) },
      { key: 'candidates', label: '候选与反证', html: candidates(r) },
      { key: 'correlation', label: '系统关联', html: correlation(r) },
      { key: 'quality', label: '采集质量', html: quality(r) },
    ];
  };
})();

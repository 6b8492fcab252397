// The baseline page's face: every text, tone and enabled state of the page, the one
// running task (timer scan, interrupt screening or game-performance run), the copy
// feedback and the shared detail dialog's contents. The controller in main.js and the
// frame-diagnostic module call it; nothing of it is stored.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-baseline')) return;

  const COPY_REST = '正式扫描约 1–2 分钟 · 退出游戏并保持桌面空闲 · 结束后恢复原请求';
  const COPY_RETURN_MS = 8000;
  const FRAME_NOTE = '关联只提供排查方向，不直接认定驱动为卡顿原因。';
  const GENERIC_ADVICE = '通用方向：记录驱动版本，保持同一场景重复采样至少 3 轮，再结合长帧窗口判断是否持续相关。';
  const STATE_OF = { timer: 'baseline-timer-state', dpc: 'baseline-dpc-state', frame: 'baseline-frame-state' };
  // Two requested values closer than this are one value to the platform.
  const SAME_VALUE = 0.00005;

  const view = {
    scan: null,
    rounds: 0,
    busy: '',
    dpcDone: false,
    frameDone: false,
    dpcShown: false,
    capability: false,
    game: false,
    sampling: false,
    cleanupBlocked: false,
    copying: false,
    copyTimer: 0,
    sleepShown: false,
    linkDown: false,
  };

  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const fixed = (value, decimals) => (finite(value) ? value.toFixed(decimals) : '未获得');
  const fixedUnit = (value, decimals, unit) => (finite(value) ? value.toFixed(decimals) + unit : '未获得');
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return error === undefined || error === null ? '' : String(error);
  };

  const esc = (value) => (value === undefined || value === null ? '' : String(value))
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');

  const drawing = (name) => {
    const icons = window.baselineAssets && window.baselineAssets.icons;
    return (icons && Object.prototype.hasOwnProperty.call(icons, name) && icons[name]) || '';
  };
  const icon = (name) => '<span class="baseline-icon" aria-hidden="true">' + drawing(name) + '</span>';

  const toned = (id, text, tone) => {
    const element = byId(id);
    if (!element) return;
    element.textContent = text;
    element.setAttribute('data-tone', tone || '');
  };

  const notice = (text, tone) => toned('baseline-notice', text, tone);

  const button = (id, label, iconName) => {
    const element = byId(id);
    if (element) element.innerHTML = icon(iconName) + '<span>' + esc(label) + '</span>';
  };

  const metric = (id, value, decimals) => {
    const element = byId(id);
    if (!element) return;
    if (finite(value)) element.innerHTML = esc(value.toFixed(decimals === undefined ? 3 : decimals)) + '<small>ms</small>';
    else element.textContent = '未获得';
  };

  const rows = (pairs) => '<dl class="details">' + listOf(pairs)
    .map(([label, value]) => '<div class="details-row"><dt>' + esc(label) + '</dt><dd>' + esc(value) + '</dd></div>')
    .join('') + '</dl>';

  const stat = (label, value, className) => '<div class="stat"><span>' + esc(label) + '</span><strong'
    + (className ? ' class="' + esc(className) + '"' : '') + '>' + esc(value) + '</strong></div>';

  const table = (headings, body) => '<div class="table-scroll"><table><thead><tr>'
    + headings.map((h) => '<th scope="col">' + esc(h) + '</th>').join('') + '</tr></thead><tbody>'
    + body.map((cells) => '<tr>' + cells.map((c) => '<td>' + esc(c) + '</td>').join('') + '</tr>').join('')
    + '</tbody></table></div>';

  const copyButton = () => byId('btn-copy-timer-optimal');
  const copyValue = () => {
    const element = copyButton();
    return element && element.dataset.value ? element.dataset.value : '';
  };
  const setCopyValue = (value) => {
    const element = copyButton();
    if (!element) return;
    if (finite(value)) element.dataset.value = value.toFixed(4);
    else delete element.dataset.value;
  };

  const disable = (id, off) => {
    const element = byId(id);
    if (element) element.disabled = off;
  };

  // Run after every change of the view's state.
  const sync = () => {
    const taken = Boolean(view.busy) || view.cleanupBlocked || view.linkDown;
    disable('btn-timer-scan', taken);
    disable('btn-dpc-scan', taken);
    disable('btn-presentmon-diagnostic', taken || !view.capability || !view.game || view.sampling);
    disable('presentmon-sample-game', Boolean(view.busy));
    disable('presentmon-sample-duration', Boolean(view.busy));
    disable('btn-copy-timer-optimal', view.copying || Boolean(view.busy) || !copyValue());
    disable('btn-timer-details', !view.scan);
    disable('btn-dpc-details', !view.dpcShown);
  };

  // --- tasks

  // A card's own line under its actions: a failure's reason shows there, where the
  // card is, not only in the page's footer.
  const CARD_LINE = { timer: ['baseline-copy-feedback', COPY_REST] };
  const begin = (kind) => {
    if (!STATE_OF[kind] || view.busy || view.cleanupBlocked) return false;
    view.busy = kind;
    if (CARD_LINE[kind]) toned(CARD_LINE[kind][0], CARD_LINE[kind][1], '');
    toned(STATE_OF[kind], kind === 'timer' ? '扫描中' : '采集中', 'progress');
    notice(kind === 'timer' ? '扫描进行中，正在等待真实探针结果；完成后恢复原请求。' : '采集进行中，请保持同一场景。', 'progress');
    sync();
    return true;
  };

  const end = (kind, error) => {
    if (!STATE_OF[kind]) return;
    if (error !== undefined && error !== null) {
      toned(STATE_OF[kind], kind === 'timer' ? '扫描失败' : '采集失败', 'error');
      notice(errorText(error), 'error');
      if (CARD_LINE[kind]) toned(CARD_LINE[kind][0], errorText(error), 'error');
    }
    // Only the task that runs can end it: a late end of another kind leaves it running.
    if (view.busy === kind) view.busy = '';
    sync();
  };

  const isBusy = () => Boolean(view.busy) || view.cleanupBlocked;

  // --- copy feedback

  const restCopy = () => {
    if (view.copyTimer) clearTimeout(view.copyTimer);
    view.copyTimer = 0;
    const element = copyButton();
    if (element) {
      element.textContent = '复制数值';
      element.setAttribute('data-tone', '');
      element.removeAttribute('title');
    }
    toned('baseline-copy-feedback', COPY_REST, '');
  };

  const beginCopy = (value) => {
    if (view.copying || view.busy || !value) return false;
    restCopy();
    view.copying = true;
    const element = copyButton();
    if (element) {
      element.setAttribute('aria-busy', 'true');
      toned('btn-copy-timer-optimal', '复制中…', 'progress');
    }
    toned('baseline-copy-feedback', '正在复制 ' + value + ' ms…', 'progress');
    sync();
    return true;
  };

  const endCopy = (value, error) => {
    view.copying = false;
    const element = copyButton();
    if (element) element.removeAttribute('aria-busy');
    if (error === undefined || error === null) {
      toned('btn-copy-timer-optimal', '复制成功', 'success');
      if (element) element.title = '再次复制数值';
      toned('baseline-copy-feedback', '已复制 ' + value + ' ms 到剪贴板', 'success');
      notice('已复制 ' + value + ' ms', 'success');
      view.copyTimer = setTimeout(restCopy, COPY_RETURN_MS);
    } else {
      toned('btn-copy-timer-optimal', '复制失败', 'error');
      if (element) element.title = '点击重试复制';
      toned('baseline-copy-feedback', '复制失败，请重试。可手动复制数值：' + value + ' ms', 'error');
      notice('复制失败：' + (errorText(error) || '未知剪贴板错误'), 'error');
    }
    sync();
  };

  // --- timer card

  const range = (low, high) => low.toFixed(4) + '–' + high.toFixed(4) + ' ms';
  const tiedRange = (scan) => {
    const tied = scan.tied_range;
    return Array.isArray(tied) && tied.length === 2 && finite(tied[0]) && finite(tied[1]) ? tied : null;
  };
  const legalRange = (scan) => (finite(scan.legal_min_ms) && finite(scan.legal_max_ms)
    ? [scan.legal_min_ms, scan.legal_max_ms] : null);
  const singleLegalValue = (legal) => Boolean(legal) && Math.abs(legal[1] - legal[0]) < SAME_VALUE;

  const config = (answer) => {
    if (!answer || typeof answer !== 'object') return;
    metric('timer-current', answer.current_ms, 3);
    const target = answer.target_ms;
    if (!finite(target) || target <= 0) return;
    metric('timer-optimal', target, 4);
    const label = byId('timer-optimal-label');
    if (label) label.textContent = answer.source === 'custom' ? '当前保存请求值' : '本机稳定请求值';
    const enabled = answer.enabled === true;
    const applied = enabled && finite(answer.owned_ms) && Math.abs(answer.owned_ms - target) < 0.0001;
    const note = byId('baseline-target-note');
    if (note) note.textContent = (applied ? '已应用' : enabled ? '启用待回读' : '尚未应用') + ' · 已保存参数，平台范围需本次扫描确认';
    setCopyValue(target);
    sync();
  };

  const sleep = (answer) => {
    const sampleCount = finite(answer.sample_count) && answer.sample_count > 0 ? answer.sample_count : 149;
    const withMs = (value) => (finite(value) ? value.toFixed(3) + ' ms' : '-');
    metric('timer-baseline', answer.median_delta_ms, 3);
    const value = byId('timer-baseline');
    if (value) value.title = sampleCount + ' 个样本的超时中位数 · 标准差 ' + withMs(answer.stdev_ms) + ' · 最大 ' + withMs(answer.max_delta_ms);
    const note = byId('baseline-sleep-note');
    if (note) note.textContent = sampleCount + ' 个样本 · 本机测量';
    view.sleepShown = true;
  };

  const sleepFailed = (error) => {
    const value = byId('timer-baseline');
    if (value) {
      value.textContent = '读取失败';
      value.removeAttribute('title');
    }
    const note = byId('baseline-sleep-note');
    if (note) note.textContent = '缺失数据不记为零';
    notice('Sleep(1) 基线读取失败：' + errorText(error), 'error');
    view.sleepShown = true;
  };

  // The desktop is lost: the present precision is unknown, a sample still being read
  // will not come, and nothing that measures is offered until it answers again (the
  // controller then reads both again).
  const linkLost = (message) => {
    view.linkDown = true;
    const current = byId('timer-current');
    if (current) current.textContent = '状态未知';
    if (!view.sleepShown) {
      const value = byId('timer-baseline');
      if (value) {
        value.textContent = '读取中断';
        value.removeAttribute('title');
      }
      const note = byId('baseline-sleep-note');
      if (note) note.textContent = '未取得本机样本';
    }
    notice(errorText(message), 'error');
    sync();
  };
  const linkRegained = () => {
    view.linkDown = false;
    sync();
  };

  const currentFailed = (error) => {
    const value = byId('timer-current');
    if (value) value.textContent = '读取失败';
    notice('当前精度读取失败：' + errorText(error), 'error');
  };

  const scanned = (result) => {
    const scan = result && typeof result === 'object' ? result : {};
    if (!view.copying) restCopy();
    view.scan = scan;
    metric('timer-optimal', scan.best_ms, 4);
    const label = byId('timer-optimal-label');
    if (label) label.textContent = '本机稳定请求值';
    setCopyValue(scan.best_ms);
    const tied = tiedRange(scan);
    const legal = legalRange(scan);
    const note = byId('baseline-target-note');
    if (note) {
      note.textContent = (tied ? '稳定平台 ' + range(tied[0], tied[1]) : '未报告平台范围')
        + ' · 合法范围 ' + (legal ? range(legal[0], legal[1]) : '未报告合法范围') + ' · 已保存，未自动应用';
    }
    const stable = scan.stable_across_blocks === true;
    toned('baseline-timer-state', stable ? '扫描完成' : '扫描完成 · 分块有波动', stable ? 'success' : 'warning');
    const collapsed = scan.platform_collapsed === true || singleLegalValue(legal);
    const pressure = scan.external_pressure === true;
    notice((scan.scan_passes === undefined || scan.scan_passes === null ? '未获得' : String(scan.scan_passes))
      + ' 轮复核 · ' + listOf(scan.points).length + ' 个候选 · 原请求已恢复'
      + (collapsed ? ' · 平台把候选合并为同一有效值' : '') + (pressure ? ' · 检测到外部计时器请求' : ''),
    stable && !pressure && !collapsed ? 'success' : 'warning');
    sync();
  };

  const scanDetailsHtml = (scan) => {
    const best = scan.best_ms;
    const points = listOf(scan.points);
    const bestPoint = finite(best)
      ? points.find((p) => p && finite(p.requested_ms) && Math.abs(p.requested_ms - best) < SAME_VALUE) : undefined;
    const tied = tiedRange(scan);
    const legal = legalRange(scan);
    const single = singleLegalValue(legal);
    const collapsed = scan.platform_collapsed === true || single;
    const count = (value) => (finite(value) ? String(value) : '未获得');
    const stats = bestPoint && bestPoint.stats && typeof bestPoint.stats === 'object' ? bestPoint.stats : {};
    const elapsed = finite(scan.elapsed_ms) ? (scan.elapsed_ms / 1000).toFixed(1) + ' 秒' : '未获得';
    const list = rows([
      ['结果类型', single ? '合法范围仅一个有效值' : collapsed ? '平台钳制 · 不宣称唯一最优'
        : scan.statistically_unique === true ? '统计唯一值' : '稳定平台 · 不宣称唯一最优'],
      ['稳定请求值', fixedUnit(best, 4, ' ms')],
      ['平台范围', tied ? range(tied[0], tied[1]) : '未报告平台范围'],
      ['本机合法范围', legal ? range(legal[0], legal[1]) : '未获得'],
      ['请求值 / 实际值去重数', count(scan.requested_value_count) + ' / ' + count(scan.actual_value_count)],
      ['扫描点 / 复核', points.length + ' 个点 / ' + count(scan.scan_passes) + ' 轮'],
      ['跨块稳定性', scan.stable_across_blocks === true ? '稳定' : '仍有波动，建议空闲时重测'],
      ['Sleep(1) 偏差', bestPoint ? '中位数 ' + fixed(stats.median, 3) + ' ms / 标准差 ' + fixed(stats.stdev, 3)
        + ' ms / 最大 ' + fixed(stats.max, 3) + ' ms' : '未获得'],
      ['外部请求压力', scan.external_pressure === true ? '检测到外部请求' : '未发现'],
      ['平台解释', single ? 'Windows 报告的合法下限与上限相同，扫描没有多个可比较的请求值'
        : collapsed ? '不同请求值被系统返回为相同有效值，结果只能作为稳定平台' : '存在可比较的实际值'],
      ['噪声底 / 耗时', fixedUnit(scan.noise_floor_ms, 4, ' ms') + ' / ' + elapsed],
      ['恢复状态', '扫描事务已恢复原请求'],
      ['优化状态', '已保存扫描参数；扫描不会自动启用优化'],
    ]);
    const pointRows = points.map((p) => {
      const point = p && typeof p === 'object' ? p : {};
      const s = point.stats && typeof point.stats === 'object' ? point.stats : {};
      return [fixed(point.requested_ms, 4), fixed(point.actual_ms, 4), fixed(s.median, 4), fixed(s.p99, 4), point.stage];
    });
    return list + '<h3>扫描点</h3>' + table(['请求 / ms', '实际 / ms', '中位数 / ms', 'P99 / ms', '阶段'], pointRows);
  };

  const timerDetails = () => {
    if (!view.scan || typeof window.openDiagnosticDetails !== 'function') return;
    window.openDiagnosticDetails(scanDetailsHtml(view.scan), '计时器扫描详情');
  };

  // --- steps and rounds

  const step = (id, complete, current) => {
    const element = byId(id);
    if (!element) return;
    element.classList.toggle('complete', complete);
    if (current) element.setAttribute('aria-current', 'step');
    else element.removeAttribute('aria-current');
  };

  const advance = () => {
    step('baseline-step-dpc', view.dpcDone, !view.dpcDone);
    step('baseline-step-frame', view.frameDone, view.dpcDone && !view.frameDone);
    step('baseline-step-repeat', false, view.frameDone);
    view.rounds += 1;
    const counter = byId('baseline-session-count');
    if (counter) counter.textContent = '本页记录 ' + view.rounds + ' 轮';
  };

  // --- interrupt screening

  const statsOf = (entry) => (entry && entry.stats && typeof entry.stats === 'object' ? entry.stats : {});
  const maxOf = (entry) => (finite(statsOf(entry).max) ? statsOf(entry).max : -Infinity);
  const byMax = (list) => listOf(list).filter((e) => e && typeof e === 'object').sort((a, b) => maxOf(b) - maxOf(a));
  const micro = (value) => fixedUnit(value, 1, ' μs');

  const dpc = (report, context) => {
    const top = byMax(report && report.dpc)[0];
    const summary = byId('dpc-summary');
    if (summary) {
      summary.innerHTML = '<div class="stat-grid">'
        + stat('最大 DPC', top ? micro(statsOf(top).max) : '未获得')
        + stat('首位候选驱动', top && top.driver ? top.driver : '未发现')
        + stat('P99', top ? micro(statsOf(top).p99) : '未获得')
        + stat('采样窗口', '10 秒')
        + '</div><p class="summary-note">' + esc(top ? '单次峰值仅供筛查；需要同会话长帧与重复采样交叉核对。'
          : '本轮未获得驱动事件，不将缺失数据视为零。') + '</p>';
    }
    const hint = byId('dpc-hint');
    if (hint) {
      hint.textContent = context && context.mode === 'game' ? '起止游戏身份一致；关联仍只是排查方向。'
        : '本轮为空闲、多游戏或会话变更记录，不参与游戏关联。';
    }
    view.dpcShown = true;
    toned('baseline-dpc-state', '筛查完成', 'success');
    notice('系统中断筛查完成；驱动明细与多轮记录已更新。', 'success');
    view.dpcDone = true;
    advance();
    sync();
  };

  const dpcFailed = (error) => {
    const summary = byId('dpc-summary');
    if (summary) summary.innerHTML = '<p class="summary-note" data-tone="error">DPC/ISR 采集失败: ' + esc(errorText(error)) + '</p>';
  };

  const dpcDetailsHtml = (report, context) => {
    if (!report || typeof report !== 'object') return '';
    const parts = [];
    if (context) {
      parts.push(rows([['采样上下文', context.mode === 'game'
        ? context.game + ' · PID ' + context.pid + ' · 起止身份一致' : '空闲、多游戏或会话变更 · 不参与游戏归因']]));
    }
    const driverTable = (list) => table(['驱动', 'P50 / μs', 'P99 / μs', '最大 / μs'], list.map((e) => {
      const s = statsOf(e);
      return [e.driver, fixed(s.median, 1), fixed(s.p99, 1), fixed(s.max, 1)];
    }));
    const sorted = byMax(report.dpc);
    parts.push('<h3>DPC 驱动耗时分布</h3>' + driverTable(sorted));
    parts.push('<h3>ISR 驱动耗时分布</h3>' + driverTable(listOf(report.isr).filter((e) => e && typeof e === 'object')));
    const groups = window.BrumelDriverGroups;
    const topName = sorted[0] && sorted[0].driver ? sorted[0].driver : '';
    const advice = groups && typeof groups.classify === 'function' ? groups.classify(topName).advice : GENERIC_ADVICE;
    parts.push('<h3>排查方向</h3><p>' + esc(advice) + '</p>');
    parts.push('<p class="boundary">本轮仅为系统中断筛查；没有同时间窗口证据前，不认定驱动为卡顿元凶。</p>');
    return parts.join('');
  };

  const dpcDetails = (report, context) => {
    if (typeof window.openDiagnosticDetails === 'function') {
      window.openDiagnosticDetails(dpcDetailsHtml(report, context), '卡顿原因诊断详细信息');
    }
  };

  // --- game performance column

  const frame = (report) => {
    const r = report && typeof report === 'object' ? report : {};
    const cleanupFailed = r.cleanup_completed !== true || (finite(r.residual_csv_files) && r.residual_csv_files > 0);
    if (cleanupFailed) view.cleanupBlocked = true;
    const classification = r.candidate_classification && typeof r.candidate_classification === 'object' ? r.candidate_classification : {};
    const correlation = r.system_correlation && typeof r.system_correlation === 'object' ? r.system_correlation : {};
    const limited = classification.status === '证据不足' || (finite(correlation.events_lost) && correlation.events_lost > 0);
    const result = byId('presentmon-diagnostic-result');
    if (result) {
      result.innerHTML = '<div class="stat-grid">'
        + stat('最长帧 / P99', fixed(r.max_frame_ms, 3) + ' / ' + fixed(r.p99_frame_ms, 3) + ' ms')
        + stat('长帧事件 / P99.9', (finite(r.long_frame_incident_count) ? String(r.long_frame_incident_count) : '未获得')
          + ' / ' + fixed(r.p999_frame_ms, 3) + ' ms')
        + '</div>';
    }
    const note = byId('baseline-frame-note');
    if (cleanupFailed) {
      toned('baseline-frame-state', '清理失败', 'error');
      if (note) note.textContent = '清理未通过，新任务已阻断；请保留诊断报告并检查残留。';
      notice('检测已返回，但清理未通过。', 'error');
    } else {
      if (limited) {
        toned('baseline-frame-state', '关联受限', 'warning');
        if (note) note.textContent = '本轮质量受限，请查看采集质量；不作为可靠重复关联。';
      } else {
        toned('baseline-frame-state', '采集完成', 'success');
        if (note) note.textContent = classification.status ? String(classification.status) : FRAME_NOTE;
      }
      notice('游戏表现采集完成，可查看详情或导出本次报告。', 'success');
    }
    view.frameDone = true;
    advance();
    sync();
  };

  const games = (list) => {
    const running = listOf(list).filter((g) => g && typeof g === 'object');
    const line = byId('baseline-game-state');
    if (line) {
      line.textContent = running.length
        ? running.map((g) => (g.name || g.process_name || '') + ' · PID ' + g.pid).join(' / ')
        : '未发现运行中的已保存游戏';
    }
    const select = byId('presentmon-sample-game');
    view.game = Boolean(select && select.value);
    sync();
  };

  // The running games could not be read: which run is unknown, not none.
  const gamesFailed = () => {
    const line = byId('baseline-game-state');
    if (line) line.textContent = '游戏会话状态未知';
  };

  const ready = (componentsReady, gameSelected, sampling, reason) => {
    view.capability = componentsReady === true;
    view.game = gameSelected === true;
    view.sampling = sampling === true;
    sync();
    const state = byId('baseline-frame-state');
    if (view.frameDone || view.busy === 'frame' || (state && state.getAttribute('data-tone') === 'error')) return;
    toned('baseline-frame-state', !view.capability ? '采集组件未就绪' : !view.game ? '等待游戏运行' : '等待长帧采样', '');
    const note = byId('baseline-frame-note');
    if (note) note.textContent = view.capability ? FRAME_NOTE : (reason ? String(reason) : '请在资源基线中检查官方采集组件。');
  };

  const savedHint = () => {
    const hint = byId('baseline-saved-hint');
    if (hint) hint.textContent = '基线已自动保存';
  };

  // --- tabbed details

  const detailTabs = (tabs, title) => {
    const list = listOf(tabs).filter((t) => t && typeof t === 'object');
    if (typeof window.openDiagnosticDetails !== 'function') return;
    const show = (index, focus) => {
      window.openDiagnosticDetails(list[index] ? list[index].html : '', title);
      const strip = byId('baseline-detail-tabs');
      if (!strip) return;
      list.forEach((tab, at) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'detail-tab';
        b.textContent = tab.label === undefined || tab.label === null ? '' : String(tab.label);
        b.setAttribute('aria-pressed', at === index ? 'true' : 'false');
        b.addEventListener('click', () => show(at, true));
        strip.appendChild(b);
      });
      if (focus) {
        const label = String(list[index].label);
        const same = Array.from(strip.querySelectorAll('button')).find((b) => b.textContent === label);
        if (same) same.focus();
      }
    };
    show(0, false);
  };

  // Icons of the markup: the drawing set loads after this module, so they are put in
  // once the page's start-up scripts have all run.
  const hydrate = () => {
    for (const element of document.querySelectorAll('[data-baseline-icon]')) {
      element.innerHTML = drawing(element.getAttribute('data-baseline-icon'));
      element.setAttribute('aria-hidden', 'true');
    }
  };
  if (window.dynamicIcons || document.readyState === 'complete') hydrate();
  else document.addEventListener('DOMContentLoaded', hydrate, { once: true });

  window.baselineView = Object.freeze({
    begin, end, isBusy, beginCopy, endCopy, notice, button, metric, config, sleep, sleepFailed, currentFailed, linkLost,
    linkRegained,
    scanned, timerDetails, dpc, dpcFailed, dpcDetails, frame, games, gamesFailed, ready, savedHint, detailTabs,
    rows, stat, esc, icon,
  });
  sync();
})();

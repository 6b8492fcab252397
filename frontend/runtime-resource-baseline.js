// The resource card of the review page: measures this application's own use with the
// panel shown or hidden in the tray, keeps the latest eligible measurement of each
// mode side by side, and follows the back end's measurement state by its revision.
// The back end holds the results; the card is rebuilt from its status whenever the
// page is shown, and the status is read only while the review or baseline page is
// on screen, so the tray measurement is not inflated by this page. After a tray
// measurement it confirms the return once the new revision is drawn.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;
  const view = window.reviewView;
  const NEEDED = ['get', 'text', 'number', 'escape', 'rows', 'icon', 'button', 'notice', 'details'];
  if (!shell || !view || NEEDED.some((name) => typeof view[name] !== 'function')) return;
  const mainButton = view.get('btn-runtime-resource-baseline');
  const resultArea = view.get('runtime-resource-baseline-result');
  if (!mainButton || !resultArea) return;

  const POLL_MS = 1000;
  const MODES = ['visible', 'tray'];
  const MODE_LABEL = { visible: '面板显示', tray: '托盘常驻' };
  const WINDOW_LABEL = { foreground: '前台窗口', background: '非前台窗口', minimized: '任务栏最小化', tray: '隐藏到托盘' };
  const ROW_FIELDS = ['private_working_set_mb', 'private_mb', 'working_set_mb', 'cpu_percent', 'handle_count'];

  const state = {
    busy: false,
    local: false,
    lastReport: null,
    comparison: {},
    lastRevision: -1,
    epoch: 0,
    flight: null,
    again: false,
    syncFailed: false,
    pollTimer: 0,
    // Return requests being answered: each one is proof that the window is shown.
    returning: 0,
  };

  const { get, text, number, escape, rows, icon, button, notice, details } = view;
  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const given = (value) => value !== undefined && value !== null && value !== '';
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const objectOr = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : null);
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return error === undefined || error === null ? '' : String(error);
  };
  const measured = (value, decimals, unit) => (finite(value) ? number(value, decimals) + unit : number(value, decimals));
  const timeOf = (ms, withDate) => {
    if (!finite(ms) || ms <= 0) return '时间未获得';
    const date = new Date(ms);
    return withDate ? date.toLocaleString('zh-CN', { hour12: false }) : date.toLocaleTimeString('zh-CN', { hour12: false });
  };
  const labelOf = (table, value, fallback) => (typeof value === 'string' && Object.hasOwn(table, value) ? table[value] : fallback);
  const windowLabel = (value, fallback) => labelOf(WINDOW_LABEL, value, fallback);

  // --- visibility

  const pageActive = () => ['page-review', 'page-baseline'].some((id) => {
    const section = get(id);
    return Boolean(section && section.classList.contains('active'));
  });
  // A return request shows that the window is up even before its presentation event.
  const visible = () => {
    if (state.returning > 0) return pageActive();
    const ui = window.runtimeUi;
    if (ui && typeof ui.visible === 'function') return ui.visible('review') || ui.visible('baseline');
    return pageActive() && document.visibilityState !== 'hidden';
  };

  // --- report reading

  const processesOf = (report) => listOf(report && report.processes).map(objectOr).filter(Boolean);
  const missing = (report, field) => {
    const processes = processesOf(report);
    return processes.length === 0 || processes.some((p) => !finite(p[field]));
  };
  const someHave = (report, field) => processesOf(report).some((p) => finite(p[field]));
  const contextOf = (report) => objectOr(report && report.context);
  const modeOf = (report) => {
    const context = contextOf(report);
    return context && MODES.includes(context.mode) ? context.mode : '';
  };
  const eligible = (report) => {
    const context = contextOf(report);
    return Boolean(context) && context.comparison_eligible === true && Boolean(modeOf(report))
      && finite(report.total_private_working_set_mb) && !missing(report, 'private_working_set_mb');
  };
  const excluded = (report) => {
    const context = contextOf(report);
    return Boolean(context) && context.comparison_eligible !== true;
  };
  const partial = (report) => ROW_FIELDS.some((field) => missing(report, field));
  // Two views of the same games are equal whether or not the monitor could read its library.
  const gamesKey = (report) => {
    const games = contextOf(report) ? contextOf(report).games : undefined;
    const plain = objectOr(games);
    if (!plain) return JSON.stringify(games === undefined ? null : games);
    const { readable, ...rest } = plain;
    return JSON.stringify(rest);
  };

  // --- drawing

  const disableRowButtons = () => {
    for (const b of document.querySelectorAll('#review-resource-comparison [data-resource-start]')) b.disabled = state.busy;
  };

  const setBusy = (busy, mode) => {
    state.busy = busy;
    if (busy) resultArea.setAttribute('aria-busy', 'true');
    else resultArea.removeAttribute('aria-busy');
    mainButton.disabled = busy;
    button('btn-runtime-resource-baseline', busy ? '测量中…' : '测量当前占用', 'activity');
    disableRowButtons();
    if (!busy) return;
    text('review-resource-state', '测量中…', 'progress');
    const tray = mode === 'tray';
    text('review-sample-context', labelOf(MODE_LABEL, mode, '资源') + '测试中，约 ' + (tray ? '40' : '15') + ' 秒。'
      + (mode === 'visible' ? '请保持窗口及游戏状态不变。' : '结束后自动打开窗口，失败也会返回；请勿提前打开。'), 'progress');
  };

  const cell = (label, html) => '<td data-label="' + escape(label) + '">' + html + '</td>';

  const drawTable = () => {
    const body = get('review-resource-comparison');
    if (body) {
      body.innerHTML = MODES.map((mode) => {
        const r = state.comparison[mode];
        const context = contextOf(r);
        const start = '<button type="button" class="review-text-button" data-resource-start="' + mode + '"'
          + (state.busy ? ' disabled' : '') + '>' + icon('activity') + '<span>' + (mode === 'visible' ? '测量' : '隐藏后测量')
          + '</span></button>';
        const more = r ? '<button type="button" class="review-text-button" data-resource-details="' + mode + '"><span>明细</span>'
          + icon('chevron-right') + '</button>' : '';
        return '<tr data-resource-mode="' + mode + '">'
          + cell('窗口状态', escape(MODE_LABEL[mode]) + '<small>' + escape(windowLabel(context && context.initial, '未知状态')) + '</small>')
          + cell('进程内存占用', r ? escape(measured(r.total_private_working_set_mb, 1, ' MB')) : '未测量')
          + cell('CPU 均值', r ? escape(measured(r.total_cpu_percent, 3, '%')) : '未测量')
          + cell('游戏 / 时间', r ? escape(number(r.running_game_count, 0) + ' 个游戏') + '<small>' + escape(timeOf(r.captured_at_unix_ms, true))
            + '</small><small>' + escape(measured(r.sample_duration_ms, 0, ' ms')) + '</small>' : '未测量')
          + cell('操作', '<span class="review-row-actions">' + start + more + '</span>')
          + '</tr>';
      }).join('');
    }
    const kept = MODES.map((mode) => state.comparison[mode]).filter(Boolean);
    if (kept.length > 1 && new Set(kept.map(gamesKey)).size > 1) {
      text('review-comparison-note', '游戏会话不同，不能直接比较。各行保留该状态最近一次有效测量。', 'warning');
    } else if (kept.length) {
      text('review-comparison-note', '各行保留最近一次有效测量；请保持相同游戏与系统负载再比较。', '');
    } else {
      text('review-comparison-note', '尚无对照数据；未测量不等于零占用。', '');
    }
  };

  const total = (id, report, field, value, decimals, unit) => {
    const element = get(id);
    if (!element) return;
    if (someHave(report, field) && finite(value)) element.innerHTML = escape(number(value, decimals)) + '<small>' + escape(unit) + '</small>';
    else element.textContent = number(null);
  };

  const renderReport = (report) => {
    const r = objectOr(report) || {};
    const context = contextOf(r);
    total('review-private-value', r, 'private_working_set_mb', r.total_private_working_set_mb, 1, 'MB');
    total('review-cpu-value', r, 'cpu_percent', r.total_cpu_percent, 2, '%');
    total('review-working-value', r, 'working_set_mb', r.total_working_set_mb, 1, 'MB');
    text('review-private-note', missing(r, 'private_working_set_mb') ? '私有工作集 · 仅可读小计' : '私有工作集 · 含 WebView2');
    text('review-cpu-note', missing(r, 'cpu_percent') ? '仅可读小计 · 按整机归一' : '按整机逻辑处理器归一');
    text('review-working-note', missing(r, 'working_set_mb') ? '仅可读小计 · 含共享页' : '含共享页，非独占内存');
    const processes = get('review-process-value');
    if (processes) processes.innerHTML = escape(number(r.app_process_count, 0)) + '<small>个</small>';
    text('review-process-note', number(r.webview_process_count, 0) + ' 个 WebView2 子进程');

    const out = excluded(r);
    const incomplete = partial(r);
    const changed = Boolean(context) && (context.window_changed === true || context.games_changed === true);
    text('review-resource-state', out ? (changed ? '状态变化' : '未纳入对照') : incomplete ? '部分不可读' : '已测量',
      out || incomplete ? 'warning' : 'success');
    const reason = context && given(context.reason) ? String(context.reason) : '';
    text('review-sample-context', (given(r.scenario) ? String(r.scenario) : '场景未知') + ' · ' + number(r.sample_duration_ms, 0)
      + ' ms · ' + timeOf(r.captured_at_unix_ms, false) + (out ? ' · ' + reason + '；已有有效对照保留。' : ''), out ? 'warning' : '');

    const service = objectOr(r.presentmon_service);
    const running = Boolean(service) && service.installed === true && service.running === true;
    text('review-resource-service-state', !service ? '状态不可读' : service.installed !== true ? '未安装'
      : (running ? '运行中 · PID ' + number(service.pid, 0) : '未运行') + ' · ' + (given(service.start_mode) ? service.start_mode : '未获得'));
    const serviceFigure = (value, decimals, unit) => (!service ? number(null) : !running ? '不适用' : measured(value, decimals, unit));
    text('review-service-private', serviceFigure(service && service.private_working_set_mb, 1, ' MB'));
    text('review-service-cpu', serviceFigure(service && service.cpu_percent, 2, '%'));

    const detailsButton = get('review-process-details');
    if (detailsButton) detailsButton.disabled = false;
    if (out) notice(reason, 'warning');
    else if (incomplete) notice('测量完成；缺失字段不计为 0，合计仅包含可读部分。', 'warning');
    else notice('资源测量完成；仅代表本次状态和采样窗口，不代表长期占用。', 'success');
  };

  const showFailure = (error) => {
    text('review-resource-state', '测量失败', 'error');
    text('review-sample-context', '测量失败：' + error + (state.lastReport ? '；保留上次结果，非本次测量。' : ''), 'error');
    notice('资源测量失败：' + error, 'error');
  };

  const reportDetails = (report) => {
    const r = objectOr(report);
    if (!r) return;
    const context = contextOf(r);
    const processes = processesOf(r);
    const pwsErrors = processes.filter((p) => given(p.private_working_set_error))
      .map((p) => ['PID ' + number(p.pid, 0), p.private_working_set_error]);
    const or = (value) => (given(value) ? String(value) : '未获得');
    const table = '<div class="review-table-scroll"><table><thead><tr>'
      + ['进程 / 角色', 'PID / 父 PID', '线程', '句柄', '私有工作集 MB', '私有提交 MB', '总工作集 MB', 'CPU %']
        .map((h) => '<th scope="col">' + escape(h) + '</th>').join('')
      + '</tr></thead><tbody>'
      + processes.map((p) => '<tr>' + [or(p.name) + ' / ' + or(p.role), number(p.pid, 0) + ' / ' + number(p.parent_pid, 0),
        number(p.thread_count, 0), number(p.handle_count, 0), number(p.private_working_set_mb, 1), number(p.private_mb, 1),
        number(p.working_set_mb, 1), number(p.cpu_percent, 3)].map((c) => '<td>' + escape(c) + '</td>').join('') + '</tr>').join('')
      + '</tbody></table></div>';
    const service = objectOr(r.presentmon_service) || {};
    const html = rows([
      ['场景', r.scenario],
      ['采样窗口', measured(r.sample_duration_ms, 0, ' ms')],
      ['测量时间', timeOf(r.captured_at_unix_ms, true)],
      ['窗口状态', windowLabel(context && context.initial, '未核验') + ' → ' + windowLabel(context && context.final_state, '未核验')],
      ['对照资格', context && given(context.reason) ? context.reason : '旧报告未核验窗口状态，不纳入对照'],
      ['逻辑处理器', number(r.logical_processor_count, 0)],
      ['运行中游戏', context && context.games_unreadable === true ? '不可读' : number(r.running_game_count, 0)],
      ['句柄小计', number(r.total_handle_count, 0)],
      ['统计范围', '本工具进程树，含 WebView2；共享服务单独列出。缺失字段不等于 0。'],
      ['内存口径', '进程内存占用 = 私有工作集（独占驻留物理内存）。私有提交不是物理内存；总工作集含可能重复的共享页。'],
      ['私有提交小计', measured(r.total_private_mb, 1, ' MB')],
      ...pwsErrors,
    ]) + '<h3>工具进程</h3>' + table + '<h3>PresentMon 共享服务</h3>' + rows([
      ['服务名称', service.name],
      ['PID', finite(service.pid) ? number(service.pid, 0) : null],
      ['依赖', service.dependency],
      ['工作集', finite(service.working_set_mb) ? measured(service.working_set_mb, 1, ' MB') : null],
      ['私有提交', finite(service.private_mb) ? measured(service.private_mb, 1, ' MB') : null],
      ['私有工作集', finite(service.private_working_set_mb) ? measured(service.private_working_set_mb, 1, ' MB') : null],
      ['CPU', finite(service.cpu_percent) ? measured(service.cpu_percent, 3, '%') : null],
    ]) + listOf(r.interpretation).map((note) => '<p>' + escape(note) + '</p>').join('');
    details('运行资源明细', html);
  };

  const returnLine = (snap) => {
    const latency = snap.return_latency_ms;
    let line = finite(latency)
      ? '回窗耗时：' + number(latency, 0) + ' ms · 原生请求显示至页面两帧确认（非输入延迟）'
      : '回窗耗时：' + (given(snap.return_timing_error) ? String(snap.return_timing_error) : '尚未测量');
    const plain = objectOr(snap.window_return);
    if (plain) {
      line += '；最近普通回窗：' + (plain.pending === true ? '确认中'
        : finite(plain.elapsed_ms) ? number(plain.elapsed_ms, 0) + ' ms · ' + timeOf(plain.captured_at_unix_ms, false) + '（页面两帧确认，非数据全部刷新）'
          : given(plain.error) ? String(plain.error) : '未确认');
    }
    text('review-return-time', line, given(snap.return_timing_error) || (plain && given(plain.error)) ? 'warning' : '');
  };

  // --- status reads

  const stopPoll = () => {
    if (state.pollTimer) clearTimeout(state.pollTimer);
    state.pollTimer = 0;
  };
  const schedulePoll = () => {
    if (state.pollTimer || !state.busy || !visible()) return;
    state.pollTimer = setTimeout(() => {
      state.pollTimer = 0;
      refresh();
    }, POLL_MS);
  };

  const apply = (snap) => {
    if (snap.revision < state.lastRevision || (snap.revision === state.lastRevision && state.local)) return;
    const changed = snap.revision !== state.lastRevision || state.syncFailed;
    state.syncFailed = false;
    state.lastRevision = snap.revision;
    if (changed) {
      state.comparison = {};
      for (const report of listOf(snap.reports)) if (eligible(report)) state.comparison[modeOf(report)] = report;
      if (objectOr(snap.last_report)) {
        state.lastReport = snap.last_report;
        renderReport(snap.last_report);
      } else if (snap.busy !== true && !given(snap.error)) {
        text('review-resource-state', '尚未测量');
        text('review-sample-context', '等待一次按需测量');
      }
      drawTable();
    }
    setBusy(snap.busy === true || state.local, given(snap.mode) ? snap.mode : '');
    if (snap.busy === true && given(snap.check_progress)) {
      text('review-resource-state', '诊断采集中', 'progress');
      text('review-sample-context', String(snap.check_progress), 'progress');
    }
    returnLine(snap);
    if (given(snap.error)) showFailure(String(snap.error));
    if (given(snap.completion_warning)) {
      const warning = '自动返回窗口未完成：' + snap.completion_warning;
      const line = get('review-sample-context');
      const current = line ? line.textContent : '';
      text('review-sample-context', current.includes(warning) ? current : (current ? current + '；' : '') + warning, 'warning');
      notice(warning + '；测量记录已保留。', 'warning');
    }
  };

  const readOnce = async () => {
    if (!visible()) {
      stopPoll();
      return;
    }
    const epoch = state.epoch;
    try {
      const snap = await shell.invoke('runtime_resource_baseline_status', {});
      if (epoch !== state.epoch) return;
      if (!objectOr(snap) || !Number.isInteger(snap.revision)) throw new Error('原生测量状态格式无效');
      apply(snap);
    } catch (e) {
      if (epoch !== state.epoch) return;
      state.syncFailed = true;
      text('review-sample-context', '结果同步失败：' + errorText(e) + '；已有记录保留，可重新同步。', 'error');
    }
  };

  // One read at a time: a caller during a read shares it and gets exactly one more.
  const refresh = () => {
    if (state.flight) {
      state.again = true;
      return state.flight;
    }
    state.flight = (async () => {
      do {
        state.again = false;
        await readOnce();
      } while (state.again);
    })().finally(() => {
      state.flight = null;
      schedulePoll();
    });
    return state.flight;
  };

  // --- measuring

  const listened = (event, handler, failure) => Promise.resolve()
    .then(() => shell.listen(event, handler))
    .catch((e) => console.warn(failure, e));

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  const answerReturn = async (payload) => {
    if (!Number.isSafeInteger(payload)) return;
    state.returning += 1;
    try {
      await refresh();
      if (state.lastRevision < payload) await refresh();
      await nextFrame();
      await nextFrame();
      if (state.syncFailed || state.lastRevision < payload || !visible()) return;
      try {
        await shell.emitTo('main', 'resource-return-ready', payload);
      } catch (e) {
        console.warn('回窗确认发送失败', e);
      }
    } finally {
      state.returning -= 1;
    }
  };

  const returnSubscription = listened('resource-return-request', (event) => { answerReturn(event && event.payload); }, '回窗确认订阅失败');
  listened('window-return-complete', () => { if (visible()) refresh(); }, '普通回窗结果订阅失败');

  const measure = async (mode) => {
    if (state.busy || state.local || !MODES.includes(mode)) return;
    state.epoch += 1;
    state.local = true;
    setBusy(true, mode);
    schedulePoll();
    await returnSubscription;
    try {
      const report = await shell.invoke('measure_runtime_resource_baseline', { mode });
      state.lastReport = report;
      renderReport(report);
      if (eligible(report)) {
        state.comparison[modeOf(report)] = report;
        drawTable();
      }
    } catch (e) {
      showFailure(errorText(e));
    } finally {
      state.epoch += 1;
      state.local = false;
      setBusy(false);
      stopPoll();
      refresh();
    }
  };

  mainButton.addEventListener('click', () => measure('visible'));
  const sync = get('review-resource-sync');
  if (sync) sync.addEventListener('click', () => refresh());
  const processDetails = get('review-process-details');
  if (processDetails) processDetails.addEventListener('click', () => reportDetails(state.lastReport));
  const table = get('review-resource-comparison');
  if (table) {
    table.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target.closest('button') : null;
      if (!target || target.disabled) return;
      if (target.dataset.resourceStart) measure(target.dataset.resourceStart);
      else if (target.dataset.resourceDetails) reportDetails(state.comparison[target.dataset.resourceDetails]);
    });
  }
  window.addEventListener('runtime-ui-update', () => {
    if (visible()) refresh();
    else stopPoll();
  });

  // Back from a lost desktop the last measurement is read and drawn again, over the
  // unknown the page showed meanwhile. A measurement another tab started is followed here.
  if (window.runtimeUi) {
    window.runtimeUi.followLink({
      lost: () => {},
      regained: () => {
        state.syncFailed = true;
        if (visible()) refresh();
      },
    });
    window.runtimeUi.followWork(['measure_runtime_resource_baseline'], { started: () => refresh(), ended: () => refresh() });
  }

  drawTable();
  refresh();
})();

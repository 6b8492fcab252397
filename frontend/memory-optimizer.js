// The memory optimizer's card on the monitor page and its dialog: the optimizer's
// state, an immediate cleanup, the automatic-cleanup settings, the live counters,
// the last cleanup report, the current targets and a manual system cache cleanup.
// The back end owns settings, cleanups and reports; the page keeps only the last
// status, and reads it only while the monitor page is on screen or the dialog open.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const modal = byId('memory-optimizer-modal');
  const cleanupButton = byId('btn-memory-cleanup');
  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;
  if (!modal || !cleanupButton) return;

  const preview = !shell;
  const REFRESH_MS = 5000;
  const MB = 1048576;
  const PREVIEW_ERROR = '浏览器预览不会执行真实内存清理，请使用桌面版查看 Windows 指标。';
  const EMPTY_TARGETS = '当前没有正在运行且符合保护边界的后台目标。系统会默认扫描当前会话的后台进程，用户显式排除项仍不处理。';
  const EMPTY_SYSTEM_CACHE = '尚未执行；立即清理会在游戏未运行时追加系统缓存动作，自动清理只处理后台进程。';
  const SYSTEM_CACHE_LEVEL = '系统工作集 + 文件缓存 + Modified + Standby + 注册表协调 + 物理页合并（最高强度）';

  // [element, setting, argument, default, min, max, decimals]; the disk write field is
  // typed in MB/s. The back end keeps a value it cannot decode or that lies outside
  // these bounds, so the dialog refuses such a value before it sends anything.
  const FIELDS = [
    ['memory-auto-threshold', 'auto_cleanup_threshold_percent', 'autoCleanupThresholdPercent', 18, 5, 80, 0],
    ['memory-auto-commit-threshold', 'auto_cleanup_commit_threshold_percent', 'autoCleanupCommitThresholdPercent', 85, 50, 99, 0],
    ['memory-auto-interval', 'auto_cleanup_interval_seconds', 'autoCleanupIntervalSeconds', 30, 10, 600, 0],
    ['memory-auto-cooldown', 'auto_cleanup_cooldown_seconds', 'autoCleanupCooldownSeconds', 180, 30, 1800, 0],
    ['memory-auto-min-uptime', 'auto_cleanup_min_game_uptime_seconds', 'autoCleanupMinGameUptimeSeconds', 45, 10, 600, 0],
    ['memory-auto-disk-queue', 'auto_cleanup_max_disk_queue_length', 'autoCleanupMaxDiskQueueLength', 2, 0.5, 20, 1],
    ['memory-auto-page-faults', 'auto_cleanup_max_page_faults_per_second', 'autoCleanupMaxPageFaultsPerSecond', 5000, 100, 100000, 0],
    ['memory-auto-disk-write', 'auto_cleanup_max_disk_write_bytes_per_second', 'autoCleanupMaxDiskWriteBytesPerSecond', 128, 8, 1024, 0],
  ];
  const SWITCHES = [
    ['memory-background-priority-enabled', 'background_memory_priority_enabled', 'backgroundMemoryPriorityEnabled'],
    ['memory-auto-enabled', 'auto_cleanup_enabled', 'autoCleanupEnabled'],
  ];
  const DISK_WRITE = 'memory-auto-disk-write';

  const MODE_NAMES = { balanced: '平衡', strong: '强力', expert_manual: '专家手动' };
  const OUTCOME_NAMES = {
    effective: '已释放工作集', no_measurable_gain: '已执行，暂无可测释放', no_targets: '暂无可清理目标',
    partial: '部分完成', failed: '执行失败',
  };
  const own = (table, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);
  const modeName = (mode) => (own(MODE_NAMES, mode) ? MODE_NAMES[mode] : '未设置');
  const outcomeName = (outcome) => (own(OUTCOME_NAMES, outcome) ? OUTCOME_NAMES[outcome] : '尚未执行');

  // --- formatting
  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const scaled = (value, units) => {
    if (!finite(value) || value < 0) return '—';
    if (value < MB) return Math.round(value / 1024) + units[0];
    if (value < 1073741824) return (value / MB).toFixed(1) + units[1];
    return (value / 1073741824).toFixed(1) + units[2];
  };
  const formatBytes = (value) => scaled(value, [' KB', ' MB', ' GB']);
  const formatRate = (value) => scaled(value, [' KB/s', ' MB/s', ' GB/s']);
  const signedBytes = (value) => (finite(value) ? (value < 0 ? '-' : '+') + formatBytes(Math.abs(value)) : '—');
  const percent = (value) => (finite(value) ? value.toFixed(1) + '%' : '—');
  const oneDecimal = (value) => (finite(value) ? value.toFixed(1) : '—');
  const pageFaults = (value) => (finite(value) && value >= 0 ? String(Math.round(value)) : '—');
  const errorText = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error));

  // --- small DOM helpers: every back-end text goes in as text
  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const setText = (id, text) => {
    const node = byId(id);
    if (node && node.textContent !== text) node.textContent = text;
    return node;
  };
  const grid = (rows) => {
    const box = element('dl', 'memory-report-grid');
    for (const [label, value] of rows) {
      const cell = element('div', 'memory-report-cell');
      cell.append(element('dt', '', label), element('dd', '', value));
      box.appendChild(cell);
    }
    return box;
  };
  const line = (text, tone) => {
    const node = element('p', 'memory-report-line', text);
    if (tone) node.dataset.tone = tone;
    return node;
  };

  const toast = (message, type) => {
    if (window.brumel && typeof window.brumel.showToast === 'function') window.brumel.showToast(message, type);
  };
  const invoke = (command, args) => window.brumel.invoke(command, args);
  const bridgeReady = () => Boolean(window.brumel && typeof window.brumel.invoke === 'function');

  // A failed action's message stays until the next action or the next opening; a
  // refresh meanwhile shows the status error only when no action failed.
  const errorLine = byId('memory-optimizer-error');
  let actionError = '';
  const drawError = (text) => {
    if (!errorLine) return;
    errorLine.textContent = text || '';
    errorLine.hidden = !text;
  };
  const showError = (text) => {
    actionError = text || '';
    drawError(actionError);
  };

  // --- state
  let status = null;
  let loading = false;
  let cleanupRunning = false;
  // A manual system cache run's report stays until the next immediate cleanup.
  let manualSystemCache = null;

  const previewStatus = (error) => ({
    available: false,
    settings: { mode: 'strong', background_memory_priority_enabled: true, auto_cleanup_enabled: false },
    system: {}, selected_process_count: 0, running_target_count: 0, targets: [], last_cleanup: null,
    auto_cleanup_running: false, auto_cleanup_last_skip: null, error,
  });
  const isAvailable = () => Boolean(status && status.available === true);

  // --- system cache area
  const SYSTEM_CACHE_ACTIONS = [
    ['system_working_sets_completed', '系统工作集已清理', '系统工作集'],
    ['file_cache_flush_completed', '文件缓存已刷新', '文件缓存'],
    ['modified_flush_completed', 'Modified List 已刷新', 'Modified List'],
    ['standby_purge_completed', 'Standby List 已处理', 'Standby List'],
    ['low_priority_standby_purge_completed', '低优先级 Standby List 已处理', '低优先级 Standby'],
    ['registry_reconciliation_completed', '注册表缓存已协调', '注册表协调'],
    ['physical_memory_combine_completed', '物理页合并已请求', '物理页合并'],
  ];
  const completedActions = (report, column) => SYSTEM_CACHE_ACTIONS.filter(([key]) => report[key] === true).map((a) => a[column]);
  const errorsOf = (report) => (Array.isArray(report.errors) ? report.errors : []);
  const availableOf = (snapshot) => formatBytes(snapshot && snapshot.available_physical_bytes);

  const renderSystemCacheReport = (report, reason) => {
    const area = byId('memory-system-cache-report');
    if (!area) return;
    if (!report || typeof report !== 'object') {
      area.replaceChildren(document.createTextNode(reason ? '本次未执行系统缓存实验：' + reason : EMPTY_SYSTEM_CACHE));
      return;
    }
    const actions = completedActions(report, 1);
    const nodes = [
      grid([
        ['执行结果', typeof report.outcome === 'string' && report.outcome !== '' ? report.outcome : '—'],
        ['可用内存变化', signedBytes(report.available_memory_delta_bytes)],
        ['执行前可用', availableOf(report.before_system)],
        ['执行后可用', availableOf(report.after_system)],
      ]),
      line(actions.length ? actions.join('；') : '没有成功完成系统缓存操作。'),
      ...errorsOf(report).map((e) => line(String(e), 'error')),
    ];
    if (report.warning) nodes.push(line(String(report.warning), 'muted'));
    area.replaceChildren(...nodes);
  };

  // --- last cleanup report
  const PERMISSION_REFUSALS = ['拒绝访问', '权限不足', '未获得后台内存优先级写入权限', '0x80070005'];
  const permissionRefusal = (text) => PERMISSION_REFUSALS.some((word) => String(text).includes(word));
  const present = (value) => value !== undefined && value !== null && value !== '';
  const MAX_MESSAGES = 8;

  const renderReport = (report) => {
    const outcome = byId('memory-last-outcome');
    const area = byId('memory-last-report');
    if (!report || typeof report !== 'object') {
      if (outcome) {
        outcome.textContent = '尚未执行';
        outcome.dataset.state = 'neutral';
      }
      if (area) area.replaceChildren(document.createTextNode('点击“立即清理”后显示前后变化。'));
      if (!manualSystemCache) renderSystemCacheReport(null);
      return;
    }
    if (!manualSystemCache) renderSystemCacheReport(report.system_cache, report.system_cache_error);
    if (outcome) {
      outcome.textContent = outcomeName(report.outcome);
      outcome.dataset.state = report.outcome === 'effective' ? 'success' : report.outcome === 'failed' ? 'danger' : 'neutral';
    }
    if (!area) return;
    const targets = (Array.isArray(report.targets) ? report.targets : [])
      .filter((t) => t && t.now_protected !== true && t.status !== 'protected');
    let failed = 0;
    let completed = 0;
    let skipped = 0;
    let warnings = 0;
    let notices = 0;
    const messages = [];
    for (const target of targets) {
      const name = String(target.process_name);
      const notice = present(target.priority_notice) && !permissionRefusal(target.priority_notice);
      if (present(target.cleanup_error) || target.status === 'failed') failed += 1;
      if (!present(target.cleanup_error) && target.status !== 'skipped') completed += 1;
      if (target.status === 'skipped') skipped += 1;
      if (present(target.priority_error)) warnings += 1;
      if (notice) notices += 1;
      if (present(target.cleanup_error)) messages.push([name + '：' + target.cleanup_error, 'error']);
      else if (present(target.cleanup_warning)) messages.push([name + '：已跳过或指标受限：' + target.cleanup_warning, 'error']);
      else if (present(target.priority_error)) {
        messages.push([name + '：工作集已清理，但内存优先级未完成：' + target.priority_error, 'error']);
      } else if (notice) {
        messages.push([name + '：工作集已清理；后台内存优先级未写入，已保留原值：' + target.priority_notice, 'muted']);
      }
    }
    const nodes = [grid([
      ['工作集释放', formatBytes(report.working_set_released_bytes)],
      ['可用内存变化', signedBytes(report.available_memory_delta_bytes)],
      ['Commit 变化', signedBytes(report.commit_delta_bytes)],
      ['目标处理', targets.length + ' 个'],
      ['工作集完成', completed + ' 个'],
      ['跳过 / 未完成', skipped + ' / ' + failed],
      ['优先级警告', warnings + ' 个'],
      ['优先级提示', notices + ' 个'],
    ])];
    const cache = report.system_cache;
    if (cache && typeof cache === 'object') {
      const actions = completedActions(cache, 2);
      nodes.push(line('本次手动清理已追加系统级动作：' + (actions.length ? actions.join('、') : '没有系统级动作成功')
        + '；系统缓存可用内存变化 ' + signedBytes(cache.available_memory_delta_bytes) + '。'));
      for (const e of errorsOf(cache)) nodes.push(line(String(e), 'error'));
    }
    if (present(report.system_cache_error)) nodes.push(line('系统级清理未能启动：' + report.system_cache_error, 'error'));
    nodes.push(line(present(report.warning) ? String(report.warning) : '', 'muted'));
    for (const [text, tone] of messages.slice(0, MAX_MESSAGES)) nodes.push(line(text, tone));
    if (messages.length > MAX_MESSAGES) {
      nodes.push(line('另有 ' + (messages.length - MAX_MESSAGES) + ' 条目标明细，请查看日志或缩小后台目标范围。', 'muted'));
    }
    area.replaceChildren(...nodes);
  };

  // --- targets
  const renderTargets = (targets) => {
    const list = Array.isArray(targets) ? targets.filter((t) => t && typeof t === 'object') : [];
    setText('memory-detail-targets', String(list.filter((t) => t.eligible !== false).length));
    setText('memory-target-status', list.length ? '可读取' : '暂无运行目标');
    const box = byId('memory-target-list');
    if (!box) return;
    if (!list.length) {
      box.replaceChildren(element('p', 'memory-target-empty', EMPTY_TARGETS));
      return;
    }
    box.replaceChildren(...list.map((target) => {
      const row = element('div', 'memory-target');
      const eligible = target.eligible !== false;
      const priority = finite(target.memory_priority) ? 'P' + target.memory_priority : '—';
      const main = element('div', 'memory-target-main');
      main.append(element('strong', 'memory-target-name', String(target.process_name)),
        element('span', 'memory-target-meta', 'PID ' + target.pid + ' · 内存优先级 ' + priority));
      const sizes = element('div', 'memory-target-sizes');
      sizes.append(element('span', '', '工作集 ' + formatBytes(target.working_set_bytes)),
        element('span', '', 'Private ' + formatBytes(target.private_bytes)));
      const state = element('span', 'memory-target-state', eligible ? '可清理' : '不可用');
      state.dataset.state = eligible ? 'ready' : 'warning';
      row.append(main, sizes, state);
      if (present(target.reason)) row.appendChild(element('p', 'memory-target-reason', String(target.reason)));
      return row;
    }));
  };

  // --- settings fields
  const settingsOf = (s) => (s && s.settings && typeof s.settings === 'object' ? s.settings : {});
  const fieldValue = (settings, key, fallback, id) => {
    const value = settings[key];
    if (!finite(value)) return fallback;
    return id === DISK_WRITE ? Math.round(value / MB) : value;
  };
  // Fields the user changed since the stored settings were last shown: a refresh
  // leaves them as typed until they are saved or the dialog is opened again.
  const edited = new Set();
  const writeSettings = (settings) => {
    const focused = document.activeElement;
    const setBox = (id, checked) => {
      const box = byId(id);
      if (box && box !== focused && !edited.has(id)) box.checked = checked;
    };
    setBox('memory-background-priority-enabled', settings.background_memory_priority_enabled !== false);
    setBox('memory-auto-enabled', settings.auto_cleanup_enabled === true);
    for (const [id, key, , fallback] of FIELDS) {
      const input = byId(id);
      if (!input || input === focused || edited.has(id)) continue;
      const text = String(fieldValue(settings, key, fallback, id));
      if (input.value !== text) input.value = text;
    }
  };
  const fieldLabel = (input) => {
    const label = input.closest('label');
    const first = label && label.firstChild;
    return first && first.nodeType === Node.TEXT_NODE ? first.textContent.trim() : input.id;
  };
  // The reason a typed value is refused, or '' when it may be sent.
  const fieldProblem = (input, raw, min, max, decimals) => {
    const kind = decimals === 0 ? '整数' : '数（最多一位小数）';
    const wanted = fieldLabel(input) + '须为 ' + min + '–' + max + ' 之间的' + kind;
    if (raw === '' || (input.validity && input.validity.badInput)) return wanted;
    if (!/^\d+(\.\d+)?$/.test(raw)) return wanted;
    const value = Number(raw);
    const scaled = value * 10 ** decimals;
    if (!Number.isFinite(value) || Math.abs(scaled - Math.round(scaled)) > 1e-9) return wanted;
    if (value < min || value > max) return wanted;
    return '';
  };
  const fieldError = (input) => {
    const label = input.closest('label');
    if (!label) return null;
    let note = label.querySelector('.memory-field-error');
    if (!note) {
      note = element('span', 'memory-field-error');
      note.id = input.id + '-error';
      note.setAttribute('role', 'alert');
      label.appendChild(note);
    }
    return note;
  };
  const markField = (input, problem) => {
    const note = problem || input.hasAttribute('aria-invalid') ? fieldError(input) : null;
    if (problem) {
      input.setAttribute('aria-invalid', 'true');
      input.setAttribute('aria-describedby', note.id);
      note.textContent = problem;
    } else if (note) {
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-describedby');
      note.remove();
    }
  };
  const clearFieldErrors = () => {
    for (const [id] of FIELDS) {
      const input = byId(id);
      if (input) markField(input, '');
    }
  };
  // The arguments of a save, or the refused fields: [input, reason] in display order.
  const readSettings = () => {
    const args = { mode: 'strong' };
    for (const [id, , name] of SWITCHES) args[name] = Boolean(byId(id)?.checked);
    const refused = [];
    for (const [id, , name, fallback, min, max, decimals] of FIELDS) {
      const input = byId(id);
      if (!input) {
        args[name] = id === DISK_WRITE ? fallback * MB : fallback;
        continue;
      }
      const raw = input.value.trim();
      const problem = fieldProblem(input, raw, min, max, decimals);
      markField(input, problem);
      if (problem) refused.push([input, problem]);
      else args[name] = id === DISK_WRITE ? Number(raw) * MB : Number(raw);
    }
    return { args, refused };
  };
  // The first setting whose stored value is not the one sent, as a message.
  const readBackMismatch = (args, stored) => {
    for (const [id, key, name] of SWITCHES) {
      if (stored[key] !== args[name]) return fieldLabelOf(id) + '未按输入保存';
    }
    for (const [id, key, name] of FIELDS) {
      const value = stored[key];
      if (!finite(value) || Math.abs(value - args[name]) > 1e-9) {
        const shown = finite(value) ? String(fieldValue(stored, key, value, id)) : '—';
        return fieldLabelOf(id) + '回读为 ' + shown + '，未按输入保存';
      }
    }
    return '';
  };
  const fieldLabelOf = (id) => {
    const input = byId(id);
    if (!input) return id;
    if (input.type === 'checkbox') return input.getAttribute('aria-label') || id;
    return fieldLabel(input);
  };

  // --- the whole status
  const renderStatus = (next) => {
    status = next && typeof next === 'object' ? next : previewStatus('桌面系统能力不可用');
    const settings = settingsOf(status);
    const system = status.system && typeof status.system === 'object' ? status.system : {};
    const available = status.available === true;
    const autoOn = settings.auto_cleanup_enabled === true;
    const running = status.auto_cleanup_running === true;
    const targetCount = finite(status.running_target_count) ? status.running_target_count : 0;

    const state = byId('memory-optimizer-state');
    if (state) {
      if (!available) {
        state.textContent = '内存策略不可用';
        state.dataset.state = 'danger';
      } else {
        state.textContent = running ? '自动清理执行中' : autoOn ? '自动清理已开启' : targetCount > 0 ? '内存策略已就绪' : '内存策略待命';
        state.dataset.state = running || targetCount > 0 ? 'ready' : 'idle';
      }
    }
    setText('memory-optimizer-detail', available
      ? modeName(settings.mode) + ' · ' + targetCount + ' 个运行目标 · 可用 ' + formatBytes(system.available_physical_bytes)
        + (autoOn ? ' · 自动检查中' : ' · 自动清理关闭')
      : present(status.error) ? String(status.error) : '桌面系统能力不可用');

    setText('memory-detail-selected', finite(status.selected_process_count) ? String(status.selected_process_count) : '—');
    setText('memory-detail-available', formatBytes(system.available_physical_bytes));
    setText('memory-detail-commit', formatBytes(system.commit_used_bytes) + ' / ' + formatBytes(system.commit_limit_bytes));
    setText('memory-detail-commit-rate', percent(system.commit_percent));
    setText('memory-detail-commit-available', formatBytes(system.available_commit_bytes));
    setText('memory-detail-page-file',
      formatBytes(system.available_page_file_bytes) + ' / ' + formatBytes(system.total_page_file_bytes));
    setText('memory-detail-page-faults', pageFaults(system.page_faults_per_second));
    setText('memory-detail-disk-queue', oneDecimal(system.disk_queue_length));
    setText('memory-detail-disk-write', formatRate(system.disk_write_bytes_per_second));

    renderTargets(status.targets);
    renderReport(status.last_cleanup);
    writeSettings(settings);
    setText('memory-auto-status', running ? '自动清理正在执行后台目标裁剪'
      : autoOn ? (present(status.auto_cleanup_last_skip) ? String(status.auto_cleanup_last_skip) : '自动清理已开启，等待下一次压力检查')
        : '自动清理关闭');
    cleanupButton.disabled = preview || cleanupRunning || !available;
    const systemButton = byId('btn-memory-system-cleanup');
    if (systemButton && !systemButton.hasAttribute('aria-busy')) systemButton.disabled = preview || !available;
    drawError(actionError || (present(status.error) ? String(status.error) : ''));
  };

  // --- refresh: only while someone can see it
  const onScreen = () => {
    if (modal.open) return true;
    if (window.runtimeUi && typeof window.runtimeUi.visible === 'function') return window.runtimeUi.visible('monitor');
    return !document.hidden;
  };

  const refresh = async () => {
    if (loading || !bridgeReady()) return;
    if (preview) {
      renderStatus(previewStatus(PREVIEW_ERROR));
      return;
    }
    loading = true;
    try {
      renderStatus(await invoke('memory_optimizer_status'));
    } catch (error) {
      const text = errorText(error);
      renderStatus(previewStatus(text));
    } finally {
      loading = false;
    }
  };

  let timer = null;
  const schedule = () => {
    const wanted = onScreen();
    if (wanted && timer === null) {
      refresh();
      timer = setInterval(refresh, REFRESH_MS);
    } else if (!wanted && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };

  // --- actions
  const setBusy = (button, busy, label) => {
    if (!button) return;
    if (busy) button.setAttribute('aria-busy', 'true');
    else button.removeAttribute('aria-busy');
    const text = button.querySelector('.memory-action-label');
    if (text) text.textContent = label;
  };

  // The refusal stays where the user looks: the dialog body scrolls it into view,
  // and the toast shows above the dialog.
  const showSaveError = (text, scroll = true) => {
    showError(text);
    if (scroll && errorLine && modal.open) errorLine.scrollIntoView({ block: 'nearest' });
    toast('内存优化策略保存失败：' + text, 'error');
  };
  let saving = false;
  const saveSettings = async () => {
    if (preview || !bridgeReady()) {
      toast('浏览器预览不会保存桌面内存策略。', 'warning');
      return;
    }
    if (saving) return;
    const { args, refused } = readSettings();
    if (refused.length) {
      const [input, problem] = refused[0];
      showSaveError(refused.length > 1 ? problem + '（另有 ' + (refused.length - 1) + ' 项需修正）' : problem, false);
      input.focus({ preventScroll: true });
      input.scrollIntoView({ block: 'center' });
      return;
    }
    saving = true;
    try {
      const saved = await invoke('memory_optimizer_save_settings', args);
      if (status) status.settings = saved;
      // Saved means the stored settings read back as sent.
      let readBack;
      try {
        readBack = await invoke('memory_optimizer_status');
      } catch (error) {
        throw '保存后无法回读设置：' + errorText(error);
      }
      edited.clear();
      showError('');
      renderStatus(readBack);
      const mismatch = readBackMismatch(args, settingsOf(readBack));
      if (mismatch) {
        showSaveError(mismatch);
        return;
      }
      toast('内存优化策略已保存。', 'success');
    } catch (error) {
      showSaveError(errorText(error));
    } finally {
      saving = false;
    }
  };

  const cleanup = async () => {
    if (preview || !bridgeReady()) {
      toast('请使用桌面版执行真实内存清理。', 'warning');
      return;
    }
    if (cleanupRunning) return;
    cleanupRunning = true;
    cleanupButton.disabled = true;
    setBusy(cleanupButton, true, '清理中…');
    showError('');
    try {
      const report = await invoke('memory_optimizer_cleanup');
      manualSystemCache = null;
      renderReport(report);
      await refresh();
      const outcome = report && typeof report === 'object' ? report.outcome : undefined;
      toast(outcomeName(outcome) + '：' + formatBytes(report && report.working_set_released_bytes),
        outcome === 'failed' ? 'error' : 'success');
    } catch (error) {
      const text = errorText(error);
      showError(text);
      toast('内存清理失败：' + text, 'error');
    } finally {
      cleanupRunning = false;
      setBusy(cleanupButton, false, '立即清理');
      cleanupButton.disabled = preview || !isAvailable();
    }
  };

  const systemCacheCleanup = async () => {
    const button = byId('btn-memory-system-cleanup');
    if (preview || !bridgeReady()) {
      toast('请使用桌面版执行系统缓存实验。', 'warning');
      return;
    }
    if (button && button.hasAttribute('aria-busy')) return;
    const message = '即将执行手动系统缓存实验：' + SYSTEM_CACHE_LEVEL + '。可能造成缺页、磁盘写入和短暂卡顿，是否继续？';
    if (!window.confirm(message)) return;
    if (button) button.disabled = true;
    setBusy(button, true, '执行中…');
    try {
      const report = await invoke('memory_optimizer_system_cache_cleanup', { level: 'ultimate' });
      manualSystemCache = report && typeof report === 'object' ? report : null;
      renderSystemCacheReport(manualSystemCache);
      await refresh();
      toast('系统缓存实验已完成：' + signedBytes(report && report.available_memory_delta_bytes),
        report && report.outcome === 'failed' ? 'error' : 'warning');
    } catch (error) {
      const text = errorText(error);
      showError(text);
      toast('系统缓存实验失败：' + text, 'error');
    } finally {
      setBusy(button, false, '再次终极清理');
      if (button) button.disabled = preview || !isAvailable();
      if (manualSystemCache) renderSystemCacheReport(manualSystemCache);
    }
  };

  // --- dialog
  const openDialog = () => {
    edited.clear();
    clearFieldErrors();
    showError('');
    if (typeof modal.showModal === 'function') {
      if (!modal.open) modal.showModal();
    } else {
      modal.setAttribute('open', '');
    }
    if (timer === null) schedule();
    else refresh();
  };
  const closeDialog = () => {
    if (modal.open) modal.close();
  };

  cleanupButton.addEventListener('click', cleanup);
  byId('btn-memory-details')?.addEventListener('click', openDialog);
  byId('btn-memory-save')?.addEventListener('click', saveSettings);
  for (const id of [...SWITCHES.map(([box]) => box), ...FIELDS.map(([field]) => field)])
    byId(id)?.addEventListener('input', () => edited.add(id));
  byId('btn-memory-system-cleanup')?.addEventListener('click', systemCacheCleanup);
  byId('memory-optimizer-form')?.addEventListener('submit', (event) => event.preventDefault());
  for (const button of modal.querySelectorAll('[data-memory-close]')) button.addEventListener('click', closeDialog);
  modal.addEventListener('click', (event) => {
    if (event.target === modal) closeDialog();
  });
  modal.addEventListener('close', schedule);
  window.addEventListener('runtime-ui-update', schedule);
  window.addEventListener('runtime-page-changed', schedule);

  if (preview) renderStatus(previewStatus(PREVIEW_ERROR));
  schedule();
})();

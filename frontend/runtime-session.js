// The live view of the resident monitor on the monitor page: the sidebar line, the
// policies in force for each running game as the monitor read them back, the session
// log, the tuning counters, and the offer to close a detected Process Lasso.
// Statuses arrive every two seconds or faster, so every part redraws only when what
// it shows changed, and nothing of the page is drawn while it is not on screen.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const present = (value) => value !== undefined && value !== null && value !== '';
  const esc = (value) => window.escapeHtml(value);
  const icon = (name) => (typeof window.dynamicIcon === 'function' ? window.dynamicIcon(name) : '');
  const errorText = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error));

  // Whole words only and in this order, so "Highest" never becomes "高est" and
  // "BelowNormal" is not split by "Normal".
  const PRIORITY_WORDS = [
    ['Above Normal', '高于正常'], ['AboveNormal', '高于正常'], ['TimeCritical', '时间关键'], ['Realtime', '实时'],
    ['Highest', '最高'], ['High', '高'], ['Normal', '正常'], ['VeryLow', '极低'], ['Critical', '关键'],
    ['Lowest', '最低'], ['BelowNormal', '低于正常'], ['Low', '低'], ['Idle', '空闲'], ['CPU Sets', '处理器集合'],
    ['Affinity', '传统亲和性'],
  ].map(([word, chinese]) => [new RegExp('\\b' + word + '\\b', 'g'), chinese]);

  const chinese = (text) => {
    let out = String(text);
    for (const [pattern, word] of PRIORITY_WORDS) out = out.replace(pattern, word);
    return out;
  };

  const PHASE_SUFFIX = {
    applied: ' · 已应用',
    already_target: ' · 已达目标',
    external_owner: ' · 外部改写',
    drift_pending: ' · 漂移复核',
    contended: ' · 竞争限频',
    degraded: ' · 应用失败',
    auto_selected: ' · 准备应用',
  };
  const PHASE_FIXED = {
    auto_analyzing: '智能分析中',
    auto_uncertain: '本次安全跳过',
    awaiting_confirmation: '待手动确认',
    disabled: '未启用',
  };
  const phaseLabel = (phase, target) => {
    if (Object.prototype.hasOwnProperty.call(PHASE_FIXED, phase)) return PHASE_FIXED[phase];
    const suffix = Object.prototype.hasOwnProperty.call(PHASE_SUFFIX, phase) ? PHASE_SUFFIX[phase] : ' · 准备中';
    return target + suffix;
  };
  const SUCCESS_PHASES = new Set(['applied', 'already_target']);
  const LIMITED_PHASES = new Set(['degraded', 'external_owner', 'contended', 'drift_pending']);
  const phaseState = (phase) => (SUCCESS_PHASES.has(phase) ? 'success' : LIMITED_PHASES.has(phase) ? 'limited' : 'neutral');

  const POLICY_FAMILIES = ['process_priority_', 'cpu_schedule_', 'io_priority_', 'gpu_priority_', 'thread_priority_',
    'game_memory_priority_'];
  const POLICY_FIELDS = ['phase', 'target', 'current', 'error'];
  const GAME_FIELDS = ['id', 'pid', 'thread_priority_tid', 'thread_stable_parallelism_estimate', 'thread_observed_threads',
    'core_isolation_global_enabled', 'core_isolation_phase', 'core_isolation_preferred_cpu_set_ids', 'core_isolation_error'];

  const PROMPT_SUPPRESS_MS = 4000;
  const LASSO_TITLE = '检测到 Process Lasso';
  const LASSO_MESSAGE = 'Process Lasso 的后台 Governor 可能会重复改写本工具的核心规划和运行期策略。'
    + '是否关闭已确认的官方组件？同名但来源不明的进程不会被关闭。';

  let lastStatus = null;
  let structureKey = 'idle';
  let lastLogMarkup = null;
  // `asked` numbers the prompts: a prompt answered after a newer one opened leaves the newer one's flag alone.
  const lasso = { signature: null, open: false, inFlight: false, suppressUntil: 0, heldBack: null, asked: 0 };

  // --- visibility
  const windowVisible = () => !window.runtimeUi || typeof window.runtimeUi.visible !== 'function' || window.runtimeUi.visible();
  // Without the desktop nothing read before is the present: the sidebar line is the
  // shell's, and the monitor's lines say the state is unknown.
  const linkDown = () => Boolean(window.runtimeUi && typeof window.runtimeUi.linkDown === 'function'
    && window.runtimeUi.linkDown());
  const pageVisible = () => {
    if (window.runtimeUi && typeof window.runtimeUi.visible === 'function') return window.runtimeUi.visible('monitor');
    const section = byId('page-monitor');
    return Boolean(section && section.classList.contains('active'));
  };

  const setText = (id, text) => {
    const element = byId(id);
    if (element && element.textContent !== text) element.textContent = text;
    return element;
  };
  const setTone = (element, tone) => {
    if (!element) return;
    if (tone) element.setAttribute('data-tone', tone);
    else element.removeAttribute('data-tone');
  };

  // --- reading a status
  const runningGames = (status) => (status && Array.isArray(status.running_games) ? status.running_games : []);
  const scanSeconds = (status) => {
    const ms = status && Number.isFinite(status.scan_interval_ms) ? status.scan_interval_ms : 2000;
    return Math.floor(ms / 1000 + 0.5);
  };

  const topology = () => {
    if (typeof window.getCpuTopologyForDisplay === 'function') return window.getCpuTopologyForDisplay();
    return window.runtimeCpuTopologyCache || null;
  };
  const TOPOLOGY_PENDING = '拓扑回读中';
  // Raw CPU Set ids mean nothing to the user: they are shown as logical processors or not at all.
  const logicalList = (ids) => {
    const sets = topology() && Array.isArray(topology().cpu_sets) ? topology().cpu_sets : null;
    if (!sets) return TOPOLOGY_PENDING;
    const indices = [];
    for (const id of ids) {
      const entry = sets.find((set) => set && set.id === id);
      if (!entry || !Number.isInteger(entry.logical_processor_index)) return TOPOLOGY_PENDING;
      indices.push(entry.logical_processor_index);
    }
    return indices.sort((a, b) => a - b).join('、');
  };
  const topologyKey = () => {
    const t = topology();
    if (!t || !Array.isArray(t.cpu_sets)) return 'unavailable';
    return t.cpu_sets.map((set) => [set && set.id, set && set.logical_processor_index]);
  };

  // --- what the last tick could not do: a failed process scan changed nothing, so the
  // policies shown are the ones still in force; the other failures are the tick's own.
  const PROBLEMS = [
    ['scan_error', '扫描', '上次进程扫描失败 · 保持现有策略'],
    ['library_error', '游戏库', '游戏库读取失败'],
    ['session_error', '会话', '会话记录失败'],
    ['release_error', '释放', '已结束游戏的策略未能释放'],
  ];
  const problemsOf = (status) => PROBLEMS.filter(([field]) => status && present(status[field]))
    .map(([field, time, label]) => ({ time, label, text: String(status[field]) }));

  // --- sidebar line
  const sidebarText = (status) => {
    if (!status || !status.monitoring) return '启动中';
    const games = runningGames(status);
    if (games.length) return '运行中 · ' + games.map((g) => String(g.name)).join('、');
    return '监测中';
  };
  const writeSidebar = (status) => {
    const line = byId('resident-status');
    if (!line || linkDown()) return;
    const text = sidebarText(status);
    if (line.textContent !== text) line.textContent = text;
    // The tone is the line's one colour: the shell's "不可用" sets it too, and an inline
    // colour would outlast that.
    if (status && status.monitoring && runningGames(status).length) line.setAttribute('data-tone', 'running');
    else line.removeAttribute('data-tone');
  };

  // --- policy rows
  const policy = (game, family) => ({
    phase: game[family + 'phase'],
    target: game[family + 'target'],
    current: game[family + 'current'],
    error: game[family + 'error'],
  });
  const readBack = (current) => '当前回读：' + (present(current) ? chinese(current) : '等待');
  const plainTip = (p) => (present(p.error) ? chinese(p.error) : readBack(p.current));
  const targetOf = (p, fallback) => chinese(present(p.target) ? p.target : fallback);
  const differs = (p) => present(p.current) && p.current !== p.target;

  const cpuScheduleRow = (game) => {
    const p = policy(game, 'cpu_schedule_');
    return {
      icon: 'cpu', label: 'CPU 核心规划', state: phaseState(p.phase),
      value: phaseLabel(p.phase, targetOf(p, 'CPU 核心规划')),
      tip: p.phase === 'disabled' ? '当前策略未启用' : plainTip(p),
    };
  };

  const coreIsolationRow = (game) => {
    const phase = game.core_isolation_phase;
    const ids = Array.isArray(game.core_isolation_preferred_cpu_set_ids) ? game.core_isolation_preferred_cpu_set_ids : [];
    const preferred = ids.length ? ' · 主力 CPU：' + logicalList(ids) : '';
    const row = { icon: 'layers', label: '核心隔离', state: phaseState(phase) };
    if (game.core_isolation_global_enabled === false) {
      return { ...row, value: '总开关关闭', tip: '核心隔离总开关已关闭，当前游戏不应用核心隔离' };
    }
    if (phase === 'applied') {
      return { ...row, value: '已应用' + preferred, tip: '主力核心已解析，游戏保留完整 CPU 规划范围；后台和策略线程避让主力核心' };
    }
    if (phase === 'waiting') {
      return { ...row, value: '已配置 · 等待核心策略回读' + preferred, tip: '已读取核心隔离规则，等待游戏 CPU 核心规划完成回读' };
    }
    if (phase === 'degraded') {
      return { ...row, value: '应用失败', tip: present(game.core_isolation_error) ? chinese(game.core_isolation_error) : '核心隔离应用失败' };
    }
    return { ...row, value: '总开关已开 · 当前策略未启用', tip: '核心隔离总开关已开启，但当前游戏策略未启用' };
  };

  const processPriorityRow = (game) => {
    const p = policy(game, 'process_priority_');
    const target = targetOf(p, '目标优先级');
    const value = differs(p) && p.phase !== 'disabled' ? target + ' · 实际为' + chinese(p.current) : phaseLabel(p.phase, target);
    return { icon: 'list-filter', label: 'CPU 调度优先级（进程）', state: phaseState(p.phase), value, tip: plainTip(p) };
  };

  const simpleRow = (game, family, iconName, label) => {
    const p = policy(game, family);
    return {
      icon: iconName, label, state: phaseState(p.phase),
      value: phaseLabel(p.phase, targetOf(p, '高')),
      tip: p.phase === 'disabled' ? '当前策略未启用' : plainTip(p),
    };
  };

  const THREAD_TIPS = {
    disabled: () => '当前策略未启用',
    auto_analyzing: () => '正在进行本次会话的短时只读热点线程分析',
    auto_uncertain: (p) => (present(p.error) ? chinese(p.error) : '候选差距不足，本次会话不自动提升线程'),
    awaiting_confirmation: () => '当前策略要求用户手动分析并确认',
  };
  const threadPriorityRow = (game) => {
    const p = policy(game, 'thread_priority_');
    const tid = present(game.thread_priority_tid) ? String(game.thread_priority_tid) : '等待';
    const tip = Object.prototype.hasOwnProperty.call(THREAD_TIPS, p.phase) ? THREAD_TIPS[p.phase](p)
      : present(p.error) ? chinese(p.error)
        : 'TID ' + tid + ' · 当前回读：' + (present(p.current) ? chinese(p.current) : '等待');
    return {
      icon: 'git-branch', label: '线程优先级', state: phaseState(p.phase),
      value: phaseLabel(p.phase, targetOf(p, '高于正常')), tip,
    };
  };

  const parallelismRow = (game) => {
    const estimate = game.thread_stable_parallelism_estimate;
    const known = estimate !== null && estimate !== undefined;
    const observed = present(game.thread_observed_threads) ? game.thread_observed_threads : '未知';
    return {
      icon: 'columns-3', label: '线程并行度', state: phaseState(game.thread_priority_phase),
      value: known ? '稳定活跃约 ' + estimate + ' 个' : '分析中',
      tip: known
        ? '只读线程画像：稳定活跃候选约 ' + estimate + ' 个；观测线程 ' + observed + ' 个。仅用于估计并行度，不代表渲染线程或输入线程'
        : '本次会话尚未完成只读线程画像',
    };
  };

  const gameMemoryRow = (game) => {
    const p = policy(game, 'game_memory_priority_');
    const target = targetOf(p, '最高保护 (P5)');
    const actual = target + ' · 实际为' + (present(p.current) ? chinese(p.current) : '');
    let value;
    if (p.phase === 'disabled') value = '未启用';
    else if (p.phase === 'external_owner') value = differs(p) ? actual : target + ' · 外部接管';
    else if (differs(p)) value = actual;
    else if (present(p.error)) value = target + ' · 应用受限';
    else value = phaseLabel(p.phase, target);
    // Memory priorities are numbered levels, not the scheduler's words: the read-back stays as it came.
    const tip = present(p.error) ? String(p.error) : '当前回读：' + (present(p.current) ? String(p.current) : '等待');
    return { icon: 'hard-drive', label: '游戏内存优先级', state: phaseState(p.phase), value, tip };
  };

  const rowsOf = (game, first) => {
    const rows = [
      cpuScheduleRow(game),
      coreIsolationRow(game),
      processPriorityRow(game),
      simpleRow(game, 'io_priority_', 'hard-drive', 'I/O 优先级'),
      simpleRow(game, 'gpu_priority_', 'monitor', 'GPU 调度优先级'),
      threadPriorityRow(game),
      parallelismRow(game),
      gameMemoryRow(game),
      { icon: 'layers', label: '后台核心隔离', state: 'neutral', value: '状态同步中', tip: '当前后台规则回读',
        attrs: first ? ' id="runtime-background-state" data-background-state' : ' data-background-state' },
    ];
    if (first) {
      rows.push({ icon: 'activity', label: '动态竞争调优', state: 'neutral', value: '状态同步中',
        tip: '当前会话的只读调优状态', attrs: ' id="runtime-governor-state"' });
    }
    return rows;
  };

  const rowMarkup = (row) => '<div class="policy-row">' + icon(row.icon)
    + '<span class="policy-label">' + esc(row.label) + '</span>'
    + '<span class="policy-value" data-state="' + row.state + '" data-tip="' + esc(row.tip) + '"' + (row.attrs || '') + '>'
    + esc(row.value) + '</span></div>';

  const groupMarkup = (game, index) => '<section class="policy-group">'
    + '<header class="policy-game"><strong>' + esc(present(game.name) ? game.name : '') + '</strong>'
    + (present(game.pid) ? '<span>PID ' + esc(game.pid) + '</span>' : '') + '</header>'
    + '<div class="policy-rows">' + rowsOf(game, index === 0).map(rowMarkup).join('') + '</div></section>';

  // The page's own idle panel and log, so their rows and ids are written in one place and come back as they were.
  const IDLE_PANEL = byId('runtime-session-content')?.innerHTML ?? '';

  const logRow = (time, dot, textMarkup) => '<li><time>' + time + '</time><span class="log-dot" data-dot="' + dot + '"></span>'
    + '<span>' + textMarkup + '</span></li>';
  const IDLE_LOG = byId('runtime-session-log')?.innerHTML ?? '';

  const structureOf = (status, games) => JSON.stringify({
    games: games.map((game) => [
      ...GAME_FIELDS.map((field) => game[field]),
      ...POLICY_FAMILIES.flatMap((family) => POLICY_FIELDS.map((field) => game[family + field])),
    ]),
    auto: status.background ? status.background.auto_manage_enabled : undefined,
    topology: topologyKey(),
  });

  // --- session log
  const workerMessage = (worker) => {
    if (present(worker.error)) return String(worker.error);
    const setIds = Array.isArray(worker.cpu_set_ids) ? worker.cpu_set_ids : [];
    if (!setIds.length) return '策略线程使用系统原调度';
    const indices = Array.isArray(worker.logical_cpu_indices) ? worker.logical_cpu_indices : [];
    const logical = [...new Set(indices.filter((i) => Number.isInteger(i) && i >= 0))].sort((a, b) => a - b);
    const list = logical.length ? logical.join('、') : logicalList(setIds);
    return '策略线程已设置硬亲和性，运行在游戏完整 CPU 规划范围之外：' + list;
  };

  const coreMessage = (game) => {
    const phase = game.core_isolation_phase;
    const ids = Array.isArray(game.core_isolation_preferred_cpu_set_ids) ? game.core_isolation_preferred_cpu_set_ids : [];
    if (game.core_isolation_global_enabled === false) return '核心隔离总开关已关闭，当前游戏不应用核心隔离。';
    if (phase === 'applied') return '核心隔离已应用；主力 CPU：' + logicalList(ids) + '，后台和策略线程避让该集合。';
    if (phase === 'waiting') return '核心隔离规则已配置，等待游戏 CPU 核心规划完成回读。';
    if (phase === 'degraded') return '核心隔离应用失败：' + (present(game.core_isolation_error) ? game.core_isolation_error : '未知原因');
    return '核心隔离总开关已开启，但当前游戏策略未启用。';
  };

  const sessionLogMarkup = (status, primary) => {
    const worker = status.worker_cpu && typeof status.worker_cpu === 'object' ? status.worker_cpu : {};
    const background = status.background || {};
    const phase = primary.core_isolation_phase;
    const coreDot = phase === 'degraded' ? 'amber' : phase === 'applied' ? 'green' : 'blue';
    return problemsOf(status).map((p) => logRow(esc(p.time), 'amber', esc(p.text))).join('')
      + logRow('当前', 'green', '已确认游戏会话，正在维持现有安全控制。')
      + logRow('核心隔离', coreDot, esc(coreMessage(primary)))
      + logRow('隔核', present(worker.error) ? 'amber' : 'green', esc(workerMessage(worker)))
      + logRow('回读', 'blue', '当前调优 ' + esc(background.applied_instances ?? 0) + ' 个实例；工具历史累计 '
        + esc(background.history_tuning_events ?? 0) + ' 次真实写入并回读成功。')
      + logRow('周期', 'amber', '健康回读每 30 秒执行一次。');
  };

  const UNREAD_COUNT = '—';
  const UNKNOWN_LOG = logRow('当前', 'amber', '未连接 Kova 桌面程序，常驻监测的状态未知。')
    + '<li><time>状态</time><span class="log-dot" data-dot="amber"></span><span id="runtime-monitor-state">状态未知</span></li>';
  // Drawn whether or not the page is on screen: it is one write, and the page shows it
  // as soon as it is opened. The next status redraws the panel and the log whole.
  const showUnknown = () => {
    const content = byId('runtime-session-content');
    setBadge('状态未知', false);
    if (content && content.querySelector('.policy-group')) setText('runtime-policy-title', '上次回读的策略');
    setTone(setText('runtime-session-state', '状态未知'), 'muted');
    setText('runtime-session-detail', '未连接桌面程序 · 监测状态未知');
    const log = byId('runtime-session-log');
    if (log) log.innerHTML = UNKNOWN_LOG;
    lastLogMarkup = null;
    structureKey = 'unknown';
    writeCount('mon-current-tuning', null);
    writeCount('mon-history-tuning', null);
  };

  const writeLog = (markup) => {
    const log = byId('runtime-session-log');
    if (!log) return;
    if (markup === lastLogMarkup && log.querySelector('.log-dot[data-dot="blue"]')) return;
    log.innerHTML = markup;
    lastLogMarkup = markup;
  };

  const setBadge = (text, success) => {
    const badge = setText('runtime-session-badge', text);
    if (badge) badge.classList.toggle('badge-measured', success);
  };

  const renderRuntimeSession = (status) => {
    if (!pageVisible() || linkDown()) return;
    const content = byId('runtime-session-content');
    const games = runningGames(status);
    if (!status || !games.length) {
      setBadge('等待游戏', false);
      setText('runtime-policy-title', '等待会话策略');
      if (structureKey !== 'idle') {
        if (content) {
          content.innerHTML = IDLE_PANEL;
          if (typeof window.hydrateApprovedIcons === 'function') window.hydrateApprovedIcons(content);
        }
        const log = byId('runtime-session-log');
        if (log) log.innerHTML = IDLE_LOG;
        lastLogMarkup = null;
        structureKey = 'idle';
      }
      return;
    }
    setBadge(games.length > 1 ? games.length + ' 个会话' : '运行中', true);
    setText('runtime-policy-title', '当前动态策略');
    const key = structureOf(status, games);
    if (key !== structureKey && content) {
      content.innerHTML = '<div class="policy-groups">' + games.map(groupMarkup).join('') + '</div>';
      structureKey = key;
    }
    writeLog(sessionLogMarkup(status, games[0]));
  };

  // --- the rest of a status
  const renderGovernor = (status) => {
    if (typeof window.renderGovernorShadow !== 'function') return;
    try {
      window.renderGovernorShadow(status);
    } catch (e) {
      const state = byId('runtime-governor-state');
      if (state) {
        state.textContent = '状态渲染异常';
        state.setAttribute('data-tip', errorText(e));
        setTone(state, 'error');
      }
      console.error('动态调优状态渲染失败', e);
    }
  };

  const library = () => (typeof gameLibraryCache !== 'undefined' && Array.isArray(gameLibraryCache) ? gameLibraryCache : null);

  // The read-back phases a running game's card sums up, as last rendered.
  const CARD_PHASES = ['process_priority_phase', 'cpu_schedule_phase', 'io_priority_phase', 'gpu_priority_phase',
    'thread_priority_phase'];
  let lastCardPhases = '[]';

  const syncLibrary = (games) => {
    const entries = library();
    if (!entries || !entries.length) return;
    let changed = false;
    for (const entry of entries) {
      if (!entry || typeof entry !== 'object') continue;
      const game = games.find((g) => g && g.id === entry.id);
      const next = {
        is_running: Boolean(game),
        running_pid: game && present(game.pid) ? game.pid : null,
        started_unix_ms: game && present(game.started_unix_ms) ? game.started_unix_ms : null,
      };
      for (const [field, value] of Object.entries(next)) {
        if (entry[field] === value) continue;
        entry[field] = value;
        changed = true;
      }
    }
    // A running card also shows its policy read-back: a status that moves a phase of a
    // library game renders the library too.
    const phases = JSON.stringify(games.filter((g) => g && entries.some((entry) => entry && entry.id === g.id))
      .map((g) => [g.id, ...CARD_PHASES.map((field) => g[field] ?? null)]));
    if (phases !== lastCardPhases) changed = true;
    lastCardPhases = phases;
    if (changed && typeof renderGameLibrary === 'function') renderGameLibrary();
  };

  // A count of null was not read: it shows as unknown, never as none.
  const writeCount = (id, number, unit) => {
    const element = byId(id);
    if (!element) return;
    if (number === null || number === undefined) {
      if (element.textContent !== UNREAD_COUNT) element.textContent = UNREAD_COUNT;
      return;
    }
    const text = number + ' ' + unit;
    if (element.textContent === text) return;
    const value = document.createElement('span');
    value.className = 'metric-number';
    value.textContent = String(number);
    const unitElement = document.createElement('span');
    unitElement.className = 'metric-unit';
    unitElement.textContent = unit;
    element.replaceChildren(value, ' ', unitElement);
  };

  const backgroundState = (background) => {
    const errors = Array.isArray(background.errors) ? background.errors : [];
    let text;
    if (!background.auto_manage_enabled) text = '已关闭';
    else if (!background.game_active) text = '等待游戏';
    else if (errors.length) text = '部分失败';
    else text = '已隔离 ' + (background.applied_instances ?? 0) + ' 个实例';
    const tone = errors.length ? 'error' : background.auto_manage_enabled && background.game_active ? 'success' : 'muted';
    return { text, tone };
  };

  const writeBackground = (background) => {
    const { text, tone } = backgroundState(background);
    const elements = new Set(document.querySelectorAll('#runtime-background-state, [data-background-state]'));
    for (const element of elements) {
      if (element.textContent !== text) element.textContent = text;
      setTone(element, tone);
    }
  };

  const applyResidentStatus = (status) => {
    lastStatus = status === undefined ? null : status;
    checkProcessLasso(lastStatus).catch((e) => console.warn('Process Lasso 提示失败', e));
    if (linkDown()) return showUnknown();
    if (windowVisible()) writeSidebar(lastStatus);
    if (!pageVisible()) return;
    const monitoring = Boolean(lastStatus && lastStatus.monitoring);
    const games = runningGames(lastStatus);
    renderRuntimeSession(monitoring ? lastStatus : null);
    const seconds = scanSeconds(lastStatus);
    const problems = monitoring ? problemsOf(lastStatus) : [];
    // Green only for what the monitor read back; before that the footer waits in the muted colour.
    const state = monitoring ? (games.length ? '游戏会话运行中' : '等待游戏进程') : '等待监测状态';
    setTone(setText('runtime-session-state', problems.length ? problems[0].label : state),
      problems.length ? 'error' : monitoring ? 'success' : 'muted');
    setText('runtime-session-detail', problems.length ? problems.map((p) => p.text).join('；')
      : monitoring ? '发现周期 ' + seconds + ' 秒' : '尚未取得常驻监测回读');
    if (!monitoring) {
      writeSidebar(lastStatus);
      setTone(setText('runtime-monitor-state', '启动中'), null);
      return;
    }
    const watching = games.length ? '监测中 · 有会话' : '监测中';
    setTone(setText('runtime-monitor-state', problems.length ? watching + ' · ' + problems[0].label : watching),
      problems.length ? 'error' : 'success');
    setText('runtime-scan-interval', seconds + ' 秒');
    renderGovernor(lastStatus);
    writeSidebar(lastStatus);
    syncLibrary(games);
    const background = lastStatus.background && typeof lastStatus.background === 'object' ? lastStatus.background : null;
    writeCount('mon-current-tuning', background ? background.applied_instances : null, '个进程');
    writeCount('mon-history-tuning', background ? background.history_tuning_events : null, '次');
    if (background) writeBackground(background);
  };

  // --- Process Lasso: asked once per component set, only through the confirmation dialog
  const forgetLasso = () => {
    lasso.signature = null;
    lasso.open = false;
    lasso.heldBack = null;
  };

  async function checkProcessLasso(status) {
    const found = status && status.process_lasso;
    if (!found || !found.detected || !found.closeable) return forgetLasso();
    if (lasso.inFlight || Date.now() < lasso.suppressUntil) return;
    const components = Array.isArray(found.components) ? found.components.filter((c) => c && typeof c === 'object') : [];
    const signature = components.map((c) => [c.pid, c.name, c.closeable].join(':')).join('|');
    if (!signature || signature === lasso.signature || lasso.open) return;
    if (typeof window.showAppConfirm !== 'function') {
      lasso.heldBack = status;
      return;
    }
    lasso.heldBack = null;
    lasso.signature = signature;
    lasso.open = true;
    const prompt = ++lasso.asked;
    const message = LASSO_MESSAGE + '\n\n当前检测：' + components.map((c) => String(c.name)).join('、');
    let accepted = false;
    try {
      accepted = (await window.showAppConfirm(LASSO_TITLE, message, '关闭 Process Lasso')) === true;
    } finally {
      if (prompt === lasso.asked) lasso.open = false;
    }
    if (accepted) await closeProcessLasso();
  }

  const closeProcessLasso = async () => {
    lasso.inFlight = true;
    lasso.suppressUntil = Date.now() + PROMPT_SUPPRESS_MS;
    try {
      try {
        await window.invoke('process_lasso_close');
      } catch (e) {
        // The same set stays remembered: the user is not asked again for it.
        window.showToast('Process Lasso 未能完全关闭：' + errorText(e), 'error');
        return;
      }
      window.showToast('Process Lasso 已关闭，Brumel 现在接管运行期策略', 'success');
      lasso.signature = null;
      try {
        applyResidentStatus(await window.invoke('resident_status'));
      } catch (_) {
        // The next pushed status brings the page up to date.
      }
    } finally {
      lasso.inFlight = false;
    }
  };

  // --- clearing the lifetime counter
  const clearHistory = async () => {
    const confirmed = await window.requestAppConfirmation('清零历史调优统计',
      '只会将工具永久累计的成功调优次数清零，不会停止当前调优，也不会修改任何后台规则。', '确认清零');
    if (!confirmed) return;
    try {
      await window.invoke('background_history_clear');
    } catch (e) {
      window.showToast('历史调优统计清零失败: ' + errorText(e), 'error');
      return;
    }
    if (lastStatus && lastStatus.background && typeof lastStatus.background === 'object') {
      lastStatus.background.history_tuning_events = 0;
      applyResidentStatus(lastStatus);
    }
    window.showToast('历史调优统计已清零', 'success');
  };

  const clearButton = byId('btn-clear-tuning-history');
  if (clearButton) clearButton.addEventListener('click', () => { clearHistory().catch((e) => console.warn(e)); });

  window.addEventListener('cpu-topology-updated', () => {
    if (!lastStatus || linkDown()) return;
    renderRuntimeSession(lastStatus.monitoring ? lastStatus : null);
  });
  window.addEventListener('app-confirm-ready', () => {
    const held = lasso.heldBack;
    lasso.heldBack = null;
    if (held) checkProcessLasso(held).catch((e) => console.warn('Process Lasso 提示失败', e));
  });
  window.addEventListener('runtime-ui-update', () => {
    if (lastStatus && windowVisible() && !linkDown()) applyResidentStatus(lastStatus);
  });
  // Lost: the lines say the state is unknown. Regained: the shell reads the status again.
  if (window.runtimeUi) window.runtimeUi.followLink({ lost: showUnknown });

  window.applyResidentStatus = applyResidentStatus;
  window.renderRuntimeSession = renderRuntimeSession;
  window.getCurrentRunningGames = () => runningGames(lastStatus);
  Object.defineProperty(window, 'lastResidentStatus', { get: () => lastStatus, configurable: true });
})();

// Game library page module: the library cards, the add-game dialog that ranks the
// running processes, the per-game policy dialog with its core grid, the monitor's
// processor slots and the smart background switch. It also carries the shared
// confirmation dialog that every page asks through requestAppConfirmation.
(() => {
  'use strict';

  const modal = document.getElementById('app-confirm-modal');
  if (!modal) return;
  const parts = {
    icon: document.getElementById('app-confirm-icon'),
    kicker: document.getElementById('app-confirm-kicker'),
    title: document.getElementById('app-confirm-title'),
    message: document.getElementById('app-confirm-message'),
    accept: document.getElementById('app-confirm-accept'),
    cancel: document.getElementById('app-confirm-cancel'),
  };
  let settle = null;

  const answer = (value) => {
    const done = settle;
    settle = null;
    if (modal.open) modal.close();
    if (done) done(value);
  };

  parts.accept.addEventListener('click', () => answer(true));
  parts.cancel.addEventListener('click', () => answer(false));
  // Escape answers no; the browser's own closing is not used.
  modal.addEventListener('cancel', (e) => {
    e.preventDefault();
    answer(false);
  });

  window.showAppConfirm = (title, message, confirmLabel, options) => {
    // One question at a time: a new one answers the open one with no.
    if (settle) answer(false);
    const opts = options && typeof options === 'object' ? options : {};
    parts.kicker.textContent = opts.kicker ? String(opts.kicker) : 'Safe Validation';
    parts.icon.textContent = opts.icon ? String(opts.icon) : '✓';
    parts.title.textContent = title === undefined || title === null ? '' : String(title);
    parts.message.textContent = message === undefined || message === null ? '' : String(message);
    parts.accept.textContent = confirmLabel ? String(confirmLabel) : '确认验证';
    return new Promise((resolve) => {
      settle = resolve;
      modal.showModal();
    });
  };
})();

(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const libraryList = byId('game-library-list');
  const policyModal = byId('game-policy-modal');
  const addDialog = byId('game-add-dialog');
  const bridge = Boolean(window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function');
  if (!bridge && !libraryList && !policyModal) return;

  const APP_ICON = 'assets/app-icon.png';
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return String(error);
  };
  const esc = (value) => window.escapeHtml(value === undefined || value === null ? '' : value);
  // --- browser preview: outside the desktop app an address flag swaps the commands for
  // built-in samples, so the views can be looked at without a back end.
  const PREVIEW_FLAGS = ['policy-preview', 'session-preview', 'process-preview'];
  const previewFlag = bridge ? null
    : PREVIEW_FLAGS.find((flag) => new URLSearchParams(window.location.search).has(flag)) || null;
  const previewSamples = () => {
    // The session preview's sample status marks this game running through the usual feed.
    const sample = { id: 'preview-game', name: '预览游戏', exe_path: 'D:\\Games\\Preview\\preview-game.exe',
      process_name: 'preview-game.exe', enable_prelaunch: false, is_running: false };
    let isolation = { enabled: false, physical_cores: 2, preferred_cpu_set_ids: [] };
    const answers = {
      game_list: () => [sample],
      game_list_processes: () => [
        { pid: 4100, process_name: sample.process_name, exe_path: sample.exe_path, display_name: sample.name, already_added: true,
          recommended: true, confidence: 'high', reasons: ['安装目录含 Games', '窗口全屏'] },
        { pid: 5200, process_name: 'helper.exe', exe_path: 'C:\\Tools\\helper.exe', display_name: '辅助工具', already_added: false,
          recommended: false, confidence: 'low', reasons: [] }],
      cpu_topology: () => ({ efficiency_classes: [0, 1], cpu_sets: Array.from({ length: 16 }, (_, n) => ({ id: n, group: 0,
        logical_processor_index: n, core_index: Math.floor(n / 2), last_level_cache_index: 0, efficiency_class: n < 8 ? 1 : 0 })) }),
      game_policy_get: () => ({ schema_version: 3, revision: 1, updated_at: 0, enabled: true, game_id: sample.id,
        process_priority: 'high', io_priority: 'high', gpu_priority: 'high', thread_mode: 'auto', thread_selection: null,
        core_selection_mode: 'smart', core_schedule_mode: 'affinity', cpu_set_ids: [0, 1, 2, 3, 4, 5, 6, 7],
        disable_fullscreen_optimizations: false, game_memory_priority: 'p5', game_memory_priority_enabled: true,
        core_isolation_mode: 'off', isolation_physical_cores: 2, policy_source: 'smart' }),
      core_isolation_global_get: () => isolation,
      core_isolation_global_save: (args) => {
        isolation = { enabled: args.enabled, physical_cores: args.physicalCores, preferred_cpu_set_ids: args.preferredCpuSetIds };
        return null;
      },
      core_isolation_recommend: () => [0, 1, 2, 3],
      cpu_intelligence: (args) => (args.request === 'status'
        ? { profile: null, topology_fingerprint: 'preview', topology_only_candidates: [], history: null } : null),
      background_list: () => ({ auto_manage_enabled: true, candidates: [] }),
    };
    return (command, args) => (answers[command] ? Promise.resolve(answers[command](args || {}))
      : window.invoke(command, args));
  };
  const previewInvoke = previewFlag ? previewSamples() : null;
  const invoke = (command, args) => (previewInvoke ? previewInvoke(command, args) : window.invoke(command, args));
  const toast = (message, type) => { if (typeof window.showToast === 'function') window.showToast(message, type); };
  const call = (name, ...args) => (typeof window[name] === 'function' ? window[name](...args) : undefined);
  const icon = (name) => (typeof window.dynamicIcon === 'function' ? window.dynamicIcon(name) : '');
  const fixed1 = (value) => (Number.isFinite(value) ? value.toFixed(1) : '--');
  const list = (value) => (Array.isArray(value) ? value : []);
  const text = (value) => (value === undefined || value === null ? '' : String(value));

  // --- icons: an image data URL from the list answer, or the application icon; a
  // broken image falls back once, so a broken fallback cannot loop. Anything but an
  // image data URL would make the page fetch an address a process name chose.
  const iconSource = (game) => {
    const url = game && typeof game.icon_data_url === 'string' ? game.icon_data_url : '';
    return /^data:image\//i.test(url) ? url : APP_ICON;
  };
  const gameIcon = (game, className) => {
    const source = iconSource(game);
    return '<span class="' + esc(className) + '"><img class="game-icon-image" alt="" src="' + esc(source) + '"></span>';
  };
  document.addEventListener('error', (event) => {
    const image = event.target;
    if (!(image instanceof HTMLImageElement) || !image.classList.contains('game-icon-image')) return;
    if (image.dataset.fallback) return;
    image.dataset.fallback = 'true';
    image.src = APP_ICON;
  }, true);

  // --- library
  let gameLibraryCache = [];
  const activeArea = byId('runtime-active-session');
  const LIMITED_PHASES = new Set(['degraded', 'external_owner', 'contended', 'drift_pending']);
  const CONFIRMED_PHASES = new Set(['applied', 'already_target', 'disabled']);
  const POLICY_PHASES = ['process_priority_phase', 'cpu_schedule_phase', 'io_priority_phase', 'gpu_priority_phase',
    'thread_priority_phase'];

  const durationLabel = (startedMs) => {
    if (!Number.isFinite(startedMs)) return '已识别';
    const elapsed = Math.max(0, Date.now() - startedMs);
    if (elapsed === 0) return '已识别';
    const minutes = Math.floor(elapsed / 60000);
    const hours = Math.floor(minutes / 60);
    return hours > 0 ? hours + ' 小时 ' + (minutes % 60) + ' 分' : minutes + ' 分钟';
  };

  const policyResult = (game) => {
    const running = list(call('getCurrentRunningGames'));
    const entry = running.find((g) => g && g.id === game.id);
    if (entry && POLICY_PHASES.some((p) => LIMITED_PHASES.has(entry[p]))) return ['部分受限', 'limited'];
    if (entry && POLICY_PHASES.every((p) => CONFIRMED_PHASES.has(entry[p]))) return ['回读已确认', 'success'];
    return ['等待策略回读', 'limited'];
  };

  const runningCard = (game) => {
    const [result, state] = policyResult(game);
    const pid = Number.isFinite(game.running_pid) ? ' · PID ' + esc(game.running_pid) : '';
    return '<article class="active-session" data-game-id="' + esc(game.id) + '">'
      + gameIcon(game, 'game-mark')
      + '<div class="session-name"><strong>' + esc(game.name) + '</strong><small>' + esc(game.process_name) + pid + '</small></div>'
      + '<dl class="session-facts">'
      + '<div><dt>会话状态</dt><dd><span class="live-dot" aria-hidden="true"></span>运行中</dd></div>'
      + '<div><dt>会话时长</dt><dd class="session-duration">' + esc(durationLabel(game.started_unix_ms)) + '</dd></div>'
      + '<div><dt>独立策略</dt><dd class="session-policy" data-state="' + state + '">' + esc(result) + '</dd></div>'
      + '</dl>'
      + '<button type="button" class="text-button game-policy-edit" data-game-id="' + esc(game.id) + '">修改策略'
      + icon('chevron-right') + '</button></article>';
  };

  const idleCard = (game) => '<article class="game" data-game-id="' + esc(game.id) + '">'
    + gameIcon(game, 'game-mark')
    + '<div class="game-text"><strong>' + esc(game.name) + '</strong><small>' + esc(game.process_name) + '</small>'
    + '<span class="game-path" data-tip="' + esc(game.exe_path) + '">' + esc(game.exe_path) + '</span>'
    + (typeof game.prelaunch_error === 'string'
      ? '<small class="game-prelaunch-unknown">启动优先级状态未知: ' + esc(game.prelaunch_error) + '</small>' : '')
    + '</div><div class="game-actions">'
    + '<button type="button" class="icon-button game-policy-edit" data-game-id="' + esc(game.id) + '" data-tip="修改策略" aria-label="修改 '
    + esc(game.name) + ' 策略"></button>'
    + '<button type="button" class="icon-button game-remove" data-game-id="' + esc(game.id) + '" data-tip="从游戏库移除" aria-label="移除 '
    + esc(game.name) + '"></button></div></article>';

  const EMPTY_LIBRARY = '<div class="library-empty"><strong>还没有添加游戏</strong>'
    + '<p>先启动游戏，再点击“添加游戏”；工具会从当前进程中优先推荐高置信候选。</p></div>';

  // An area is written only when its markup text changed, so a status push that
  // changes nothing leaves the DOM (and any focus in it) alone.
  const writeArea = (element, markup) => {
    if (!element || element.kovaRenderKey === markup) return false;
    element.kovaRenderKey = markup;
    element.innerHTML = markup;
    return true;
  };

  const findGame = (id) => gameLibraryCache.find((g) => g && g.id === id) || null;

  const bindButtons = (root) => {
    for (const button of root.querySelectorAll('.game-policy-edit:not([data-bound]), .game-remove:not([data-bound])')) {
      button.setAttribute('data-bound', 'true');
      const remove = button.classList.contains('game-remove');
      if (button.classList.contains('icon-button')) button.innerHTML = icon(remove ? 'trash-2' : 'sliders-horizontal');
      button.addEventListener('click', () => {
        const game = findGame(button.dataset.gameId);
        if (!game) return;
        if (remove) removeGame(button, game).catch((e) => console.warn('删除游戏失败', e));
        else openGamePolicy(game);
      });
    }
  };

  // A count of null: the library could not be read, so how many games it holds is unknown.
  const setLibraryHeading = (title, count) => {
    const heading = byId('runtime-library-title');
    const counter = byId('runtime-library-count');
    if (heading) heading.textContent = title;
    if (counter) counter.textContent = count === null ? '游戏数未知' : count + ' 款游戏';
  };

  // Without the desktop no card is the present: a running game's card would claim a
  // session and a read-back nobody can confirm.
  let linkLostMessage = '';

  const renderGameLibrary = () => {
    if (!libraryList) return;
    if (linkLostMessage) return showLibraryUnknown('游戏库状态未知：' + linkLostMessage);
    const games = gameLibraryCache.filter((g) => g && typeof g === 'object');
    if (!games.length) {
      setLibraryHeading('等待游戏进程', 0);
      libraryList.hidden = false;
      writeArea(libraryList, EMPTY_LIBRARY);
      if (activeArea) {
        writeArea(activeArea, '');
        activeArea.hidden = true;
      }
      return;
    }
    const running = games.filter((g) => g.is_running === true);
    const idle = games.filter((g) => g.is_running !== true);
    setLibraryHeading(running.length ? '游戏会话运行中' : '等待游戏进程', games.length);
    const idleChanged = writeArea(libraryList, idle.map(idleCard).join(''));
    const activeChanged = activeArea ? writeArea(activeArea, running.map(runningCard).join('')) : false;
    libraryList.hidden = running.length > 0;
    if (activeArea) activeArea.hidden = running.length === 0;
    if (!idleChanged && !activeChanged) return;
    bindButtons(libraryList);
    if (activeArea) bindButtons(activeArea);
  };

  const showLibraryUnknown = (text) => {
    if (!libraryList) return;
    const line = document.createElement('p');
    line.className = 'library-error';
    line.setAttribute('data-tone', 'error');
    line.textContent = text;
    setLibraryHeading('游戏库状态未知', null);
    libraryList.kovaRenderKey = null;
    libraryList.hidden = false;
    libraryList.replaceChildren(line);
    if (activeArea) {
      writeArea(activeArea, '');
      activeArea.hidden = true;
    }
  };
  const showLibraryError = (message) => showLibraryUnknown('游戏库加载失败: ' + message);

  const loadGameLibrary = async () => {
    try {
      gameLibraryCache = list(await invoke('game_list')).filter((g) => g && typeof g === 'object');
    } catch (e) {
      // Outside the desktop app there is no library to read: that is the empty state.
      if (bridge) return showLibraryError(errorText(e));
      gameLibraryCache = [];
    }
    renderGameLibrary();
    if (typeof window.applyResidentStatus === 'function' && window.lastResidentStatus) {
      window.applyResidentStatus(window.lastResidentStatus);
    }
  };

  const removeGame = async (button, game) => {
    if (typeof window.requestAppConfirmation !== 'function') return;
    const confirmed = await window.requestAppConfirmation('确认删除游戏',
      '将从游戏库删除“' + text(game.name) + '”，已管理的启动预设会先自动回滚。', '确认删除',
      { kicker: 'Library Cleanup', icon: '×' });
    if (!confirmed) return;
    button.disabled = true;
    try {
      await invoke('game_remove', { id: game.id });
      toast('游戏与独立策略已删除');
    } catch (e) {
      button.disabled = false;
      toast('删除失败: ' + errorText(e), 'error');
    }
    await loadGameLibrary();
  };

  // --- add-game dialog
  const picker = {
    detect: byId('btn-game-detect'),
    status: byId('game-detect-status'),
    search: byId('game-process-search'),
    list: byId('game-process-picker'),
    error: byId('game-add-error'),
    selection: byId('game-process-selection'),
    path: byId('game-process-selection-path'),
    confirm: byId('btn-game-process-confirm'),
    modes: addDialog ? [...addDialog.querySelectorAll('[data-process-mode]')] : [],
  };
  let gameProcessCandidates = [];
  let selectedGameProcessPid = null;
  let showAllGameProcesses = false;
  let processPickerRevision = 0;

  const selectable = (candidate) => Boolean(candidate.exe_path) && candidate.already_added !== true;
  const candidateState = (candidate) => {
    if (candidate.already_added === true) return '已在游戏库中';
    if (candidate.path_error) return '无法读取路径：' + text(candidate.path_error);
    return 'PID ' + text(candidate.pid);
  };
  const setModes = (enabled) => {
    for (const button of picker.modes) {
      button.disabled = !enabled;
      button.setAttribute('aria-pressed', String((button.dataset.processMode === 'all') === showAllGameProcesses));
    }
  };

  const processRow = (candidate) => {
    const open = selectable(candidate);
    const reasons = list(candidate.reasons).map(text);
    const reasonText = reasons.length ? reasons.join(' · ') : '未匹配到游戏识别依据';
    const state = open ? '' : candidateState(candidate);
    const tip = [candidate.exe_path ? text(candidate.exe_path) : state, state, ...reasons].filter(Boolean).join(' · ');
    const badge = candidate.recommended === true
      ? '<span class="badge">' + (candidate.confidence === 'high' ? '推荐游戏' : '可能是游戏') + '</span>' : '';
    return '<label class="process-option game-process-row' + (open ? '' : ' unavailable') + '" data-tip="' + esc(tip) + '">'
      + gameIcon(candidate, 'game-process-icon')
      + '<span class="process-text"><span class="process-name">' + esc(candidate.display_name) + badge + '</span>'
      + '<small>' + esc(candidate.process_name) + (open ? '' : ' · ' + esc(state)) + '</small>'
      + '<small class="process-reasons">' + esc(reasonText) + '</small></span>'
      + '<input type="radio" name="game-process" value="' + esc(candidate.pid) + '"'
      + (candidate.pid === selectedGameProcessPid ? ' checked' : '') + (open ? '' : ' disabled') + '></label>';
  };

  const shownCandidates = () => {
    const query = picker.search ? picker.search.value.trim().toLowerCase() : '';
    const listed = gameProcessCandidates.filter((c) => showAllGameProcesses || c.recommended === true);
    return listed.filter((c) => [c.display_name, c.process_name, c.exe_path].map(text).join(' ').toLowerCase()
      .includes(query));
  };
  // The choice's line, path and confirm button; the rows stay as they are, so a row
  // chosen with the arrow keys keeps the focus.
  const renderSelection = (shown) => {
    const chosen = shown.find((c) => c.pid === selectedGameProcessPid && selectable(c)) || null;
    picker.confirm.disabled = !chosen;
    picker.selection.textContent = chosen ? '已选择：' + text(chosen.display_name) : '尚未选择游戏进程';
    picker.path.textContent = chosen ? text(chosen.exe_path) : '';
  };
  const renderProcessPicker = () => {
    if (!picker.list) return;
    const shown = shownCandidates();
    picker.list.hidden = false;
    picker.list.innerHTML = shown.length ? shown.map(processRow).join('')
      : '<p class="library-muted">没有匹配的进程，请确认游戏已启动。</p>';
    renderSelection(shown);
    setModes(true);
    const recommended = gameProcessCandidates.filter((c) => c.recommended === true).length;
    picker.status.textContent = recommended > 0
      ? '识别到 ' + recommended + ' 个游戏候选 · 当前显示 ' + shown.length + ' 个进程'
      : '未识别到推荐游戏 · 当前显示 ' + shown.length + ' 个普通候选';
  };

  const scanProcesses = async () => {
    if (!addDialog.open) addDialog.showModal();
    picker.detect.disabled = true;
    picker.confirm.disabled = true;
    picker.list.replaceChildren();
    picker.search.value = '';
    picker.error.hidden = true;
    picker.error.textContent = '';
    picker.selection.textContent = '尚未选择游戏进程';
    picker.path.textContent = '';
    gameProcessCandidates = [];
    selectedGameProcessPid = null;
    showAllGameProcesses = false;
    setModes(false);
    const revision = ++processPickerRevision;
    picker.status.textContent = '正在识别运行中的游戏…';
    try {
      const answer = await invoke('game_list_processes');
      if (revision !== processPickerRevision || !addDialog.open) return;
      gameProcessCandidates = list(answer).filter((c) => c && typeof c === 'object');
      const first = gameProcessCandidates.find((c) => c.recommended === true && selectable(c));
      selectedGameProcessPid = first ? first.pid : null;
      showAllGameProcesses = !first;
      renderProcessPicker();
    } catch (e) {
      if (revision !== processPickerRevision || !addDialog.open) return;
      picker.status.textContent = '扫描失败：' + errorText(e);
      toast('进程扫描失败: ' + errorText(e), 'error');
    } finally {
      picker.detect.disabled = false;
    }
  };

  const addSelectedProcess = async () => {
    const revision = processPickerRevision;
    const candidate = gameProcessCandidates.find((c) => c.pid === selectedGameProcessPid);
    if (!addDialog.open || !candidate || !selectable(candidate) || picker.confirm.disabled) return;
    picker.confirm.disabled = true;
    picker.search.disabled = true;
    for (const button of picker.modes) button.disabled = true;
    for (const input of picker.list.querySelectorAll('input')) input.disabled = true;
    picker.error.hidden = true;
    try {
      const added = await invoke('game_add', { req: { name: candidate.display_name, exe_path: candidate.exe_path } });
      toast('游戏已加入，并生成独立智能策略');
      await loadGameLibrary();
      if (revision !== processPickerRevision || !addDialog.open) return;
      gameProcessCandidates = [];
      selectedGameProcessPid = null;
      showAllGameProcesses = false;
      picker.list.hidden = true;
      addDialog.close();
      const game = added && typeof added === 'object' ? findGame(added.id) : null;
      if (game) openGamePolicy(game);
    } catch (e) {
      if (revision !== processPickerRevision || !addDialog.open) return;
      picker.error.textContent = '添加失败：' + errorText(e);
      picker.error.hidden = false;
      toast('添加失败: ' + errorText(e), 'error');
      renderProcessPicker();
    } finally {
      if (revision === processPickerRevision) picker.search.disabled = false;
    }
  };

  if (addDialog && picker.detect) {
    picker.detect.addEventListener('click', () => { scanProcesses().catch((e) => console.warn('进程扫描失败', e)); });
    picker.confirm.addEventListener('click', () => { addSelectedProcess().catch((e) => console.warn('添加游戏失败', e)); });
    picker.search.addEventListener('input', renderProcessPicker);
    picker.list.addEventListener('change', (event) => {
      if (!(event.target instanceof HTMLInputElement) || event.target.name !== 'game-process') return;
      selectedGameProcessPid = Number(event.target.value);
      renderSelection(shownCandidates());
    });
    for (const button of picker.modes) {
      button.addEventListener('click', () => {
        showAllGameProcesses = button.dataset.processMode === 'all';
        renderProcessPicker();
      });
    }
    // However the dialog closes, whatever is still pending belongs to a dialog that is gone.
    addDialog.addEventListener('close', () => {
      processPickerRevision++;
      gameProcessCandidates = [];
      selectedGameProcessPid = null;
      picker.list.replaceChildren();
      picker.confirm.disabled = true;
      picker.search.disabled = false;
    });
  }

  // --- topology
  let cpuTopologyCache = null;
  const cpuSets = () => list(cpuTopologyCache && cpuTopologyCache.cpu_sets).filter((s) => s && typeof s === 'object');
  const efficiencyClasses = () => [...new Set(list(cpuTopologyCache && cpuTopologyCache.efficiency_classes)
    .filter(Number.isFinite))];

  const cpuClassLabel = (cpu) => {
    const classes = efficiencyClasses();
    if (classes.length <= 1) return '统一核心';
    const value = cpu && cpu.efficiency_class;
    if (value === Math.max(...classes)) return '性能类';
    if (value === Math.min(...classes)) return '能效类';
    return '中间效率类';
  };

  const MONITOR_SLOTS = 32;
  const renderSystemCpuTopology = () => {
    const sets = cpuSets();
    const count = byId('runtime-cpu-count');
    if (count) count.textContent = sets.length + ' 个逻辑处理器';
    const grid = byId('runtime-cpu-grid');
    // Once the telemetry panel draws live load into the grid, the slots are its own.
    if (!grid || grid.hasAttribute('data-telemetry-state')) return;
    grid.replaceChildren(...sets.slice(0, MONITOR_SLOTS).map((cpu) => {
      const slot = document.createElement('span');
      slot.className = 'logical-cpu-slot';
      slot.setAttribute('data-tip', 'CPU ' + text(cpu.logical_processor_index) + ' · ' + cpuClassLabel(cpu));
      slot.appendChild(document.createElement('span'));
      return slot;
    }));
  };

  const publishTopology = (topology) => {
    cpuTopologyCache = topology && typeof topology === 'object' ? topology : null;
    window.runtimeCpuTopologyCache = cpuTopologyCache;
    window.dispatchEvent(new Event('cpu-topology-updated'));
  };

  const loadCpuPlanner = async () => {
    try {
      publishTopology(await invoke('cpu_topology'));
      renderSystemCpuTopology();
      if (editingRuntimePolicy && policyModal.open) {
        call('loadCpuIntelligence');
        renderCpuPlanner();
      }
    } catch (e) {
      const grid = byId('cpu-topology-list');
      if (grid) grid.replaceChildren();
      const count = byId('runtime-cpu-count');
      if (count) count.textContent = '实机拓扑不可用';
      updateCpuSelectionStatus('CPU 拓扑读取失败: ' + errorText(e));
    }
  };

  // --- core grid of the policy dialog
  let cpuSelectionCache = new Set();
  let cpuIntelligenceCache = null;
  const smartToggle = byId('policy-smart-toggle');
  const coreGrid = byId('cpu-topology-list');
  const profile = () => (cpuIntelligenceCache && cpuIntelligenceCache.profile && typeof cpuIntelligenceCache.profile === 'object'
    ? cpuIntelligenceCache.profile : null);
  const profileCores = (source) => list(source && source.cores).filter((c) => c && typeof c === 'object');
  const measured = (core) => Boolean(core) && Number.isFinite(core.sample_count) && core.sample_count > 0;
  const SMART_FLOOR = 170;

  // A core's quality and throughput together, in the points the 170 floor is set in.
  const combinedPoints = (core) => ((Number(core.quality_score) || 0) + (Number(core.throughput_score) || 0)) * 100;

  const cpuQualityState = (core, measuredCores, riskIds) => {
    if (!measured(core)) return 'unmeasured';
    const risk = riskIds || list(profile() && profile().historical_risk_cpu_set_ids);
    // The others of its class: a core needs attention only strictly below their lower
    // quartile, so equal scores are all fine; a core alone in its class has no others to
    // vouch for it and stays marked.
    const others = list(measuredCores).filter((c) => measured(c) && c !== core && c.cpu_set_id !== core.cpu_set_id
      && c.efficiency_class === core.efficiency_class).map((c) => c.quality_score).filter(Number.isFinite).sort((a, b) => a - b);
    const behind = others.length === 0 || core.quality_score < others[Math.floor((others.length - 1) * 0.25)];
    const anomalyRatio = (Number(core.anomaly_count) || 0) / core.sample_count;
    const combined = combinedPoints(core);
    const variation = Number(core.throughput_variation_pct) || 0;
    if (variation >= 30 || anomalyRatio >= 0.25) return 'danger';
    if (risk.includes(core.cpu_set_id) || combined < SMART_FLOOR || behind
      || variation >= 12 || anomalyRatio >= 0.10) return 'warning';
    return 'stable';
  };

  const coreTooltip = (core, risk) => {
    if (!measured(core)) return '尚无可用逐核心实测结果';
    const combined = combinedPoints(core);
    return '质量 ' + fixed1(core.quality_score * 100) + '，吞吐 ' + fixed1(core.throughput_score * 100) + '，合计 '
      + fixed1(combined) + (combined < SMART_FLOOR ? '（低于智能推荐门槛 170）' : '')
      + '，轮内波动 ' + fixed1(Number(core.throughput_variation_pct) || 0) + '%，重复轮间波动 '
      + fixed1(Number(core.repeat_variation_pct) || 0) + '%，唤醒 p99 ' + text(core.wake_p99_us) + ' μs，唤醒异常 '
      + text(core.anomaly_count) + '/' + text(core.sample_count)
      + (risk.includes(core.cpu_set_id) ? '；最近 3 轮中至少 2 轮严重异常' : '');
  };

  const updateCpuSelectionStatus = (message) => {
    const line = byId('cpu-selection-status');
    if (!line) return;
    if (message) line.textContent = message;
    else if (smartToggle && smartToggle.checked) line.textContent = '拓扑候选 ' + cpuSelectionCache.size + ' 个逻辑处理器 · 待本机验证';
    else line.textContent = '手动选择 ' + cpuSelectionCache.size + ' 个逻辑处理器';
  };

  const renderCpuPlanner = () => {
    if (!coreGrid || !cpuTopologyCache) return;
    const cores = profileCores(profile());
    const measuredCores = cores.filter(measured);
    const risk = list(profile() && profile().historical_risk_cpu_set_ids);
    coreGrid.innerHTML = cpuSets().map((cpu) => {
      const core = cores.find((c) => c.cpu_set_id === cpu.id);
      const state = cpuQualityState(core, measuredCores, risk);
      let quality = '待校准';
      if (measured(core)) {
        quality = '<span>质量 ' + fixed1(core.quality_score * 100) + '</span><span>吞吐 ' + fixed1(core.throughput_score * 100) + '</span>';
      } else if (core) quality = '未完成实测';
      return '<label class="cpu-cell quality-' + state + '" data-tip="' + esc(coreTooltip(core, risk)) + '">'
        + '<input type="checkbox" class="cpu-select" data-cpu-id="' + esc(cpu.id) + '"' + (cpuSelectionCache.has(cpu.id) ? ' checked' : '') + '>'
        + '<strong>CPU ' + esc(cpu.logical_processor_index) + ' · ' + esc(cpuClassLabel(cpu)) + '</strong>'
        + '<small>组 ' + esc(cpu.group) + ' / 核 ' + esc(cpu.core_index) + ' / LLC ' + esc(cpu.last_level_cache_index) + '</small>'
        + '<small class="cpu-quality">' + quality + '</small></label>';
    }).join('');
    updateCpuSelectionStatus();
  };

  if (coreGrid) {
    coreGrid.addEventListener('change', (event) => {
      const box = event.target;
      if (!(box instanceof HTMLInputElement) || !box.classList.contains('cpu-select')) return;
      const id = Number(box.dataset.cpuId);
      if (box.checked) cpuSelectionCache.add(id);
      else cpuSelectionCache.delete(id);
      smartToggle.checked = false;
      updateCpuSelectionStatus();
    });
  }

  // The grid is what the user sees, so it wins over the cache when it has boxes.
  const syncSelectionFromGrid = () => {
    const boxes = coreGrid ? [...coreGrid.querySelectorAll('input.cpu-select')] : [];
    if (!boxes.length) return;
    cpuSelectionCache = new Set(boxes.filter((b) => b.checked).map((b) => Number(b.dataset.cpuId)));
  };

  // --- policy dialog
  let editingPolicyGame = null;
  let editingRuntimePolicy = null;
  let policyLoadRevision = 0;
  // The one running calibration, whichever tab started it: the dialog revision it
  // belongs to and the tab its progress goes to.
  const calibration = { revision: null, owner: null };
  const field = (id) => byId(id);
  const saveStatus = byId('policy-save-status');
  const saveButton = byId('btn-policy-save');
  const ACTION_BUTTONS = ['btn-policy-save', 'btn-cpu-calibrate', 'btn-isolation-calibrate'];
  const setPolicyActions = (enabled) => {
    for (const id of ACTION_BUTTONS) {
      const button = byId(id);
      if (button) button.disabled = !enabled;
    }
  };
  const isCurrent = (revision) => revision === policyLoadRevision && Boolean(policyModal && policyModal.open);

  const setSelect = (id, value, fallback) => {
    const select = field(id);
    if (!select) return;
    select.value = text(value);
    if (select.selectedIndex < 0) select.value = fallback;
  };

  const showSaveStatus = (message, tone) => {
    saveStatus.textContent = message;
    saveStatus.setAttribute('data-tone', tone);
    saveStatus.hidden = false;
  };

  const resetPlanningView = () => {
    cpuIntelligenceCache = null;
    for (const id of ['cpu-intelligence-summary', 'cpu-topology-list']) {
      const element = byId(id);
      if (element) element.replaceChildren();
    }
    const details = byId('cpu-intelligence-details');
    if (details) {
      details.hidden = true;
      details.open = false;
    }
  };

  const fillPolicyForm = (policy, topology, isolation) => {
    editingRuntimePolicy = policy && typeof policy === 'object' ? policy : {};
    publishTopology(topology);
    cpuSelectionCache = new Set(list(editingRuntimePolicy.cpu_set_ids).filter(Number.isFinite));
    const sets = cpuSets();
    byId('policy-topology-count').textContent = sets.length + ' 个逻辑处理器 · 实机拓扑';
    byId('policy-core-classes').textContent = efficiencyClasses().length > 1 ? '性能类 / 能效类按实机拓扑显示' : '统一核心拓扑';
    setSelect('policy-process-priority', editingRuntimePolicy.process_priority, 'high');
    setSelect('policy-io-priority', editingRuntimePolicy.io_priority, 'high');
    setSelect('policy-gpu-priority', editingRuntimePolicy.gpu_priority, 'high');
    setSelect('policy-thread-mode', editingRuntimePolicy.thread_mode, 'auto');
    field('policy-disable-fullscreen').checked = editingRuntimePolicy.disable_fullscreen_optimizations === true;
    const memory = typeof editingRuntimePolicy.game_memory_priority === 'string' ? editingRuntimePolicy.game_memory_priority
      : (editingRuntimePolicy.game_memory_priority_enabled === false ? 'off' : 'p5');
    setSelect('policy-game-memory-priority', memory, 'p5');
    call('applyIsolationGlobal', isolation);
    smartToggle.checked = editingRuntimePolicy.core_selection_mode === 'smart';
    setSelect('policy-schedule-mode', editingRuntimePolicy.core_schedule_mode, 'affinity');
  };

  const openGamePolicy = async (game) => {
    if (!policyModal || !game) return;
    const revision = ++policyLoadRevision;
    editingPolicyGame = game;
    editingRuntimePolicy = null;
    call('resetIsolationState', 'open');
    call('showPolicyCoreTab', 'planning');
    setPolicyActions(false);
    call('setIsolationCalibrationStatus', '');
    resetPlanningView();
    if (!policyModal.open) policyModal.showModal();
    document.body.classList.add('modal-open');
    byId('policy-game-name').textContent = text(game.name);
    byId('policy-game-process').textContent = text(game.process_name) + ' · 独立保存，仅在该游戏会话中使用。';
    saveStatus.hidden = true;
    saveStatus.textContent = '';
    const mark = byId('policy-game-mark');
    mark.innerHTML = gameIcon(game, 'policy-game-icon-frame');
    mark.querySelector('img').id = 'policy-game-icon';
    updateCpuSelectionStatus('正在读取独立策略与 CPU 拓扑…');
    try {
      const [policy, topology, isolation] = await Promise.all([
        invoke('game_policy_get', { gameId: game.id }), invoke('cpu_topology'), invoke('core_isolation_global_get')]);
      if (!isCurrent(revision)) return;
      fillPolicyForm(policy, topology, isolation);
      renderCpuPlanner();
      renderSystemCpuTopology();
      await call('loadCpuIntelligence');
      if (!isCurrent(revision)) return;
      await call('loadIsolationCalibrationResult');
      if (!isCurrent(revision)) return;
      await call('refreshIsolationRecommendation');
      if (isCurrent(revision) && calibration.revision === null) setPolicyActions(true);
    } catch (e) {
      if (isCurrent(revision)) updateCpuSelectionStatus('策略读取失败: ' + errorText(e));
    }
  };

  const countField = () => field('policy-isolation-global-count');
  const collectPolicyForm = () => {
    syncSelectionFromGrid();
    const policy = editingRuntimePolicy || {};
    const smart = smartToggle.checked;
    const memory = field('policy-game-memory-priority').value;
    const count = countField().value.trim();
    return {
      schema_version: policy.schema_version,
      revision: Number.isFinite(policy.revision) ? policy.revision : 0,
      updated_at: Number.isFinite(policy.updated_at) ? policy.updated_at : 0,
      enabled: policy.enabled !== false,
      game_id: editingPolicyGame ? editingPolicyGame.id : null,
      process_priority: field('policy-process-priority').value,
      io_priority: field('policy-io-priority').value,
      gpu_priority: field('policy-gpu-priority').value,
      thread_mode: field('policy-thread-mode').value,
      thread_selection: null,
      core_selection_mode: smart ? 'smart' : 'manual',
      core_schedule_mode: field('policy-schedule-mode').value,
      cpu_set_ids: [...cpuSelectionCache],
      disable_fullscreen_optimizations: field('policy-disable-fullscreen').checked,
      game_memory_priority: memory,
      game_memory_priority_enabled: memory !== 'off',
      core_isolation_mode: 'off',
      isolation_physical_cores: count === '' ? 2 : Number(count),
      policy_source: smart ? 'smart' : 'user',
    };
  };

  const REALTIME_MESSAGE = '实时优先级可能导致输入、音频、磁盘或桌面响应受阻，并不保证游戏更流畅。系统无响应时不能保证工具及时恢复。'
    + '系统或驱动拒绝时将报告失败，不绕过保护。确定保存此策略吗？';

  // A policy the back end refused takes the global isolation saved just before it back.
  const withdrawIsolation = async (undo) => {
    if (typeof undo !== 'function') return '';
    try {
      await undo();
      return '；全局核心隔离更改已撤回';
    } catch (e) {
      return '；全局核心隔离撤回失败：' + errorText(e);
    }
  };

  const savePolicy = async () => {
    if (!editingRuntimePolicy || calibration.revision !== null) return;
    saveButton.disabled = true;
    const revision = policyLoadRevision;
    const name = editingPolicyGame ? text(editingPolicyGame.name) : '';
    try {
      const policy = collectPolicyForm();
      if (!policy.cpu_set_ids.length) throw new Error('请至少选择一个逻辑处理器');
      if (policy.process_priority === 'realtime' || policy.gpu_priority === 'realtime') {
        const ask = typeof window.showAppConfirm === 'function' ? window.showAppConfirm : null;
        const confirmed = ask ? await ask('确认实时优先级', REALTIME_MESSAGE, '确认保存实时策略', { kicker: '高风险设置', icon: '!' }) : false;
        if (confirmed !== true || !isCurrent(revision)) {
          if (revision === policyLoadRevision) saveButton.disabled = false;
          return;
        }
      }
      let undoIsolation = null;
      try {
        undoIsolation = await window.saveIsolationGlobalSettings(revision);
      } catch (e) {
        const message = '全局核心隔离保存失败或回读失败：' + errorText(e);
        if (isCurrent(revision)) byId('policy-isolation-global-status').textContent = message;
        throw new Error(message);
      }
      if (!isCurrent(revision)) return;
      if (previewFlag) {
        showSaveStatus('设计预览：游戏策略与全局核心隔离设置均已通过保存流程。', 'success');
        toast('设计预览：策略已更新');
        saveButton.disabled = false;
        return;
      }
      try {
        await invoke('game_policy_save', { policy });
      } catch (e) {
        throw new Error(errorText(e) + await withdrawIsolation(undoIsolation));
      }
      if (!isCurrent(revision)) return;
      showSaveStatus('策略已保存；当前游戏运行时会在下一次 Governor 周期应用并回读，退出会话后恢复原值。', 'success');
      toast('已保存 ' + name + ' 的游戏策略；核心隔离总开关已同步保存并对所有已启用游戏生效');
      loadGameLibrary().catch((e) => console.warn('游戏库读取失败', e));
      closeGamePolicy();
    } catch (e) {
      if (!isCurrent(revision)) return;
      showSaveStatus('保存失败：' + errorText(e), 'error');
      toast('策略保存失败: ' + errorText(e), 'error');
      saveButton.disabled = false;
    }
  };

  // Escape closes the dialog without closeGamePolicy(): the close event finishes the
  // job, leaving a running isolation calibration's marker for the next open.
  let closedByButton = false;
  const releaseDialog = (how) => {
    policyLoadRevision++;
    document.body.classList.remove('modal-open');
    editingPolicyGame = null;
    editingRuntimePolicy = null;
    call('resetIsolationState', how);
    call('releaseCpuPolicyView');
  };
  const closeGamePolicy = () => {
    if (!policyModal) return;
    if (policyModal.open) {
      // The close event comes later, as its own task: it must not release twice.
      closedByButton = true;
      policyModal.close();
    }
    releaseDialog('close');
  };

  if (policyModal) {
    policyModal.addEventListener('close', () => {
      if (closedByButton) closedByButton = false;
      else releaseDialog('escape');
    });
    for (const button of policyModal.querySelectorAll('[data-policy-close]')) button.addEventListener('click', closeGamePolicy);
    byId('game-policy-form').addEventListener('submit', (event) => event.preventDefault());
    saveButton.addEventListener('click', () => { savePolicy().catch((e) => console.warn('策略保存失败', e)); });
  }

  // --- smart background management
  const backgroundToggle = byId('background-auto-toggle');
  const backgroundStatus = byId('background-selection-status');
  let backgroundRuleCache = new Map();
  const rememberRules = (view) => {
    backgroundRuleCache = new Map();
    for (const candidate of list(view && view.candidates)) {
      if (!candidate || typeof candidate.process_name !== 'string') continue;
      if (typeof candidate.action !== 'string' || !candidate.action || candidate.action === 'default') continue;
      backgroundRuleCache.set(candidate.process_name, candidate.action);
    }
  };
  const showBackgroundStatus = (message, tone) => {
    backgroundStatus.textContent = message;
    backgroundStatus.setAttribute('data-tone', tone);
    backgroundStatus.hidden = false;
  };

  const loadBackgroundProcesses = async () => {
    if (!backgroundToggle) return;
    try {
      const view = await invoke('background_list');
      rememberRules(view);
      backgroundToggle.checked = Boolean(view && view.auto_manage_enabled === true);
      backgroundToggle.disabled = false;
      backgroundStatus.hidden = true;
    } catch (e) {
      if (!bridge) {
        // A design preview of the switch: shown on and usable.
        backgroundToggle.checked = true;
        backgroundToggle.disabled = false;
        backgroundStatus.hidden = true;
        return;
      }
      showBackgroundStatus('读取失败: ' + errorText(e), 'error');
      backgroundToggle.disabled = true;
    }
  };

  const saveBackgroundSwitch = async () => {
    const wanted = backgroundToggle.checked;
    backgroundToggle.disabled = true;
    let saved = false;
    try {
      const rules = [...backgroundRuleCache].map(([process_name, action]) => ({ process_name, action }));
      await invoke('background_selection_save', { autoManageEnabled: wanted, rules });
      saved = true;
      const view = await invoke('background_list');
      rememberRules(view);
      backgroundToggle.checked = Boolean(view && view.auto_manage_enabled === true);
      if (backgroundToggle.checked !== wanted) throw new Error('保存后回读与请求不一致');
      showBackgroundStatus('智能后台管理已即时更新并回读。', 'success');
      toast(wanted ? '智能后台管理已开启' : '智能后台管理已关闭');
      backgroundToggle.disabled = false;
    } catch (e) {
      if (!saved) backgroundToggle.checked = !wanted;
      showBackgroundStatus('更新失败：' + errorText(e), 'error');
      toast('智能后台管理更新失败：' + errorText(e), 'error');
      // A save the back end took but did not confirm leaves the switch untrusted
      // until the next monitor entry reads the rules again.
      backgroundToggle.disabled = saved;
    }
  };
  if (backgroundToggle) {
    backgroundToggle.addEventListener('change', () => { saveBackgroundSwitch().catch((e) => console.warn(e)); });
  }

  // --- the desktop lost and regained
  // Lost: the library and its running cards are unknown and nothing that asks the
  // desktop is offered. Regained: the library and the background rules are read again.
  if (bridge && window.runtimeUi) {
    window.runtimeUi.followLink({
      lost: (message) => {
        linkLostMessage = message;
        renderGameLibrary();
      },
      regained: () => {
        linkLostMessage = '';
        if (addDialog && addDialog.open) scanProcesses().catch((e) => console.warn('进程扫描失败', e));
        if (policyModal && policyModal.open && editingPolicyGame) openGamePolicy(editingPolicyGame);
        loadGameLibrary().catch((e) => console.warn('游戏库读取失败', e));
        loadBackgroundProcesses().catch((e) => console.warn('后台规则读取失败', e));
      },
    });
  }

  // --- what other scripts use
  // A page-wide variable in effect: the resident status feed marks its entries running.
  Object.defineProperty(window, 'gameLibraryCache', {
    get: () => gameLibraryCache,
    set: (games) => { gameLibraryCache = Array.isArray(games) ? games : []; },
    configurable: true,
  });
  Object.defineProperty(window, 'cpuCalibrationRevision', { get: () => calibration.revision, configurable: true });
  Object.defineProperty(window, 'policyLoadRevision', { get: () => policyLoadRevision, configurable: true });
  Object.defineProperty(window, 'editingRuntimePolicy', { get: () => editingRuntimePolicy, configurable: true });
  window.getCpuTopologyForDisplay = () => cpuTopologyCache;
  Object.assign(window, {
    loadGameLibrary, renderGameLibrary, openGamePolicy, closeGamePolicy, collectPolicyForm, loadCpuPlanner,
    renderSystemCpuTopology, cpuClassLabel, loadBackgroundProcesses, gameIcon, renderCpuPlanner,
    updateCpuSelectionStatus, cpuQualityState,
  });
  // The CPU views of the dialog share its state through this one object.
  window.GamePolicy = Object.freeze({
    calibration,
    invoke,
    preview: Boolean(previewFlag),
    isCurrent,
    revision: () => policyLoadRevision,
    loaded: () => Boolean(editingRuntimePolicy) && Boolean(policyModal && policyModal.open),
    topology: () => cpuTopologyCache,
    cpuSets,
    efficiencyClasses,
    selection: () => [...cpuSelectionCache],
    setSelection: (ids) => { cpuSelectionCache = new Set(ids); },
    intelligence: () => cpuIntelligenceCache,
    setIntelligence: (status) => { cpuIntelligenceCache = status && typeof status === 'object' ? status : null; },
    smart: () => smartToggle.checked,
    setSmart: (on) => { smartToggle.checked = on; },
    setActions: setPolicyActions,
    combinedPoints,
    fixed1,
    list,
    text,
    errorText,
    esc,
  });
})();

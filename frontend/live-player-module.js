// The live player page: installs, updates, removes and starts the separately shipped
// live-player component, keeps its embedded window over the page's host slot, and
// gets the WebView2 runtime onto the machine when the component finds none.
(() => {
  'use strict';
  const byId = (id) => document.getElementById(id);
  const BUSY_PHASES = new Set(['checking', 'downloading', 'installing']);
  const POLL_MS = 600;
  const CLOSE_RETRY_MS = 250;
  const CLOSE_TIMEOUT_MS = 15000;
  const PIPE_RECHECK_MS = 100;
  const CLOSING_PIPE = ['管道正在被关闭', 'os error 232', 'broken pipe'];
  const UNINSTALL_TEXT = '仅删除本机 ZoroRarudiVare 组件文件，不会删除房间码识别设置。组件运行时不能卸载。重新安装需要连接到已配置的组件发布源。';
  const RUNTIME_INSTALL_TEXT = '将运行已校验的微软完整安装包。普通权限通常安装到当前用户；管理员权限可能安装到所有用户。不会卸载现有运行时。';
  const OFFICIAL_TOAST = '已请求打开微软官网。请自行安装 Evergreen x64 运行时，然后返回点击“重新检测 WebView2”。';
  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const mib = (bytes) => (Number(bytes) / 1048576).toFixed(1);
  const invoke = (command, args) => window.brumel.invoke(command, args);
  const toast = (text, kind) => window.brumel.showToast(text, kind);
  const launch = (request) => invoke('live_player_launch', { request });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // embedded: what the component last said, or null while nothing has said it.
  const state = {
    running: false, ready: false, embedded: null, events: 0,
    closing: false, peerClosing: false, closeStarted: 0,
    busy: false, installed: false, update: null, runtime: null,
    entryRunning: false, entryPredicate: null, queuedPredicate: null,
    updateRevision: 0, refreshRevision: 0, prompted: new Set(),
    frame: 0, lastSync: null, selectionRevision: 0, bounds: { x: 0, y: 44, width: 1000, height: 680 },
    closeTimer: null, linkDown: false,
  };
  let el = null;

  const phaseBusy = (record) => Boolean(record && BUSY_PHASES.has(record.phase));
  const runtimeMissing = () => Boolean(state.runtime && state.runtime.installed === false);
  const writeStatus = (text, tone) => {
    el.status.textContent = text;
    el.status.title = text;
    el.status.dataset.state = tone;
  };
  // While the desktop is lost the line says so and nothing else: a call that failed
  // with the link is no finding about the component.
  const setStatus = (text, tone) => {
    if (!state.linkDown) writeStatus(text, tone);
  };
  const pageActive = () => Boolean(el.page && el.page.classList.contains('active'));

  // --- drawing
  const redraw = () => {
    const embeddedView = state.running && state.ready && state.embedded === true;
    const had = el.page.classList.contains('has-embedded-player');
    el.page.classList.toggle('has-embedded-player', embeddedView);
    if (embeddedView && !had) {
      const content = byId('content');
      if (content) content.scrollTop = 0;
    }
    // Without the desktop nothing here can be done: every action waits for it.
    const updateBusy = phaseBusy(state.update) || state.linkDown;
    const runtimeBusy = phaseBusy(state.runtime);
    // While the runtime downloads or installs, whichever page asked, the component is
    // neither checked, changed nor removed.
    const componentOff = state.busy || updateBusy || runtimeBusy;
    el.close.hidden = !state.running;
    el.close.disabled = state.closing || state.linkDown;
    el.uninstall.disabled = state.running || componentOff;
    el.check.disabled = componentOff;
    el.download.disabled = componentOff;
    el.install.disabled = componentOff || state.running;
    const launchOff = state.busy || state.closing || updateBusy || runtimeBusy || runtimeMissing();
    // A running component takes a switch of its mode once it is ready; the button of the
    // mode it is in would only repeat it.
    const runningIn = (embedded) => state.running && (!state.ready || state.embedded === embedded);
    el.embed.disabled = launchOff || runningIn(true);
    el.standalone.disabled = launchOff || runningIn(false);
    const missing = runtimeMissing();
    const canInstallRuntime = Boolean(state.runtime && state.runtime.canInstall === true);
    el.runtimeOfficial.hidden = !missing;
    el.runtimeRecheck.hidden = !missing;
    el.runtimeHelp.hidden = !missing;
    el.runtimeDownload.hidden = !(missing && !canInstallRuntime);
    el.runtimeInstall.hidden = !(missing && canInstallRuntime);
    const runtimeOff = state.busy || runtimeBusy || updateBusy || state.running;
    for (const b of [el.runtimeOfficial, el.runtimeRecheck, el.runtimeDownload, el.runtimeInstall]) b.disabled = runtimeOff;
    el.runtimeStatus.hidden = !(missing || runtimeBusy);
    if (!el.runtimeStatus.hidden) {
      const r = state.runtime || {};
      let text = r.message ? String(r.message) : '正在检测 WebView2…';
      if (r.phase === 'downloading') text += ' ' + mib(r.downloaded || 0) + ' / ' + mib(r.total || 0) + ' MiB';
      el.runtimeStatus.textContent = text;
      el.runtimeStatus.dataset.state = r.phase === 'error' ? 'error' : 'pending';
    }
    el.boundary.hidden = state.running;
    scheduleSync();
  };

  // Settled records describe an installation: "up_to_date" only while one is there, and
  // "updated" only in the install's own answer, which said it once.
  const updateSpeaks = (u) => Boolean(u) && u.phase !== 'updated' && (u.phase !== 'up_to_date' || state.installed);
  const showRunning = () => {
    if (!state.ready) setStatus('组件正在准备，请稍候', 'checking');
    else setStatus(state.embedded === true ? '内嵌运行中' : '独立窗口运行中', 'ready');
  };

  const showUpdateMessage = () => {
    const u = state.update;
    setStatus(String(u && u.message ? u.message : ''), u && u.phase === 'error' ? 'error' : 'ready');
  };

  // --- status refresh
  const scheduleCloseRefresh = () => {
    if (state.closeTimer) return;
    state.closeTimer = setTimeout(() => {
      state.closeTimer = null;
      refreshLivePlayerStatus();
    }, CLOSE_RETRY_MS);
  };
  const closeTimedOut = () => state.closing && Date.now() - state.closeStarted >= CLOSE_TIMEOUT_MS;

  // A download or install this page did not start (another tab's, or one from before a
  // reload): the page reads the component's state until it has ended, showing its
  // progress, and then its outcome.
  let followingOthers = null;
  const followOthers = () => {
    if (followingOthers || state.busy) return;
    followingOthers = poller(async () => {
      if (state.busy || state.linkDown) return;
      const info = await invoke('live_player_check_installation', {});
      if (state.busy) return;
      state.runtime = (info && info.runtime) || null;
      state.update = (info && info.update) || null;
      if (phaseBusy(state.runtime) || phaseBusy(state.update)) {
        const u = state.update;
        if (phaseBusy(u) && u.message) setStatus(String(u.message) + (u.phase === 'downloading' && Number(u.total) > 0
          ? ` ${mib(u.downloaded || 0)} / ${mib(u.total)} MiB` : ''), 'pending');
        redraw();
        return;
      }
      followingOthers();
      followingOthers = null;
      await refreshLivePlayerStatus();
    });
  };

  const refreshLivePlayerStatus = async () => {
    // A check now would wait for a desktop that does not answer; its return checks.
    if (state.linkDown) return undefined;
    const atUpdate = state.updateRevision;
    const atRefresh = ++state.refreshRevision;
    if (!state.busy) setStatus('正在检查组件状态…', 'checking');
    const current = () => atUpdate === state.updateRevision && atRefresh === state.refreshRevision;
    let info;
    try {
      info = await invoke('live_player_check_installation', {});
    } catch (e) {
      if (!current()) return undefined;
      el.launchRow.hidden = true;
      for (const b of [el.check, el.download, el.install, el.uninstall]) b.hidden = true;
      setStatus('组件状态读取失败', 'error');
      toast(errorText(e), 'error');
      return undefined;
    }
    if (!current()) return undefined;
    info = info && typeof info === 'object' ? info : {};
    state.runtime = info.runtime || null;
    state.installed = info.installed === true;
    state.running = info.running === true;
    state.ready = state.running && info.ready !== false;
    if (!state.running) { state.closing = false; state.peerClosing = false; }
    if (state.closing && !closeTimedOut()) scheduleCloseRefresh();
    if (!state.busy) state.update = info.update || null;
    el.launchRow.hidden = !state.installed;
    el.uninstall.hidden = !state.installed;
    redraw();
    el.check.hidden = false;
    el.check.textContent = state.installed ? '检查更新' : '检查下载';
    el.download.hidden = !(state.update && state.update.phase === 'available');
    el.install.hidden = !(state.update && state.update.canInstall === true);
    el.install.textContent = state.installed ? '安装更新' : '安装组件';
    if (!state.busy && (phaseBusy(state.runtime) || phaseBusy(state.update))) followOthers();
    if (state.closing) {
      if (closeTimedOut()) setStatus('组件未在 15 秒内退出，请检查组件状态后重试', 'error');
      else setStatus('正在关闭组件…', 'pending');
    } else if (state.running) {
      if (info.startupError) setStatus(String(info.startupError), 'error');
      else if (state.ready) setStatus('组件运行中', 'ready');
      else setStatus('组件正在准备，请稍候', 'checking');
    } else if (updateSpeaks(state.update)) {
      showUpdateMessage();
    } else if (state.installed) {
      setStatus(info.version ? '已安装 ' + String(info.version) : '组件已安装', 'ready');
    } else {
      setStatus('未安装组件，请检查下载', 'missing');
    }
    return info;
  };

  // --- placement
  const dialogOpen = () => Boolean(document.querySelector('dialog[open]'));
  const measure = () => {
    const slot = el.slot;
    const rect = slot.getBoundingClientRect();
    const visible = pageActive() && document.visibilityState !== 'hidden' && rect.width > 0 && !dialogOpen();
    if (!visible) return { bounds: state.bounds, visible: false };
    const ratio = window.devicePixelRatio || 1;
    const height = state.embedded && el.page.classList.contains('has-embedded-player')
      ? rect.height : Math.max(1, window.innerHeight - rect.top - 12);
    state.bounds = {
      x: Math.max(0, Math.round(rect.left * ratio)),
      y: Math.max(0, Math.round(rect.top * ratio)),
      width: Math.max(1, Math.round(rect.width * ratio)),
      height: Math.max(1, Math.round(height * ratio)),
    };
    return { bounds: state.bounds, visible: true };
  };
  const syncAllowed = () => state.running && state.ready && !state.closing;

  const sync = async () => {
    state.frame = 0;
    if (!syncAllowed()) return;
    const { bounds, visible } = measure();
    const request = { action: 'sync', bounds, visible, selection_revision: state.selectionRevision };
    const text = JSON.stringify(request);
    if (text === state.lastSync) return;
    state.lastSync = text;
    try {
      await launch(request);
    } catch (e) {
      state.lastSync = null;
      if (!(await closingPipeExpected(e, true))) setStatus(errorText(e), 'error');
    }
  };
  function scheduleSync() {
    if (state.frame || !syncAllowed()) return;
    state.frame = requestAnimationFrame(sync);
  }

  // An error of the component's pipe is expected while the component goes away.
  const isClosingPipe = (e) => {
    const text = errorText(e).toLowerCase();
    return CLOSING_PIPE.some((s) => text.includes(s.toLowerCase()));
  };
  const closeExplains = (trustOwnClosing) => (trustOwnClosing && state.closing) || state.peerClosing || !state.running;
  async function closingPipeExpected(e, trustOwnClosing) {
    if (!isClosingPipe(e)) return false;
    if (closeExplains(trustOwnClosing)) return true;
    await sleep(PIPE_RECHECK_MS);
    if (closeExplains(trustOwnClosing)) return true;
    try {
      const info = await invoke('live_player_check_installation', {});
      return !(info && info.running === true);
    } catch (_) {
      return false;
    }
  }

  // --- start and close
  const start = async (embedded) => {
    if (state.busy || state.closing) return;
    state.busy = true;
    redraw();
    setStatus('正在打开组件…', 'pending');
    const events = state.events;
    try {
      await launch({ action: 'start', embedded, bounds: measure().bounds });
      state.running = true;
      state.lastSync = null;
      // The answer comes once the component is ready; a component that already ran
      // took the mode without a word, and its answer is all the page hears.
      if (state.events === events) {
        state.ready = true;
        state.embedded = embedded;
        showRunning();
      }
      scheduleSync();
    } catch (e) {
      state.busy = false;
      await refreshLivePlayerStatus();
      setStatus('组件启动失败：' + errorText(e), 'error');
      toast(errorText(e), 'error');
    } finally {
      state.busy = false;
      redraw();
    }
  };

  const beginClose = () => {
    state.closing = true;
    state.closeStarted = Date.now();
    if (state.frame) cancelAnimationFrame(state.frame);
    state.frame = 0;
    redraw();
    setStatus('正在关闭组件…', 'pending');
    scheduleCloseRefresh();
  };

  const close = async () => {
    if (!state.running || state.closing) return;
    beginClose();
    try {
      await launch({ action: 'close' });
    } catch (e) {
      if (await closingPipeExpected(e, false)) return;
      state.closing = false;
      redraw();
      setStatus('关闭组件失败：' + errorText(e), 'error');
      toast(errorText(e), 'error');
    }
  };

  const onState = (payload) => {
    const p = payload && typeof payload === 'object' ? payload : {};
    state.events += 1;
    if (Number.isSafeInteger(p.selectionRevision) && p.selectionRevision !== state.selectionRevision) {
      state.selectionRevision = p.selectionRevision;
      state.lastSync = null;
    }
    if (p.type === 'closed') {
      state.peerClosing = false;
      state.selectionRevision = 0;
      state.lastSync = null;
      state.running = false;
      state.embedded = null;
      state.ready = false;
      redraw();
      refreshLivePlayerStatus();
      return;
    }
    if (p.type === 'closing') {
      state.peerClosing = true;
      if (!state.closing) beginClose();
      return;
    }
    if (p.type === 'close_cancelled') {
      state.peerClosing = false;
      state.closing = false;
      redraw();
      setStatus(p.error ? String(p.error) : '组件关闭清理失败', 'error');
      return;
    }
    if (p.type === undefined || p.type === null || p.type === 'state') {
      state.running = true;
      state.ready = p.ready !== false;
      state.embedded = p.embedded === true;
      if (p.error) setStatus(String(p.error), 'error');
      else showRunning();
    }
    redraw();
  };

  // --- update, download, install, uninstall
  const poller = (read) => {
    let waiting = false;
    const timer = setInterval(async () => {
      if (waiting) return;
      waiting = true;
      try { await read(); } catch (_) { /* the next tick reads again */ } finally { waiting = false; }
    }, POLL_MS);
    return () => clearInterval(timer);
  };

  const checkUpdate = async (fromEntry) => {
    if (state.busy) return;
    state.busy = true;
    state.updateRevision += 1;
    redraw();
    setStatus('正在检查组件更新…', 'pending');
    try {
      state.update = await invoke('live_player_update_check', {});
      showUpdateMessage();
    } catch (e) {
      state.update = { phase: 'error', message: errorText(e), canInstall: false };
      setStatus('组件更新检查失败', 'error');
      if (!fromEntry) toast(errorText(e), 'error');
    } finally {
      state.busy = false;
      redraw();
      state.updateRevision += 1;
      await refreshLivePlayerStatus();
    }
  };

  const download = async () => {
    if (state.busy) return;
    state.busy = true;
    state.updateRevision += 1;
    redraw();
    setStatus('正在确认组件下载…', 'pending');
    const stop = poller(async () => {
      const info = await invoke('live_player_check_installation', {});
      const u = info && info.update;
      if (state.busy && u && u.phase === 'downloading') {
        const done = mib(u.downloaded || 0);
        setStatus(Number(u.total) > 0 ? `正在下载并校验组件… ${done} / ${mib(u.total)} MiB` : `正在下载并校验组件… ${done} MiB`, 'pending');
      }
    });
    try {
      state.update = await invoke('live_player_update_check', {});
      if (!state.update || state.update.phase !== 'available') {
        showUpdateMessage();
      } else {
        setStatus('正在下载并校验组件…', 'pending');
        state.update = await invoke('live_player_download', {});
        showUpdateMessage();
      }
    } catch (e) {
      state.update = { phase: 'error', message: errorText(e), canInstall: false };
      setStatus('组件下载失败：' + errorText(e), 'error');
      toast(errorText(e), 'error');
    } finally {
      stop();
      state.busy = false;
      state.updateRevision += 1;
      redraw();
      await refreshLivePlayerStatus();
    }
  };

  const install = async () => {
    if (el.install.disabled || state.running) return;
    state.busy = true;
    state.updateRevision += 1;
    el.install.disabled = true;
    setStatus('正在安全关闭并安装组件更新…', 'pending');
    try {
      const answer = await invoke('live_player_install', {});
      const message = String(answer && answer.message ? answer.message : '');
      setStatus(message, 'ready');
      if (answer && answer.phase === 'updated') {
        state.update = null;
        state.busy = false;
        await refreshLivePlayerStatus();
        // The install's word stands while it holds: the component is there and can open.
        if (state.installed && !state.running && !state.closing && !runtimeMissing()) setStatus(message, 'ready');
      }
    } catch (e) {
      setStatus('组件安装状态需要检查：' + errorText(e), 'error');
      toast(errorText(e), 'error');
    } finally {
      state.busy = false;
      state.updateRevision += 1;
      redraw();
    }
  };

  const uninstall = async () => {
    if (el.uninstall.disabled) return;
    const yes = await window.brumel.requestAppConfirmation('卸载直播组件', UNINSTALL_TEXT, '卸载组件', { kicker: 'Component Removal', icon: '×' });
    if (!yes || state.busy || state.running) return;
    state.busy = true;
    state.updateRevision += 1;
    el.uninstall.disabled = true;
    setStatus('正在卸载组件…', 'pending');
    try {
      await invoke('live_player_uninstall', {});
      state.running = false;
      state.embedded = null;
      state.lastSync = null;
      state.busy = false;
      await refreshLivePlayerStatus();
      toast('组件已卸载；用户识别设置已保留。', 'success');
    } catch (e) {
      setStatus('组件卸载失败', 'error');
      toast(errorText(e), 'error');
    } finally {
      state.busy = false;
      state.updateRevision += 1;
      redraw();
    }
  };

  // --- WebView2 runtime
  const runtimeStep = async (action) => {
    if (state.busy || state.running || !state.runtime || state.runtime.installed !== false) return;
    if (action === 'runtime-install') {
      const yes = await window.brumel.requestAppConfirmation('安装 Microsoft WebView2', RUNTIME_INSTALL_TEXT, '安装 WebView2');
      if (!yes || state.busy || state.running) return;
    }
    state.busy = true;
    state.runtime = { ...state.runtime, phase: 'checking' };
    redraw();
    const stop = poller(async () => {
      const info = await invoke('live_player_check_installation', {});
      if (info && info.runtime) state.runtime = info.runtime;
      redraw();
    });
    try {
      await launch({ action });
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      stop();
      state.busy = false;
      await refreshLivePlayerStatus();
    }
  };

  const runtimeHelp = async (official) => {
    if (state.busy || state.running || !runtimeMissing() || phaseBusy(state.runtime)) return;
    state.busy = true;
    redraw();
    try {
      if (official) {
        await launch({ action: 'runtime-official', request: {} });
        toast(OFFICIAL_TOAST, 'info');
      } else {
        state.busy = false;
        const info = await refreshLivePlayerStatus();
        state.busy = true;
        if (!info) return;
        if (runtimeMissing()) toast('仍未检测到可用 WebView2，请完成安装后重新检测。', 'warning');
        else toast('已检测到可用 WebView2，可以打开组件。', 'success');
      }
    } catch (e) {
      toast('WebView2 操作失败：' + errorText(e), 'error');
    } finally {
      state.busy = false;
      redraw();
    }
  };

  // --- entry check
  const enterLivePlayerPage = async (isCurrent) => {
    const still = typeof isCurrent === 'function' ? isCurrent : () => true;
    if (!still()) return;
    if (state.entryRunning) {
      if (still !== state.entryPredicate) state.queuedPredicate = still;
      return;
    }
    if (state.busy) return;
    state.entryRunning = true;
    state.entryPredicate = still;
    try {
      const info = await refreshLivePlayerStatus();
      if (!info || !still() || state.busy) return;
      const update = info.update || state.update;
      if (update && (update.canInstall === true || ['checking', 'downloading', 'installing', 'verified'].includes(update.phase))) return;
      await checkUpdate(true);
      const found = state.update;
      if (!still() || !found || found.phase !== 'available' || !found.version) return;
      const version = String(found.version);
      if (state.prompted.has(version)) return;
      state.prompted.add(version);
      const yes = state.installed
        ? await window.brumel.requestAppConfirmation('发现组件新版本', `发现竹影鲸之争 ${version}，是否下载并校验？安装仍需你确认。`, '下载并校验')
        : await window.brumel.requestAppConfirmation('下载竹影鲸之争', `竹影鲸之争 ${version} 可下载，是否下载并校验？安装仍需你确认。`, '下载并校验');
      if (yes && still() && !state.busy && state.update && state.update.phase === 'available') await download();
    } finally {
      state.entryRunning = false;
      state.entryPredicate = null;
      const next = state.queuedPredicate;
      state.queuedPredicate = null;
      if (next && next()) enterLivePlayerPage(next);
    }
  };

  const wire = () => {
    el = {
      page: byId('page-live-player'), status: byId('live-player-status'),
      check: byId('live-player-update-check-btn'), download: byId('live-player-download-btn'),
      install: byId('live-player-update-install-btn'), uninstall: byId('live-player-uninstall-btn'),
      launchRow: byId('live-player-launch-actions'), embed: byId('live-player-embed'), standalone: byId('live-player-standalone'),
      close: byId('live-player-close'), runtimeDownload: byId('live-player-runtime-download'),
      runtimeInstall: byId('live-player-runtime-install'), runtimeOfficial: byId('live-player-runtime-official'),
      runtimeRecheck: byId('live-player-runtime-recheck'), runtimeStatus: byId('live-player-runtime-status'),
      runtimeHelp: byId('live-player-runtime-help'), slot: byId('live-player-host-slot'), boundary: byId('live-player-boundary'),
    };
    if (Object.values(el).some((node) => !node)) { el = null; return; }
    el.check.addEventListener('click', () => checkUpdate(false));
    el.download.addEventListener('click', download);
    el.install.addEventListener('click', install);
    el.uninstall.addEventListener('click', uninstall);
    el.embed.addEventListener('click', () => start(true));
    el.standalone.addEventListener('click', () => start(false));
    el.close.addEventListener('click', close);
    el.runtimeDownload.addEventListener('click', () => runtimeStep('runtime-download'));
    el.runtimeInstall.addEventListener('click', () => runtimeStep('runtime-install'));
    el.runtimeOfficial.addEventListener('click', () => runtimeHelp(true));
    el.runtimeRecheck.addEventListener('click', () => runtimeHelp(false));
    window.addEventListener('resize', scheduleSync);
    document.addEventListener('visibilitychange', scheduleSync);
    window.addEventListener('runtime-page-changed', scheduleSync);
    document.addEventListener('runtime-page-changed', scheduleSync);
    document.addEventListener('scroll', scheduleSync, true);
    // The page slides in when shown: place the window again where the slide ends.
    el.page.addEventListener('animationend', scheduleSync);
    if (typeof ResizeObserver === 'function') new ResizeObserver(scheduleSync).observe(el.slot);
    // Any dialog opening or closing covers or uncovers the slot.
    new MutationObserver(scheduleSync).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['open'] });
    const listen = window.listen;
    if (typeof listen === 'function') {
      Promise.resolve(listen('live-player-state', (event) => onState(event && event.payload)))
        .catch((e) => setStatus(errorText(e), 'error'));
    }
    if (window.runtimeUi) {
      window.runtimeUi.followLink({ lost: linkLost, regained: linkRegained });
      window.runtimeUi.followWork(['live_player_download', 'live_player_install', 'runtime-download', 'runtime-install'], {
        started: () => { if (!state.busy) refreshLivePlayerStatus(); },
        ended: () => { if (!state.busy && !followingOthers) refreshLivePlayerStatus(); },
      });
    }
  };

  // A check under way when the desktop is lost will not answer: its answer is dropped,
  // the component's state is said to be unknown, and a page on screen checks again once
  // the desktop answers (a page shown later checks on entry).
  const linkLost = (message) => {
    state.linkDown = true;
    state.refreshRevision += 1;
    writeStatus('组件状态未知：' + message, 'error');
    redraw();
  };
  const linkRegained = () => {
    state.linkDown = false;
    redraw();
    if (pageActive() && !state.busy) refreshLivePlayerStatus();
  };

  window.enterLivePlayerPage = (isCurrent) => (el ? enterLivePlayerPage(isCurrent) : Promise.resolve());
  window.refreshLivePlayerStatus = () => (el ? refreshLivePlayerStatus() : Promise.resolve(undefined));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire, { once: true });
  else wire();
})();

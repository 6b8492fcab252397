// The frame every page lives in: command and event wrappers, toasts, the shared
// confirmation and detail dialogs, navigation with its stored order, the window
// controls, the start-up recovery line and the resident status subscription.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;
  const inDesktop = Boolean(shell);
  const DESKTOP_ONLY = '系统能力仅可在 Brumel 桌面应用中使用';
  const NAV_ORDER_KEY = 'brumel.nav-order.v2';
  const DRAG_DISTANCE = 6;
  const DEFERRED_MODULES = [
    'game-core-isolation.js', 'game-planner.js', 'diagnostic-export.js', 'cpu-intelligence.js',
    'runtime-telemetry.js', 'memory-optimizer.js', 'diagnostic-history.js', 'presentmon-capability.js',
    'runtime-resource-baseline.js',
  ];

  const byId = (id) => document.getElementById(id);
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return String(error);
  };

  // 1. The root tells styles and scripts which face the page has.
  if (inDesktop) document.documentElement.setAttribute('data-desktop-shell', 'true');

  // 2. Wrappers.
  const invoke = inDesktop
    ? (command, args) => shell.invoke(command, args === undefined ? {} : args)
    : () => Promise.reject(new Error(DESKTOP_ONLY));
  const listen = inDesktop
    ? (event, handler) => shell.listen(event, handler)
    : () => Promise.resolve(() => {});

  const escapeHtml = (value) => String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');

  // The sidebar's one status line; its dot takes the tone ('error', 'progress', or the
  // ready green). A failure belongs to the page whose task failed: leaving that page
  // puts the line back to ready.
  const statusLine = { tone: '', page: '' };
  // While the page cannot reach the desktop (see the link below) the line says so and
  // nothing else.
  const link = { down: '' };
  const setStatus = (text, tone) => {
    if (!link.down) writeStatus(text, tone);
  };
  const writeStatus = (text, tone) => {
    const line = byId('system-status');
    if (line) line.textContent = text;
    statusLine.tone = tone === 'error' || tone === 'progress' ? tone : '';
    statusLine.page = state.activePage || '';
    const holder = line && line.closest('.system-state');
    if (holder) {
      if (statusLine.tone) holder.dataset.tone = statusLine.tone;
      else delete holder.dataset.tone;
    }
  };
  const clearFailedStatus = (page) => {
    if (statusLine.tone === 'error' && statusLine.page !== page) setStatus('就绪');
  };

  const TOAST_TYPES = new Set(['success', 'error', 'warning', 'info']);
  const showToast = (message, type) => {
    const kind = TOAST_TYPES.has(type) ? type : 'success';
    const toast = document.createElement('div');
    toast.className = 'toast toast-' + kind;
    toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    toast.textContent = message === undefined || message === null ? '' : String(message);
    // The notice lets every click through to what lies under it (the title-bar controls,
    // a page's top-right action); only its own close control takes one.
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'toast-close';
    close.setAttribute('aria-label', '关闭通知');
    close.addEventListener('click', () => toast.remove());
    toast.appendChild(close);
    // A popover sits in the top layer, so a toast shows above an open modal dialog
    // and its backdrop instead of behind them; placed inside that dialog it is not
    // made inert by it either.
    const layered = typeof toast.showPopover === 'function';
    if (layered) toast.popover = 'manual';
    const modals = layered ? document.querySelectorAll('dialog:modal') : [];
    (modals.length ? modals[modals.length - 1] : document.body).appendChild(toast);
    if (layered) toast.showPopover();
    setTimeout(() => toast.classList.add('show'), 10);
    setTimeout(() => {
      toast.classList.remove('show');
      setTimeout(() => toast.remove(), 300);
    }, 3000);
  };

  // --- deferred page modules: one chain, loaded once, never retried
  let deferredModules = null;
  let confirmReadyResolve = null;
  const confirmReady = new Promise((resolve) => { confirmReadyResolve = resolve; });
  window.addEventListener('app-confirm-ready', () => confirmReadyResolve(), { once: true });

  const loadScript = (name) => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/' + name;
    script.onload = () => resolve();
    script.onerror = () => {
      script.remove();
      reject(new Error('页面模块加载失败：' + name));
    };
    document.head.appendChild(script);
  });

  const ensureDeferredPageScripts = () => {
    if (!deferredModules) {
      deferredModules = (async () => {
        for (const name of DEFERRED_MODULES) {
          await loadScript(name);
          if (name === 'game-planner.js') window.dispatchEvent(new Event('app-confirm-ready'));
        }
      })();
      // A caller that does not wait must not turn a failed load into an unhandled rejection.
      deferredModules.catch(() => {});
    }
    return deferredModules;
  };

  // The dialog comes with a deferred module: wait for it (or for the chain to fail)
  // first, so that a page reached before the monitor page can still ask.
  const requestAppConfirmation = async (title, message, confirmLabel, options) => {
    await Promise.race([confirmReady, ensureDeferredPageScripts().catch(() => {})]);
    if (typeof window.showAppConfirm !== 'function') {
      showToast('确认组件未就绪，请重新打开页面', 'error');
      return false;
    }
    return (await window.showAppConfirm(title, message, confirmLabel, options)) === true;
  };

  window.invoke = invoke;
  window.listen = listen;
  window.showToast = showToast;
  window.requestAppConfirmation = requestAppConfirmation;
  window.escapeHtml = escapeHtml;
  window.setStatus = setStatus;
  window.ensureDeferredPageScripts = ensureDeferredPageScripts;
  window.brumel = Object.freeze({ invoke, showToast, requestAppConfirmation });

  // Builders for the dialogs that page scripts make at load, and a failure's text as the
  // user reads it (the bridge's leading "Error: " dropped).
  const element = (tag, props, children) => {
    const node = Object.assign(document.createElement(tag), props || {});
    if (children) node.append(...children);
    return node;
  };
  const closeButton = (id, label, className) => {
    const button = element('button', { type: 'button', id, className, title: '关闭' });
    button.setAttribute('aria-label', label);
    // Closing a dialog never asks the desktop: it stays offered without one.
    button.dataset.linkLocal = '';
    const icon = element('span', { className: 'approved-icon' });
    icon.dataset.approvedIcon = 'x';
    button.append(icon);
    return button;
  };
  const failureText = (error) => {
    const text = errorText(error);
    return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
  };
  window.brumelUi = Object.freeze({ element, closeButton, failureText });

  // --- detail dialog
  const detailModal = byId('diagnostic-detail-modal');
  const clearDetails = () => {
    const body = byId('diagnostic-detail-content');
    const tabs = byId('baseline-detail-tabs');
    if (body) body.replaceChildren();
    if (tabs) tabs.replaceChildren();
    if (detailModal) for (const b of detailModal.querySelectorAll('[data-diagnostic-verification]')) b.remove();
  };
  const closeDetails = () => {
    clearDetails();
    if (detailModal && detailModal.open) detailModal.close();
  };
  const openDiagnosticDetails = (content, title) => {
    if (!detailModal) return;
    if (title) byId('diagnostic-detail-title').textContent = title;
    clearDetails();
    const body = byId('diagnostic-detail-content');
    if (content) {
      body.innerHTML = content;
      if (window.hydrateApprovedIcons) window.hydrateApprovedIcons(body);
    } else {
      const empty = document.createElement('p');
      empty.className = 'muted';
      empty.textContent = '当前没有可查看的详细信息。';
      body.appendChild(empty);
    }
    if (!detailModal.open) detailModal.showModal();
  };
  window.openDiagnosticDetails = openDiagnosticDetails;
  if (detailModal) {
    // The close event is a task of its own: a dialog opened again before it runs keeps
    // what it now shows.
    detailModal.addEventListener('close', () => {
      if (!detailModal.open) clearDetails();
    });
    for (const button of document.querySelectorAll('[data-diagnostic-close]')) {
      button.addEventListener('click', closeDetails);
    }
  }

  // 3. Icons; 4. dialog close buttons.
  if (window.hydrateApprovedIcons) window.hydrateApprovedIcons();
  for (const button of document.querySelectorAll('[data-dialog-close]')) {
    button.addEventListener('click', () => {
      const dialog = byId(button.getAttribute('data-dialog-close'));
      if (dialog && dialog.open) dialog.close();
    });
  }

  // --- navigation
  const navList = document.querySelector('.nav-items');
  const navButtons = () => Array.from(navList ? navList.querySelectorAll('.nav-btn') : []);

  const storedOrder = () => {
    try {
      const parsed = JSON.parse(localStorage.getItem(NAV_ORDER_KEY));
      return Array.isArray(parsed) ? parsed.filter((name) => typeof name === 'string') : [];
    } catch (_) {
      return [];
    }
  };

  const applyStoredOrder = () => {
    if (!navList) return;
    const order = storedOrder();
    const rank = (button) => {
      const index = order.indexOf(button.dataset.page);
      return index < 0 ? 999 : index;
    };
    // Array.prototype.sort is stable: equal ranks keep their markup order.
    const sorted = navButtons().sort((a, b) => rank(a) - rank(b));
    for (const button of sorted) navList.appendChild(button);
  };

  const storeOrder = () => {
    try {
      localStorage.setItem(NAV_ORDER_KEY, JSON.stringify(navButtons().map((b) => b.dataset.page)));
    } catch (_) {}
  };

  let suppressClick = false;

  const makeDraggable = (button) => {
    let press = null;

    const finish = (commit) => {
      if (!press) return;
      const { dragging, placeholder } = press;
      press = null;
      if (!dragging) return;
      if (commit) navList.insertBefore(button, placeholder);
      if (placeholder) placeholder.remove();
      button.style.display = '';
      button.classList.remove('is-dragging');
      if (commit) {
        storeOrder();
        suppressClick = true;
      }
    };

    button.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      suppressClick = false;
      press = { x: e.clientX, y: e.clientY, dragging: false, placeholder: null };
      try { button.setPointerCapture(e.pointerId); } catch (_) {}
    });
    button.addEventListener('pointermove', (e) => {
      if (!press) return;
      if (!press.dragging) {
        if (Math.hypot(e.clientX - press.x, e.clientY - press.y) < DRAG_DISTANCE) return;
        press.dragging = true;
        button.classList.add('is-dragging');
        const placeholder = document.createElement('div');
        placeholder.className = 'nav-drag-placeholder';
        placeholder.style.height = button.getBoundingClientRect().height + 'px';
        navList.insertBefore(placeholder, button);
        press.placeholder = placeholder;
        button.style.display = 'none';
      }
      e.preventDefault();
      const under = document.elementFromPoint(e.clientX, e.clientY);
      const target = under && under.closest ? under.closest('.nav-btn') : null;
      if (!target || target === button || !navList.contains(target)) return;
      const rect = target.getBoundingClientRect();
      if (e.clientY < rect.top + rect.height / 2) navList.insertBefore(press.placeholder, target);
      else navList.insertBefore(press.placeholder, target.nextSibling);
    });
    button.addEventListener('pointerup', () => finish(true));
    button.addEventListener('pointercancel', () => finish(false));
  };

  // A press that became a drag is not a click.
  if (navList) {
    navList.addEventListener('click', (e) => {
      if (!suppressClick) return;
      suppressClick = false;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }

  const state = {
    activePage: null,
    pendingPage: null,
    navigationRevision: 0,
    initialNavigationReady: false,
    residentStatusInitialized: false,
    lastResidentStatus: null,
  };

  const account = () => window.accountAccess || null;
  const accountReady = () => {
    const access = account();
    if (!access) return true;
    return typeof access.isReady === 'function' ? access.isReady() === true : access.isReady === true;
  };

  const sectionOf = (page) => byId('page-' + page);

  // The content pane scrolls for every page: each page opens where the user left it,
  // or at its top the first time, never at another page's offset.
  const scrollOffsets = new Map();
  const showInSidebar = (page) => {
    const pane = byId('content');
    const leaving = pane && pane.querySelector(':scope > section.page.active');
    if (leaving) scrollOffsets.set(leaving.id, pane.scrollTop);
    for (const button of navButtons()) {
      const on = button.dataset.page === page;
      button.classList.toggle('active', on);
      if (on) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    for (const section of document.querySelectorAll('#content > section.page')) {
      section.classList.toggle('active', section.id === 'page-' + page);
    }
    if (pane) pane.scrollTop = scrollOffsets.get('page-' + page) || 0;
  };

  const call = (name, ...args) => (typeof window[name] === 'function' ? window[name](...args) : undefined);

  // --- baseline page: first readings, timer scan, copy, interrupt screening, saving
  const BASELINE_KEY = 'brumel_baseline';
  const baselineView = () => window.baselineView || null;
  const baseline = {
    data: {},
    done: { sleep: false, dpc: false },
    lastDpcReport: null,
    lastDpcContext: null,
    timerScan: null,
    initializedGeneration: null,
    initialization: null,
    // Counts the losses of the desktop: a reading asked for before one is dropped.
    linkEpoch: 0,
  };

  const baselineNotice = (text) => {
    const view = baselineView();
    if (view) return view.notice(text, 'error');
    return setStatus(text);
  };

  const sessionGeneration = () => {
    const access = account();
    const generation = access && typeof access.getSessionGeneration === 'function' ? access.getSessionGeneration() : 0;
    return Number.isSafeInteger(generation) ? generation : 0;
  };

  const finiteNumber = (value) => typeof value === 'number' && Number.isFinite(value);

  // The stored record is written once both readings exist in this login session,
  // and again after every later screening.
  const tryAutoSaveBaseline = () => {
    if (!baseline.done.sleep || !baseline.done.dpc) return;
    const view = baselineView();
    try {
      localStorage.setItem(BASELINE_KEY, JSON.stringify({ ...baseline.data, saved_at: Date.now() }));
      if (view) view.savedHint();
    } catch (e) {
      if (view) view.notice('采集完成，但本地基线保存失败：' + errorText(e), 'error');
    }
  };

  const timerRequest = (action, extra) => invoke('timer_precision', { request: { action, ...extra } });

  // Each answer is used only while the login session it was asked for lasts; true
  // when both the current precision and the Sleep(1) baseline were read.
  const readBaseline = async (generation, epoch) => {
    const view = baselineView();
    if (!view) return false;
    if (link.down) {
      view.linkLost(link.down);
      return false;
    }
    const current = () => sessionGeneration() === generation && baseline.linkEpoch === epoch;
    let precision = false;
    try {
      const answer = await timerRequest('config');
      if (!current()) return false;
      view.config(answer);
      setStatus('就绪');
      precision = true;
    } catch (_) {
      if (!current()) return false;
      try {
        const snapshot = await timerRequest('snapshot');
        if (!current()) return false;
        view.metric('timer-current', snapshot && snapshot.current_ms, 3);
        setStatus('就绪');
        precision = Boolean(snapshot) && finiteNumber(snapshot.current_ms);
      } catch (e) {
        if (!current()) return false;
        view.currentFailed(e);
      }
    }
    try {
      const answer = await timerRequest('sleep_baseline');
      if (!current()) return false;
      const sample = answer && typeof answer === 'object' ? answer : {};
      view.sleep(sample);
      // A missing median is no reading: it is never stored as a baseline of zero.
      if (!finiteNumber(sample.median_delta_ms)) return false;
      baseline.data.sleep_baseline = sample.median_delta_ms;
      baseline.done.sleep = true;
      tryAutoSaveBaseline();
    } catch (e) {
      if (!current()) return false;
      view.sleepFailed(e);
      return false;
    }
    return precision;
  };

  const initBaseline = async () => {
    const generation = sessionGeneration();
    if (baseline.initializedGeneration === generation || baseline.initialization) return;
    baseline.initializedGeneration = generation;
    baseline.done = { sleep: false, dpc: false };
    baseline.data = {};
    const reading = readBaseline(generation, baseline.linkEpoch);
    baseline.initialization = reading;
    const read = await reading.catch((e) => {
      console.warn('基准读取失败', e);
      return false;
    });
    // Given up when the desktop was lost: the reading after it owns the page.
    if (baseline.initialization !== reading) return;
    baseline.initialization = null;
    if (!read && baseline.initializedGeneration === generation) baseline.initializedGeneration = null;
    if (sessionGeneration() !== generation) await startBaselineAfterAccountReady();
  };

  const startBaselineAfterAccountReady = async () => {
    if (state.activePage !== 'baseline') return;
    if (inDesktop && !accountReady()) {
      try {
        await account().whenReady();
      } catch (_) {}
    }
    await initBaseline();
  };

  // A long task the back end keeps the end of (its status command answers `running`
  // and the last outcome): one look, and while it runs `follow()` shows it (null: the
  // page cannot follow it now) and the page looks again every FOLLOW_MS until it has
  // ended, then the end `follow()` gave runs. Answers the last status read, or null
  // when the run was not followed.
  const FOLLOW_MS = 1000;
  const followWhileRunning = async (command, follow) => {
    let status = await invoke(command);
    if (!status || status.running !== true) return status;
    const ended = follow();
    if (!ended) return null;
    try {
      while (status && status.running === true) {
        await new Promise((resolve) => setTimeout(resolve, FOLLOW_MS));
        status = await invoke(command);
      }
    } finally {
      ended();
    }
    return status;
  };

  // The scan's result as this page shows it, from its own scan or one the back end kept.
  const showTimerScan = (view, result) => {
    const scan = result && typeof result === 'object' ? result : {};
    baseline.timerScan = scan;
    view.scanned(scan);
    if (finiteNumber(scan.best_ms)) baseline.data.timer_optimal = scan.best_ms;
    const points = Array.isArray(scan.points) ? scan.points.length : 0;
    const notes = [(finiteNumber(scan.scan_passes) && scan.scan_passes > 0 ? scan.scan_passes : 3) + ' 轮', '候选 ' + points + ' 个'];
    if (scan.stable_across_blocks === false) notes.push('分块仍有波动，建议空闲时重测');
    if (scan.external_pressure === true) notes.push('检测到外部计时器请求');
    const tied = scan.tied_range;
    const platform = Array.isArray(tied) && tied.length === 2 && finiteNumber(tied[0]) && finiteNumber(tied[1])
      ? ' · 平台 ' + tied[0].toFixed(3) + '–' + tied[1].toFixed(3) + ' ms' : '';
    setStatus('扫描完成：' + notes.join(' · ') + platform);
  };

  // The card while a scan runs: the progress strip (its time counted from `started`,
  // when this page knows it), the button and the status line. Returns its end.
  const showTimerScanning = (view, started) => {
    const strip = byId('timer-scan-progress');
    const detail = byId('timer-scan-progress-detail');
    const tick = () => {
      if (detail) detail.textContent = '隔离扫描进行中 · ' + (started === null ? ''
        : '已耗时 ' + Math.floor((Date.now() - started) / 1000) + ' 秒 · ') + '等待探针完成并恢复原请求';
    };
    if (strip) strip.hidden = false;
    tick();
    const ticker = started === null ? 0 : setInterval(tick, 1000);
    view.button('btn-timer-scan', '扫描中…', 'scan-line');
    setStatus('扫描进行中：隔离探针不会显示终端窗口', 'progress');
    return () => {
      clearInterval(ticker);
      if (strip) strip.hidden = true;
      view.end('timer');
      view.button('btn-timer-scan', '扫描本机稳定值', 'scan-line');
    };
  };

  // A page opened or reloaded while a scan runs (an earlier page asked for it) follows
  // it to its end; otherwise it shows the last scan the back end kept, when this page
  // has none of its own yet. After a refused start only a running scan is followed:
  // any other refusal stays the page's last word.
  const followTimerScan = async (afterRefusal = false) => {
    const view = baselineView();
    if (!inDesktop || !view || baseline.followingTimer) return;
    baseline.followingTimer = true;
    let followed = false;
    try {
      const status = await followWhileRunning('timer_scan_status', () => {
        if (!view.begin('timer')) return null;
        followed = true;
        // When it began is not known here: the strip shows no time.
        return showTimerScanning(view, null);
      });
      if (!status || typeof status !== 'object' || (!followed && (afterRefusal || baseline.timerScan))) return;
      if (status.last_report && typeof status.last_report === 'object') {
        showTimerScan(view, status.last_report);
      } else if (followed && status.last_error) {
        view.end('timer', '计时器扫描失败：' + status.last_error);
        setStatus('计时器扫描失败', 'error');
      }
    } catch (e) {
      if (followed) {
        view.end('timer', '计时器扫描状态读取失败：' + errorText(e));
        setStatus('计时器扫描状态读取失败', 'error');
      }
    } finally {
      baseline.followingTimer = false;
    }
  };

  const runTimerScan = async () => {
    const view = baselineView();
    if (!view || !view.begin('timer')) return;
    const ended = showTimerScanning(view, Date.now());
    let refused = false;
    try {
      showTimerScan(view, await timerRequest('scan', { samples: 200 }));
    } catch (e) {
      refused = true;
      view.end('timer', '计时器扫描失败：' + errorText(e));
      setStatus('计时器扫描失败', 'error');
    } finally {
      ended();
    }
    // Refused because another scan runs: its end replaces the refusal.
    if (refused) await followTimerScan(true);
  };

  const copyTimerOptimal = async () => {
    const view = baselineView();
    const button = byId('btn-copy-timer-optimal');
    const value = button && button.dataset.value;
    if (!view || !view.beginCopy(value)) return;
    try {
      const clipboard = navigator.clipboard;
      if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('当前环境无法访问系统剪贴板');
      await clipboard.writeText(value);
      view.endCopy(value);
    } catch (e) {
      view.endCopy(value, e || '');
    }
  };

  const runningGames = () => {
    const games = call('getCurrentRunningGames');
    return Array.isArray(games) ? games.filter((g) => g && typeof g === 'object') : [];
  };

  const NO_GAME = { gameId: '', game: '', pid: 0 };
  const openingContext = (games) => {
    if (games.length === 1) {
      const [g] = games;
      return { mode: 'game', gameId: g.id === undefined || g.id === null ? '' : String(g.id),
        game: g.name || g.process_name || '', pid: g.pid };
    }
    return { mode: games.length > 1 ? 'ambiguous' : 'idle', ...NO_GAME };
  };
  // A screening counts for a game only if that same process ran from start to end.
  const closingContext = (context, games) => {
    if (context.mode !== 'game') return context;
    const same = games.length === 1 && String(games[0].id) === context.gameId && games[0].pid === context.pid;
    return same ? context : { mode: 'session_changed', ...NO_GAME };
  };

  // The screening's outcome as this page shows it; `context` says whether a game
  // ran throughout, and `record` whether it enters the multi-round records.
  const showDpcReport = (view, report, context, record) => {
    baseline.lastDpcReport = report;
    baseline.data.dpc = report;
    if (record) call('recordDpcScreening', report, context);
    view.dpc(report, context);
    baseline.lastDpcContext = context;
    baseline.done.dpc = true;
    tryAutoSaveBaseline();
  };

  // A page opened or reloaded while a screening runs (its own earlier page asked for
  // it) follows it to the end; otherwise it shows the last screening the back end
  // kept, when this page has none of its own yet.
  const followDpcScreening = async () => {
    const view = baselineView();
    if (!inDesktop || !view || baseline.followingDpc) return;
    baseline.followingDpc = true;
    let followed = false;
    try {
      const status = await followWhileRunning('dpc_isr_status', () => {
        if (!view.begin('dpc')) return null;
        followed = true;
        view.button('btn-dpc-scan', '采集中…', 'play');
        setStatus('DPC/ISR 采集进行中…', 'progress');
        return () => {
          view.end('dpc');
          view.button('btn-dpc-scan', '开始系统中断筛查', 'play');
        };
      });
      if (!status || typeof status !== 'object' || (!followed && baseline.lastDpcReport)) return;
      if (status.last_report && typeof status.last_report === 'object') {
        // Who ran while it measured is unknown here: it counts for no game.
        showDpcReport(view, status.last_report, { mode: 'session_changed', ...NO_GAME }, followed);
        setStatus('DPC/ISR 采集完成');
      } else if (followed && status.last_error) {
        view.dpcFailed(status.last_error);
        view.end('dpc', 'DPC/ISR 采集失败：' + status.last_error);
        setStatus('DPC/ISR 采集失败', 'error');
      }
    } catch (e) {
      if (followed) {
        view.end('dpc', 'DPC/ISR 采集状态读取失败：' + errorText(e));
        setStatus('DPC/ISR 采集状态读取失败', 'error');
      }
    } finally {
      baseline.followingDpc = false;
    }
  };

  const runDpcScreening = async () => {
    const view = baselineView();
    if (!view || !view.begin('dpc')) return;
    view.button('btn-dpc-scan', '采集中…', 'play');
    setStatus('采集 DPC/ISR 数据（约 10 秒）…', 'progress');
    let refused = false;
    try {
      await ensureDeferredPageScripts();
      const opening = openingContext(runningGames());
      const report = await invoke('measure_dpc_isr', { durationS: 10 });
      showDpcReport(view, report, closingContext(opening, runningGames()), true);
      setStatus('DPC/ISR 采集完成');
    } catch (e) {
      refused = true;
      view.dpcFailed(e);
      view.end('dpc', 'DPC/ISR 采集失败：' + errorText(e));
      setStatus('DPC/ISR 采集失败', 'error');
    } finally {
      view.end('dpc');
      view.button('btn-dpc-scan', '开始系统中断筛查', 'play');
    }
    // Refused because another screening runs: its end replaces the refusal.
    if (refused) await followDpcScreening();
  };

  const wireBaseline = () => {
    const on = (id, handler) => {
      const element = byId(id);
      if (element) element.addEventListener('click', handler);
    };
    on('btn-timer-scan', runTimerScan);
    on('btn-copy-timer-optimal', copyTimerOptimal);
    on('btn-timer-details', () => { const view = baselineView(); if (view) view.timerDetails(); });
    on('btn-dpc-scan', runDpcScreening);
    on('btn-dpc-details', () => {
      const view = baselineView();
      if (view) view.dpcDetails(baseline.lastDpcReport, baseline.lastDpcContext);
    });
    const again = () => { startBaselineAfterAccountReady().catch((e) => console.warn('基准读取失败', e)); };
    window.addEventListener('account-startup-ready', again);
    window.addEventListener('account-status-changed', again);
    // A reading under way when the desktop is lost will not come: the page says so and
    // reads again once the desktop answers (at once when it is on screen).
    if (!window.runtimeUi) return;
    // A scan or screening another tab started is followed here as well.
    window.runtimeUi.followWork(['scan'], { started: () => followTimerScan() });
    window.runtimeUi.followWork(['measure_dpc_isr'], { started: () => followDpcScreening() });
    window.runtimeUi.followLink({
      lost: (message) => {
        baseline.linkEpoch += 1;
        baseline.initialization = null;
        baseline.initializedGeneration = null;
        const view = baselineView();
        if (view) view.linkLost(message);
      },
      regained: () => {
        const view = baselineView();
        if (view) view.linkRegained();
        again();
      },
    });
  };

  window.refreshTimerSummary = (config) => {
    const view = baselineView();
    if (config && view) view.config(config);
  };
  window.startBaselineAfterAccountReady = startBaselineAfterAccountReady;

  const entryActions = {
    monitor: async () => {
      try {
        await ensureDeferredPageScripts();
      } catch (e) {
        return setStatus(errorText(e));
      }
      call('loadGameLibrary');
      call('loadCpuPlanner');
      call('loadBackgroundProcesses');
      if (state.lastResidentStatus) call('renderRuntimeSession', state.lastResidentStatus);
    },
    optimize: async () => call('enterOptimizationPage'),
    baseline: async () => {
      try {
        await ensureDeferredPageScripts();
      } catch (e) {
        return baselineNotice(errorText(e));
      }
      call('refreshBaselineGames');
      followDpcScreening();
      followTimerScan();
      await startBaselineAfterAccountReady();
    },
    review: async () => {
      try {
        await ensureDeferredPageScripts();
      } catch (e) {
        setStatus(errorText(e));
      }
    },
    'live-player': async (revision) => {
      try {
        await ensureDeferredPageScripts();
      } catch (e) {
        return setStatus(errorText(e));
      }
      if (revision !== state.navigationRevision) return;
      call('enterLivePlayerPage', () => revision === state.navigationRevision && state.activePage === 'live-player');
    },
    'power-plan': async () => call('loadPowerPlan'),
  };

  const loadPage = async (requested) => {
    let page = requested === 'tuning' ? 'monitor' : String(requested);
    const section = sectionOf(page);
    if (!section || section.hidden) page = 'monitor';
    const revision = ++state.navigationRevision;
    state.pendingPage = page;
    if (inDesktop && !accountReady()) {
      try {
        await account().whenReady();
      } catch (_) {}
      if (revision !== state.navigationRevision) return;
    }
    if (page === 'optimize' && state.activePage === 'optimize') return;
    if (state.activePage === 'optimize') call('leaveOptimizationPage');
    state.activePage = page;
    state.pendingPage = null;
    clearFailedStatus(page);
    showInSidebar(page);
    const action = entryActions[page];
    if (action) action(revision).catch((e) => console.error(e));
    window.dispatchEvent(new CustomEvent('runtime-page-changed', { detail: { page } }));
  };
  window.loadPage = loadPage;

  const initializeInitialPage = () => {
    if (state.initialNavigationReady || !account() || !accountReady()) return;
    const marked = navButtons().find((b) => b.classList.contains('active'));
    const page = state.pendingPage || (marked && marked.dataset.page) || 'monitor';
    state.initialNavigationReady = true;
    loadPage(page);
  };

  // --- window controls
  const windowButtons = {
    minimize: byId('window-minimize'),
    maximize: byId('window-maximize'),
    close: byId('window-close'),
  };
  const currentWindow = () => {
    if (!shell) return null;
    if (typeof shell.getCurrentWindow === 'function') return shell.getCurrentWindow();
    return shell.currentWindow || null;
  };

  const setMaximizeLabel = (maximized) => {
    const button = windowButtons.maximize;
    if (!button) return;
    const label = maximized ? '还原窗口' : inDesktop ? '最大化' : '全屏';
    button.setAttribute('aria-label', label);
    button.setAttribute('data-tip', label);
    button.setAttribute('aria-pressed', maximized ? 'true' : 'false');
  };

  const syncWindowState = async () => {
    try {
      if (inDesktop) {
        const win = currentWindow();
        if (!win || typeof win.isMaximized !== 'function') throw new Error('原生窗口接口未就绪');
        setMaximizeLabel((await win.isMaximized()) === true);
      } else {
        setMaximizeLabel(Boolean(document.fullscreenElement));
      }
    } catch (e) {
      console.warn('窗口状态读取失败', e);
    }
  };

  const runWindowOperation = async (button, operation) => {
    button.disabled = true;
    try {
      if (inDesktop) {
        const win = currentWindow();
        if (!win || typeof win[operation] !== 'function') throw new Error('原生窗口接口未就绪');
        await win[operation]();
      } else if (document.fullscreenElement) {
        await document.exitFullscreen();
      } else {
        await document.documentElement.requestFullscreen();
      }
    } catch (e) {
      button.disabled = false;
      showToast('窗口操作失败：' + errorText(e), 'error');
      return;
    }
    button.disabled = false;
    await syncWindowState();
  };

  const wireWindowControls = () => {
    const { minimize, maximize, close } = windowButtons;
    if (inDesktop) {
      if (minimize) minimize.addEventListener('click', () => runWindowOperation(minimize, 'minimize'));
      if (close) close.addEventListener('click', () => runWindowOperation(close, 'close'));
    } else {
      for (const button of [minimize, close]) {
        if (!button) continue;
        button.disabled = true;
        button.title = '仅桌面应用支持此窗口操作';
      }
    }
    if (maximize) maximize.addEventListener('click', () => runWindowOperation(maximize, 'toggleMaximize'));
    window.addEventListener('resize', syncWindowState);
    document.addEventListener('fullscreenchange', syncWindowState);

    // The bar outside its buttons moves the window; a double click maximises.
    const topbar = byId('app-topbar');
    if (topbar && inDesktop) {
      topbar.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || e.target.closest('button') || e.detail > 1) return;
        const win = currentWindow();
        if (win && typeof win.startDragging === 'function') win.startDragging().catch(() => {});
      });
      topbar.addEventListener('dblclick', (e) => {
        if (e.target.closest('button')) return;
        if (windowButtons.maximize) runWindowOperation(windowButtons.maximize, 'toggleMaximize');
      });
    }
    syncWindowState();
  };

  // --- start-up recovery and resident status
  const pollStartupRecovery = () => {
    invoke('startup_recovery_status').then((status) => {
      if (status === 0) {
        setStatus('启动恢复中…');
        setTimeout(pollStartupRecovery, 250);
      } else if (status === 2) {
        setStatus('启动恢复异常 — 硬件写入已安全关闭', 'error');
      } else {
        setStatus('就绪');
      }
    }, () => {});
  };

  const applyResidentStatus = (status) => {
    state.lastResidentStatus = status;
    call('applyResidentStatus', status);
  };

  const residentUnavailable = () => {
    const line = byId('resident-status');
    if (!line) return;
    line.textContent = '不可用';
    line.setAttribute('data-tone', 'error');
  };

  // A quit kept until an installer's run ends: every page says so until the quit is
  // carried out, one opened or reloaded meanwhile too (it asks at load). The notice
  // stays: it goes with the page when Kova ends.
  const showQuitNotice = (text) => {
    if (typeof text !== 'string' || !text) return;
    let notice = document.getElementById('quit-notice');
    if (!notice) {
      notice = document.createElement('div');
      notice.id = 'quit-notice';
      notice.className = 'toast toast-info show';
      notice.setAttribute('role', 'status');
      // Below the passing notices, which take the top corner.
      notice.style.inset = 'auto 20px 20px auto';
      document.body.appendChild(notice);
    }
    notice.textContent = text;
  };
  const followQuitNotice = async () => {
    await listen('quit-pending', (event) => showQuitNotice(event.payload));
    try {
      showQuitNotice(await invoke('quit_pending_status'));
    } catch (_) {
      // A desktop that cannot say still sends the event.
    }
  };

  const initResidentStatus = async () => {
    if (state.residentStatusInitialized) return;
    try {
      if (!inDesktop) throw new Error(DESKTOP_ONLY);
      await listen('resident-status', (event) => applyResidentStatus(event.payload));
      await listen('background-restore-error', (event) => {
        const payload = event.payload;
        const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
        showToast('退出前恢复失败，工具已保持运行：' + text, 'error');
      });
      await followQuitNotice();
      applyResidentStatus(await invoke('resident_status'));
      state.residentStatusInitialized = true;
    } catch (_) {
      residentUnavailable();
    }
  };

  // The page's link to the desktop, as the bridge tells it: a page the desktop refuses
  // (opened without its token) or a desktop that ended or does not answer is one state
  // for the whole page, in the sidebar and above every page. When the desktop answers
  // again the page reads again what it read at start.
  const showLink = (detail) => {
    const state = detail && detail.state;
    const down = state === 'no-access' || state === 'unreachable' ? String(detail.message || '') : '';
    const was = link.down;
    link.down = down;
    const banner = byId('kova-link-state');
    if (banner) {
      banner.textContent = down;
      banner.hidden = !down;
    }
    if (down) {
      writeStatus(down, 'error');
      residentUnavailable();
      return;
    }
    if (!was) return;
    writeStatus('就绪');
    pollStartupRecovery();
    invoke('resident_status').then(applyResidentStatus, () => {});
  };
  if (inDesktop) {
    window.addEventListener('kova:link', (e) => showLink(e.detail));
    if (typeof shell.link === 'function') showLink(shell.link());
  }

  // The event stream lost events it could no longer replay: read again what the
  // page read at start, so nothing shown is older than what it missed.
  window.addEventListener('kova:events-resync', () => {
    pollStartupRecovery();
    if (inDesktop) invoke('resident_status').then(applyResidentStatus, () => {});
  });

  // A fixed sample for previewing the monitor page in a plain browser.
  const previewStatus = () => {
    const now = Date.now();
    return {
      monitoring: true,
      scan_interval_ms: 2000,
      last_scan_unix_ms: now,
      running_games: [{ id: 'preview-game', name: '预览游戏', process_name: 'preview-game.exe', started_unix_ms: now - 1638000 }],
      background: {
        game_active: true,
        auto_manage_enabled: true,
        applied_instances: 3,
        active_instances: 3,
        history_tuning_events: 127,
        auto_candidate_instances: 2,
        auto_applied_instances: 2,
        auto_rejected_instances: 0,
        errors: [],
      },
      governor_shadow: {
        phase: 'observing',
        game_active: true,
        samples_collected: 18,
        candidate_instances: 26,
        active_candidates: 7,
        suggested_tuning_instances: 2,
        auto_hot_frames_required: 5,
        auto_max_hot_frames: 0,
        protected_instances: 15,
        unreadable_instances: 1,
        frames_buffered: 3,
        frames_persisted: 15,
        last_flush_unix_ms: now - 6000,
        capture_file: 'governor-shadow-preview.jsonl',
        persist_error: null,
        leaders: [{ process_name: 'SearchIndexer.exe', pid: 4812, cpu_milli_cores: 82, io_kib_per_second: 320 }],
        auto_candidates: [],
      },
    };
  };
  const sessionPreview = !inDesktop && new URLSearchParams(location.search).has('session-preview');

  // 5. Stored order, drag, window controls.
  applyStoredOrder();
  for (const button of navButtons()) makeDraggable(button);
  wireWindowControls();
  wireBaseline();

  // 6. No browser context menu anywhere.
  document.addEventListener('contextmenu', (e) => e.preventDefault(), true);

  // 7. Navigation buttons and the first navigation.
  for (const button of navButtons()) button.addEventListener('click', () => loadPage(button.dataset.page));
  window.addEventListener('account-startup-ready', initializeInitialPage, { once: true });

  // 8. 9.
  setTimeout(pollStartupRecovery, 0);
  if (sessionPreview) {
    const hand = () => applyResidentStatus(previewStatus());
    if (document.readyState === 'complete') hand();
    else window.addEventListener('load', hand, { once: true });
  } else {
    initResidentStatus();
  }
})();

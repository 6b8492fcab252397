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

  const setStatus = (text) => {
    const line = byId('system-status');
    if (line) line.textContent = text;
  };

  const TOAST_TYPES = new Set(['success', 'error', 'warning', 'info']);
  const showToast = (message, type) => {
    const kind = TOAST_TYPES.has(type) ? type : 'success';
    const toast = document.createElement('div');
    toast.className = 'toast toast-' + kind;
    toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    toast.textContent = message === undefined || message === null ? '' : String(message);
    document.body.appendChild(toast);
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
    detailModal.addEventListener('close', clearDetails);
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

  const showInSidebar = (page) => {
    for (const button of navButtons()) {
      const on = button.dataset.page === page;
      button.classList.toggle('active', on);
      if (on) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    for (const section of document.querySelectorAll('#content > section.page')) {
      section.classList.toggle('active', section.id === 'page-' + page);
    }
  };

  const baselineNotice = (text) => {
    const notice = byId('baseline-notice');
    if (!notice) return setStatus(text);
    notice.hidden = false;
    notice.setAttribute('data-tone', 'error');
    notice.textContent = text;
  };

  const call = (name, ...args) => (typeof window[name] === 'function' ? window[name](...args) : undefined);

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
      call('enterBaselinePage');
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
        setStatus('启动恢复异常 — 硬件写入已安全关闭');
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
      applyResidentStatus(await invoke('resident_status'));
      state.residentStatusInitialized = true;
    } catch (_) {
      residentUnavailable();
    }
  };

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

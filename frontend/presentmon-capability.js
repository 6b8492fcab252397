// The frame-capture controller of two pages. On the review page: which PresentMon
// parts this machine has, the official component's download and install (polled while
// one of the two pages is on screen), and the capture-chain self-test with its clean-up
// latch. On the baseline page: the game-performance run with its ticker, its four-tab
// details and the JSON export through the shell's save dialog. Texts and tones go
// through window.reviewView and window.baselineView; nothing here is stored.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;
  const byId = (id) => document.getElementById(id);
  const REVIEW_CONTROLS = ['btn-presentmon-capability', 'presentmon-capability-result', 'btn-presentmon-download',
    'btn-presentmon-cancel', 'btn-presentmon-install', 'presentmon-installer-message', 'presentmon-progress-bar'];
  const BASELINE_CONTROLS = ['presentmon-sample-game', 'presentmon-sample-duration', 'btn-presentmon-diagnostic',
    'presentmon-diagnostic-result', 'presentmon-diagnostic-section', 'presentmon-diagnostic-export',
    'presentmon-diagnostic-export-path', 'btn-presentmon-details', 'btn-export-presentmon-diagnostic'];
  if (!shell || !window.reviewView || REVIEW_CONTROLS.some((id) => !byId(id))) return;
  const hasBaseline = BASELINE_CONTROLS.every((id) => byId(id));

  const BUSY_PHASES = new Set(['starting_download', 'downloading', 'verifying_package', 'installing']);
  const INDETERMINATE_PHASES = new Set(['verifying_package', 'installing']);
  const PHASE_LABELS = {
    idle: '待下载', starting_download: '准备下载', downloading: '下载中', verifying_package: '校验中',
    downloaded: '待安装', installing: '安装中', installed: '安装完成', error: '操作失败', cancelled: '已取消',
  };
  const DURATIONS = [5, 10, 15, 30];
  const POLL_MS = 500;
  const TICK_MS = 1000;
  // A run another page started is looked at again this often until it has ended.
  const FOLLOW_MS = 1000;
  const CLEANUP_BLOCKED = '测试进程清理失败，采集已阻断。';
  const NO_GAMES = '等待运行中的已保存游戏';

  const invoke = (command, args) => shell.invoke(command, args === undefined ? {} : args);
  const review = () => window.reviewView;
  const baseline = () => window.baselineView || null;
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return error === undefined || error === null ? '' : String(error);
  };
  const isObject = (value) => Boolean(value) && typeof value === 'object' && !Array.isArray(value);
  const listOf = (value) => (Array.isArray(value) ? value : []);

  const state = {
    detecting: false,
    installerPending: false,
    pollReading: false,
    sampling: false,
    selfTesting: false,
    followingChain: false,
    followingDiagnostic: false,
    chainShown: false,
    cleanupBlocked: false,
    capabilityReady: false,
    diagnosticReady: false,
    capabilityMessage: '',
    capability: null,
    status: null,
    report: null,
    pollTimer: 0,
    gamesKey: null,
    gamesRequest: null,
  };

  // --- derived conditions

  const installerBusy = () => Boolean(state.status) && BUSY_PHASES.has(state.status.phase);
  // Offered only where no part of PresentMon is on the machine: never over a present one.
  const installationAllowed = () => {
    const r = state.capability;
    return Boolean(r) && r.ready !== true && r.service_installed !== true && r.headless_ready !== true
      && !r.api_version && !r.headless_console;
  };
  const busy = () => state.detecting || state.installerPending || installerBusy();
  const gameSelected = () => hasBaseline && byId('presentmon-sample-game').value !== '';
  const blockReason = () => (state.cleanupBlocked ? CLEANUP_BLOCKED : state.capabilityMessage);

  const disable = (id, off) => {
    const element = byId(id);
    if (element) element.disabled = off;
  };

  // Run after every change of the controller's state.
  const sync = () => {
    const status = state.status;
    const verified = Boolean(status) && status.hash_verified === true && status.signature_verified === true;
    disable('btn-presentmon-capability', busy() || state.sampling || state.selfTesting);
    disable('btn-presentmon-download', busy() || !installationAllowed() || !status);
    disable('btn-presentmon-install', busy() || !installationAllowed() || !verified);
    disable('btn-presentmon-cancel', state.installerPending);
    disable('btn-presentmon-conformance',
      busy() || state.sampling || state.selfTesting || state.cleanupBlocked || !state.capabilityReady);
    if (!hasBaseline) return;
    const view = baseline();
    if (view) {
      view.ready(state.diagnosticReady && !state.cleanupBlocked, gameSelected(),
        state.sampling || state.selfTesting || busy(), blockReason());
    }
    if (busy() || state.sampling || state.selfTesting || state.cleanupBlocked || !state.diagnosticReady || !gameSelected()) {
      disable('btn-presentmon-diagnostic', true);
    }
  };

  // --- installer status

  const installerMessage = (text, tone) => review().text('presentmon-installer-message', text, tone);

  const byteCount = (value) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null);
  const sizeText = (bytes) => {
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / (1024 * 1024)).toFixed(1) + ' MB';
  };

  // A response without a length (total 0) has no share to show: the bar runs without a
  // value and the line says how much has arrived.
  const renderProgress = (status, busyNow) => {
    const bar = byId('presentmon-progress-bar');
    const bytesLine = byId('presentmon-progress-bytes');
    const percent = typeof status.progress_percent === 'number' && Number.isFinite(status.progress_percent)
      ? Math.min(100, Math.max(0, status.progress_percent)) : 0;
    const downloading = status.phase === 'downloading';
    const received = downloading ? byteCount(status.downloaded_bytes) : null;
    const total = byteCount(status.total_bytes);
    const lengthless = received !== null && total === 0;
    bar.hidden = !busyNow;
    if (bytesLine) {
      const text = received === null ? '' : lengthless ? '已接收 ' + sizeText(received) + ' · 大小未知'
        : total ? sizeText(received) + ' / ' + sizeText(total) : '';
      bytesLine.textContent = text;
      bytesLine.hidden = !busyNow || !text;
    }
    if (INDETERMINATE_PHASES.has(status.phase) || lengthless) {
      bar.removeAttribute('value');
      bar.removeAttribute('aria-valuenow');
    } else {
      bar.value = percent;
      bar.setAttribute('aria-valuenow', String(percent));
    }
  };

  const messageFor = (status) => {
    const r = state.capability;
    if (!r) return '组件状态尚未确认，暂不允许下载或安装。';
    if (r.api_version && r.version_verified !== true) return '检测到未验证版本，工具不会自动覆盖或降级。';
    if (!installationAllowed() && !state.capabilityReady) return '组件已安装但未就绪，请检查组件详情并使用官方安装程序修复。';
    return status.message ? String(status.message) : '仅下载固定版本官方组件，校验通过后才能安装。';
  };

  const renderStatus = (answer) => {
    const status = isObject(answer) ? answer : {};
    state.status = status;
    const phase = status.phase;
    const busyNow = BUSY_PHASES.has(phase);
    const tone = phase === 'error' ? 'error' : busyNow ? 'progress' : '';
    const allowed = installationAllowed();
    renderProgress(status, busyNow);
    const panel = byId('presentmon-installer-panel');
    if (panel) panel.hidden = state.capabilityReady && !busyNow;
    installerMessage(messageFor(status), tone);
    review().text('review-install-state',
      Object.prototype.hasOwnProperty.call(PHASE_LABELS, phase) ? PHASE_LABELS[phase] : '状态未知', tone);
    byId('btn-presentmon-download').hidden = !(allowed && !busyNow && phase !== 'downloaded');
    review().button('btn-presentmon-download', phase === 'error' || phase === 'cancelled' ? '重新下载' : '下载官方组件', 'download');
    byId('btn-presentmon-cancel').hidden = !(phase === 'starting_download' || phase === 'downloading');
    byId('btn-presentmon-install').hidden = !(allowed && phase === 'downloaded');
    if (busyNow) startPolling();
    sync();
  };

  // One read at a time: a second caller gets the last status and sends nothing.
  // The read that ends a detection does not start another one.
  const readStatus = async (endsDetection) => {
    if (state.pollReading) return state.status;
    state.pollReading = true;
    let status;
    try {
      status = await invoke('presentmon_installer_status');
    } finally {
      state.pollReading = false;
    }
    renderStatus(status);
    if (state.status.phase === 'installed') {
      stopPolling();
      if (!endsDetection) detect().catch((e) => console.warn('组件检测失败', e));
    } else if (!installerBusy()) {
      stopPolling();
    }
    return state.status;
  };

  // --- polling, only while the review or the baseline page is on screen

  const pagesVisible = () => {
    const ui = window.runtimeUi;
    if (!ui || typeof ui.visible !== 'function') return true;
    return ui.visible('review') || ui.visible('baseline');
  };

  const pollOnce = () => {
    readStatus(false).catch((e) => installerMessage('状态读取失败：' + errorText(e), 'error'));
  };

  function startPolling() {
    if (state.pollTimer || !pagesVisible()) return;
    state.pollTimer = setInterval(pollOnce, POLL_MS);
  }

  function stopPolling() {
    if (state.pollTimer) clearInterval(state.pollTimer);
    state.pollTimer = 0;
  }

  // --- capability detection

  async function detect() {
    if (state.detecting || state.selfTesting || state.sampling || state.installerPending || installerBusy()) return;
    state.detecting = true;
    const result = byId('presentmon-capability-result');
    review().text('review-component-state', '检测中…', 'progress');
    review().button('btn-presentmon-capability', '检测中…', 'rotate-ccw');
    result.setAttribute('aria-busy', 'true');
    sync();
    const panel = byId('presentmon-installer-panel');
    try {
      const answer = await invoke('measure_presentmon_capability');
      const report = isObject(answer) ? answer : {};
      state.capability = report;
      state.capabilityReady = report.ready === true;
      state.diagnosticReady = state.capabilityReady && report.service_running === true && report.api_handshake === true;
      state.capabilityMessage = state.diagnosticReady ? ''
        : state.capabilityReady ? '游戏表现检测还需要 PresentMon Service/API 就绪，请在资源基线中检查服务连接。'
          : report.message ? String(report.message) : '请在资源基线中检查官方采集组件。';
      review().capability(report);
      if (panel) panel.hidden = state.capabilityReady;
      if (state.status) renderStatus(state.status);
      if (hasBaseline) await refreshGamesShowingFailure();
    } catch (e) {
      state.capability = null;
      state.capabilityReady = false;
      state.diagnosticReady = false;
      state.capabilityMessage = '采集能力读取失败：' + errorText(e);
      if (panel) panel.hidden = false;
      review().capability(null, errorText(e));
      if (state.status) renderStatus(state.status);
    }
    try {
      await readStatus(true);
    } catch (e) {
      state.status = null;
      installerMessage('安装状态读取失败，请重新检测：' + errorText(e), 'error');
    }
    state.detecting = false;
    result.removeAttribute('aria-busy');
    review().button('btn-presentmon-capability', '重新检测', 'rotate-ccw');
    sync();
  }

  // --- installer buttons: one request at a time

  // The button that started a request is disabled while it runs (a confirmation
  // included); once enabled again it takes the focus back unless the user moved it.
  const pending = async (work) => {
    const opener = document.activeElement;
    state.installerPending = true;
    sync();
    try {
      await work();
    } finally {
      state.installerPending = false;
      sync();
      const lost = !document.activeElement || document.activeElement === document.body;
      if (lost && opener instanceof HTMLElement && opener !== document.body && opener.isConnected && !opener.disabled
        && !opener.hidden) opener.focus();
    }
  };

  const download = async () => {
    if (byId('btn-presentmon-download').disabled || !installationAllowed() || state.installerPending) return;
    await pending(async () => {
      try {
        renderStatus(await invoke('presentmon_installer_download'));
        startPolling();
      } catch (e) {
        installerMessage('下载启动失败：' + errorText(e), 'error');
      }
    });
  };

  const cancel = async () => {
    if (state.installerPending || byId('btn-presentmon-cancel').hidden) return;
    await pending(async () => {
      try {
        await invoke('presentmon_installer_cancel');
        await readStatus(false);
      } catch (e) {
        installerMessage('取消下载失败：' + errorText(e), 'error');
      }
    });
  };

  const install = async () => {
    if (byId('btn-presentmon-install').disabled || !installationAllowed() || state.installerPending) return;
    await pending(async () => {
      if ((await review().confirmInstall(state.status)) !== true) return;
      try {
        renderStatus(await invoke('presentmon_installer_install'));
        startPolling();
      } catch (e) {
        installerMessage('安装启动失败：' + errorText(e), 'error');
      }
    });
  };

  // --- capture-chain check

  const emptyState = (iconName, title, detail) => '<div class="review-empty">' + review().icon(iconName)
    + '<strong>' + review().escape(title) + '</strong><small>' + review().escape(detail) + '</small></div>';

  // The check's running face, for a check this page starts and for one it follows.
  const showChecking = () => {
    const area = byId('presentmon-conformance-result');
    state.selfTesting = true;
    review().button('btn-presentmon-conformance', '检查中…', 'activity');
    review().text('review-chain-state', '检查中…', 'progress');
    review().text('review-chain-summary', '链路检查中…', 'progress');
    area.setAttribute('aria-busy', 'true');
    area.innerHTML = emptyState('activity', '正在检查采集链路', '约 7 秒，等待帧事件与测试进程清理结果。');
    sync();
  };
  const endChecking = () => {
    state.selfTesting = false;
    byId('presentmon-conformance-result').removeAttribute('aria-busy');
    review().button('btn-presentmon-conformance', '检查采集链路', 'play');
    sync();
  };
  // A check's end as this page shows it. A test process left behind blocks every
  // further capture until the page reloads; a report kept from before a reload only
  // shows, since that reload lifted its block.
  const showChain = (report, error, kept) => {
    state.chainShown = true;
    if (!kept && isObject(report) && report.process_cleaned_up === false) state.cleanupBlocked = true;
    review().chain(report, error, kept);
  };

  const chainCheck = async () => {
    const button = byId('btn-presentmon-conformance');
    const area = byId('presentmon-conformance-result');
    if (!button || !area || state.selfTesting || state.sampling || state.cleanupBlocked || !state.capabilityReady
      || state.detecting || state.installerPending || installerBusy()) return;
    const view = baseline();
    if (view && typeof view.isBusy === 'function' && view.isBusy()) {
      review().text('review-chain-state', '请先完成基准检测任务', 'warning');
      return;
    }
    showChecking();
    let refused = false;
    try {
      showChain(await invoke('measure_presentmon_conformance'));
    } catch (e) {
      refused = true;
      showChain(null, errorText(e));
    } finally {
      endChecking();
    }
    // Refused because a check runs (another page started it): its end replaces the refusal.
    if (refused) await followChainCheck();
  };

  // A page opened or reloaded while a check runs follows it to its end; otherwise it
  // shows the last check the back end kept, when this page has shown none yet.
  async function followChainCheck() {
    if (state.followingChain || state.selfTesting || !byId('presentmon-conformance-result')) return;
    state.followingChain = true;
    let followed = false;
    try {
      let status = await invoke('presentmon_conformance_status');
      // A check this page started meanwhile is its own to show.
      if (state.selfTesting) return;
      if (isObject(status) && status.running === true) {
        followed = true;
        showChecking();
        try {
          while (isObject(status) && status.running === true) {
            await new Promise((resolve) => setTimeout(resolve, FOLLOW_MS));
            status = await invoke('presentmon_conformance_status');
          }
        } finally {
          endChecking();
        }
      }
      if (!isObject(status) || (!followed && state.chainShown)) return;
      if (isObject(status.last_report)) showChain(status.last_report, null, !followed);
      else if (typeof status.last_error === 'string' && status.last_error !== '') showChain(null, status.last_error, !followed);
    } catch (e) {
      if (followed) showChain(null, '链路检查状态读取失败：' + errorText(e));
    } finally {
      state.followingChain = false;
    }
  }

  // --- running library games of the baseline page

  const fillGames = (games) => {
    const select = byId('presentmon-sample-game');
    const remembered = select.value;
    const options = games.length
      ? games.map((g) => new Option(String(g.name || g.process_name || '') + ' · PID ' + g.pid, String(g.id)))
      : [new Option(NO_GAMES, '')];
    select.replaceChildren(...options);
    if (games.some((g) => String(g.id) === remembered)) select.value = remembered;
  };

  // Concurrent callers share one request.
  const refreshGames = () => {
    if (!state.gamesRequest) {
      state.gamesRequest = (async () => {
        try {
          const status = await invoke('resident_status');
          const games = listOf(isObject(status) ? status.running_games : null).filter(isObject);
          const key = JSON.stringify(games.map((g) => [g.id, g.name, g.pid]));
          if (key !== state.gamesKey) {
            fillGames(games);
            const view = baseline();
            if (view) view.games(games);
            state.gamesKey = key;
          }
        } catch (e) {
          state.gamesKey = null;
          throw e;
        } finally {
          sync();
        }
      })();
      const request = state.gamesRequest;
      request.then(() => {}, () => {}).then(() => {
        if (state.gamesRequest === request) state.gamesRequest = null;
      });
    }
    return state.gamesRequest;
  };

  const refreshGamesShowingFailure = async () => {
    try {
      await refreshGames();
    } catch (e) {
      byId('presentmon-sample-game').replaceChildren(new Option('会话读取失败', ''));
      const view = baseline();
      if (view) {
        view.gamesFailed();
        view.notice('游戏会话读取失败：' + errorText(e), 'error');
      }
      sync();
    }
  };

  // --- game diagnostic

  const nextFrame = (work) => requestAnimationFrame(() => work());
  const revealSection = () => nextFrame(() => {
    const section = byId('presentmon-diagnostic-section');
    if (section && typeof section.scrollIntoView === 'function') section.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  });

  // The button and the result while a diagnostic of `seconds` runs, counted on from
  // `elapsed` seconds (a page that did not start it may know neither). Returns its end.
  const showDiagnosing = (view, seconds, elapsed) => {
    const result = byId('presentmon-diagnostic-result');
    byId('presentmon-diagnostic-section').hidden = false;
    result.setAttribute('aria-busy', 'true');
    revealSection();
    const known = DURATIONS.includes(seconds);
    let counted = Number.isFinite(elapsed) && elapsed > 0 ? Math.floor(elapsed) : 0;
    const label = () => (!known ? '诊断中…'
      : counted <= seconds ? '诊断中 ' + counted + ' / ' + seconds + ' 秒' : '正在离线解析…');
    view.button('btn-presentmon-diagnostic', label(), 'activity');
    const ticker = setInterval(() => {
      counted += 1;
      view.button('btn-presentmon-diagnostic', label(), 'activity');
    }, TICK_MS);
    result.textContent = known ? '正在记录官方短时 ETL：采集 ' + seconds + ' 秒，随后离线解析。请保持同一游戏场景。'
      : '正在记录官方短时 ETL，随后离线解析。请保持同一游戏场景。';
    return () => {
      clearInterval(ticker);
      result.removeAttribute('aria-busy');
    };
  };

  // A diagnostic's report on the page: into the history when `record`, the summary,
  // the details and the export.
  const showDiagnosticReport = (view, report, record) => {
    state.report = report;
    if (record && typeof window.recordDiagnosticHistory === 'function') window.recordDiagnosticHistory(report);
    view.frame(report);
    byId('btn-presentmon-details').disabled = false;
    byId('presentmon-diagnostic-export').hidden = false;
    const label = byId('presentmon-diagnostic-export-path');
    label.textContent = '';
    label.removeAttribute('title');
    byId('btn-export-presentmon-diagnostic').disabled = false;
  };

  const showDiagnosticFailure = (view, error) => {
    byId('presentmon-diagnostic-result').innerHTML = '<p class="summary-note" data-tone="error">卡顿原因诊断失败：'
      + review().escape(error) + '</p>';
    view.end('frame', '游戏表现检测失败：' + error);
  };

  // The end of a diagnostic on the page, whoever started it.
  const endDiagnosing = (view) => {
    state.sampling = false;
    view.end('frame');
    view.button('btn-presentmon-diagnostic', '开始检测游戏表现', 'play');
    sync();
    refreshGames().catch(() => {});
    revealSection();
  };

  const runDiagnostic = async () => {
    if (!hasBaseline || state.sampling || state.selfTesting) return;
    const view = baseline();
    if (!view) return;
    if (!state.diagnosticReady || state.cleanupBlocked || state.detecting || state.installerPending || installerBusy()) {
      view.notice(state.cleanupBlocked ? CLEANUP_BLOCKED : state.capabilityMessage || '请先检查采集组件。', 'warning');
      return;
    }
    if (!view.begin('frame')) return;
    state.sampling = true;
    const chosen = byId('presentmon-sample-duration').value;
    const seconds = chosen === '' ? 10 : Number(chosen);
    let ended = null;
    let refused = false;
    sync();
    try {
      await refreshGames();
      const gameId = byId('presentmon-sample-game').value;
      if (!gameId) throw new Error('请先启动一个已经添加到游戏库的游戏。');
      if (!DURATIONS.includes(seconds)) throw new Error('采样时长无效。');
      ended = showDiagnosing(view, seconds, 0);
      showDiagnosticReport(view, await invoke('measure_presentmon_diagnostic', { gameId, durationSeconds: seconds }), true);
    } catch (e) {
      refused = ended !== null;
      showDiagnosticFailure(view, errorText(e));
    } finally {
      if (ended) ended();
      endDiagnosing(view);
    }
    // Refused because a diagnostic runs (an earlier page started it): its end replaces the refusal.
    if (refused) await followDiagnostic(true);
  };

  // A page opened or reloaded while a diagnostic runs follows it to its end and shows
  // its report; otherwise it shows the last report the back end kept, when this page
  // has none of its own. After a refused start only a running one is followed: any
  // other refusal stays the page's last word.
  async function followDiagnostic(afterRefusal = false) {
    const view = baseline();
    if (!hasBaseline || !view || state.followingDiagnostic || state.sampling) return;
    state.followingDiagnostic = true;
    let followed = false;
    try {
      let status = await invoke('presentmon_diagnostic_status');
      // A run this page started meanwhile is its own to show.
      if (state.sampling) return;
      let before = null;
      if (isObject(status) && status.running === true && view.begin('frame')) {
        followed = true;
        before = Number.isFinite(status.finished_runs) ? status.finished_runs : 0;
        state.sampling = true;
        sync();
        const ended = showDiagnosing(view, status.duration_seconds,
          Number.isFinite(status.elapsed_ms) ? status.elapsed_ms / 1000 : 0);
        try {
          while (isObject(status) && status.running === true) {
            await new Promise((resolve) => setTimeout(resolve, FOLLOW_MS));
            status = await invoke('presentmon_diagnostic_status');
          }
        } catch (e) {
          status = null;
          showDiagnosticFailure(view, '诊断状态读取失败：' + errorText(e));
        } finally {
          ended();
        }
      }
      if (!isObject(status) || (!followed && (afterRefusal || state.report))) return;
      // A followed run that ended without an outcome (its task failed) left the last one as it was.
      if (followed && !(status.finished_runs > before)) showDiagnosticFailure(view, '诊断任务异常结束，未得到结果');
      else if (isObject(status.last_report)) showDiagnosticReport(view, status.last_report, followed);
      else if (followed && typeof status.last_error === 'string' && status.last_error !== '') {
        showDiagnosticFailure(view, status.last_error);
      }
    } finally {
      if (followed) endDiagnosing(view);
      state.followingDiagnostic = false;
    }
  }

  // --- export of the last diagnostic

  // 2026-12-14T06:58:19.123Z gives 2026-12-14-06-58-19.
  const fileStamp = (date) => date.toISOString().replace(/\.\d+Z$/, '').replace(/[T:]/g, '-');

  const exportReport = async () => {
    const button = byId('btn-export-presentmon-diagnostic');
    const label = byId('presentmon-diagnostic-export-path');
    if (!state.report || button.disabled) return;
    button.disabled = true;
    const show = (text, tip) => {
      label.textContent = text;
      if (tip) label.title = tip;
      else label.removeAttribute('title');
    };
    try {
      const dialog = shell.dialog;
      if (!dialog || typeof dialog.save !== 'function') throw new Error('保存对话框不可用');
      const path = await dialog.save({
        title: '保存卡顿原因诊断报告',
        defaultPath: 'brumel-long-frame-' + fileStamp(new Date()) + '.json',
        filters: [{ name: 'JSON 诊断报告', extensions: ['json'] }],
      });
      // Only what the dialog returned is ever sent; no choice sends nothing.
      if (typeof path !== 'string' || path === '') {
        show('已取消导出，未保存文件。');
        return;
      }
      const saved = String(await invoke('export_presentmon_diagnostic', { report: state.report, path }));
      show('已保存：' + saved, saved);
      window.showToast('卡顿原因诊断报告已保存', 'success');
    } catch (e) {
      show('导出失败：' + errorText(e));
      window.showToast('导出卡顿原因诊断失败：' + errorText(e), 'error');
    } finally {
      button.disabled = false;
    }
  };

  // --- details of the last diagnostic

  const details = () => {
    const view = baseline();
    const render = window.presentmonDiagnosticTabs;
    if (!state.report || !view || typeof render !== 'function') return;
    view.detailTabs(render(state.report), '游戏表现检测详情');
  };

  // --- wiring

  const wire = (id, handler) => {
    const element = byId(id);
    if (element) element.addEventListener('click', () => { handler().catch((e) => console.warn(e)); });
  };
  wire('btn-presentmon-capability', detect);
  wire('btn-presentmon-download', download);
  wire('btn-presentmon-cancel', cancel);
  wire('btn-presentmon-install', install);
  wire('btn-presentmon-conformance', chainCheck);
  if (hasBaseline) {
    wire('btn-presentmon-diagnostic', runDiagnostic);
    wire('btn-presentmon-details', async () => details());
    wire('btn-export-presentmon-diagnostic', exportReport);
    byId('presentmon-sample-game').addEventListener('change', () => sync());
  }

  window.addEventListener('runtime-ui-update', () => {
    if (!pagesVisible()) {
      stopPolling();
      return;
    }
    if (installerBusy()) {
      startPolling();
      readStatus(false).catch((e) => review().notice('安装状态同步失败：' + errorText(e), 'error'));
    }
    const ui = window.runtimeUi;
    if (hasBaseline && (!ui || ui.visible('baseline'))) window.refreshBaselineGames();
  });

  window.refreshBaselineGames = () => (hasBaseline ? refreshGamesShowingFailure() : Promise.resolve());

  // Back from a lost desktop: the component, the chain check and the diagnostic are read
  // again, as at the start. Work another tab started is followed here as well.
  if (window.runtimeUi) {
    window.runtimeUi.followWork(['measure_presentmon_conformance'], {
      started: () => followChainCheck().catch((e) => console.warn('链路检查状态读取失败', e)),
    });
    window.runtimeUi.followWork(['measure_presentmon_diagnostic'], {
      started: () => followDiagnostic().catch((e) => console.warn('诊断状态读取失败', e)),
    });
    const installer = () => {
      if (pagesVisible()) startPolling();
      readStatus(false).catch((e) => console.warn('安装状态同步失败', e));
    };
    window.runtimeUi.followWork(['presentmon_installer_download', 'presentmon_installer_install'],
      { started: installer, ended: installer });
    window.runtimeUi.followLink({
      lost: () => {},
      regained: () => {
        detect().catch((e) => console.warn('组件检测失败', e));
        followChainCheck().catch((e) => console.warn('链路检查状态读取失败', e));
        followDiagnostic().catch((e) => console.warn('诊断状态读取失败', e));
      },
    });
  }

  sync();
  detect().catch((e) => console.warn('组件检测失败', e));
  followChainCheck().catch((e) => console.warn('链路检查状态读取失败', e));
  followDiagnostic().catch((e) => console.warn('诊断状态读取失败', e));
})();

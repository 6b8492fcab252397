// The application update view: the sidebar version, the update dialog (check,
// download with progress, cancel, discard, install and restart) and a background
// check every 30 minutes that offers a new version once. The back end owns the
// update state; the view mirrors its record and polls it while work runs.
(() => {
  'use strict';
  const inDesktop = Boolean(window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function');
  const POLL_MS = 500;
  const FIRST_CHECK_MS = 1200;
  const RETRY_MS = 30000;
  const CHECK_EVERY_MS = 30 * 60 * 1000;
  const BUSY = new Set(['checking', 'downloading', 'verifying']);
  const TRANSFERRING = new Set(['downloading', 'verifying']);
  const HOLDS_CHECK = new Set(['verified', 'downloading', 'verifying', 'installing']);
  const OFFER = '检测到新版本，可打开更新窗口查看。';
  const READING = '正在读取更新状态…';
  const HANDING_OVER = '正在安全退出并启动安装器…';
  // What the line says from the moment an action is sent until a record answers:
  // the record kept from before describes the previous action.
  const STARTING = {
    check: '正在检查更新…', download: '正在下载更新…', install: HANDING_OVER, discard: '正在丢弃暂存包…',
  };
  const byId = (id) => document.getElementById(id);
  const send = (action) => window.brumel.invoke('app_update', { request: { action } });
  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const mb = (bytes) => (Number(bytes) / 1048576).toFixed(1) + ' MB';

  let record = null;
  let pending = false;
  let pendingAction = null;
  // The line shown instead of the kept record's message until the next record arrives.
  let interim = null;
  let pollTimer = null;
  let revision = 0;
  let generation = 0;
  // The read in flight, as { revision, generation } when it started; one that an
  // action or a new opening made void does not hold up the next read.
  let reading = null;
  const auto = { running: false, timer: null, retries: 0, offerPending: false, prompted: null };
  let ui = null;

  const { element: make, closeButton } = window.brumelUi;
  const button = (id, label, cls) => make('button', { type: 'button', id, className: cls || 'btn-secondary', textContent: label });

  const build = (dialog) => {
    const close = closeButton('app-update-close', '关闭', 'app-update-close');
    const message = make('p', { id: 'app-update-message', className: 'app-update-message' });
    message.setAttribute('aria-live', 'polite');
    const progress = make('progress', { id: 'app-update-progress', hidden: true });
    progress.setAttribute('aria-label', '更新下载进度');
    const parts = {
      close, message, progress,
      version: make('p', { id: 'app-update-version', className: 'app-update-version' }),
      target: make('p', { id: 'app-update-target', className: 'app-update-target' }),
      notes: make('pre', { id: 'app-update-notes', className: 'app-update-notes', hidden: true }),
      bytes: make('p', { id: 'app-update-bytes', className: 'app-update-bytes', hidden: true }),
      discard: button('app-update-discard', '丢弃暂存包'),
      cancel: button('app-update-cancel', '取消'),
      check: button('app-update-check', '检查更新'),
      download: button('app-update-download', '下载并校验', 'btn-primary'),
      install: button('app-update-install', '安装并重启', 'btn-primary'),
    };
    // What the desktop told: shown unknown while it cannot be asked.
    for (const part of [parts.version, parts.target, parts.bytes]) part.dataset.linkValue = '';
    dialog.setAttribute('aria-labelledby', 'app-update-title');
    dialog.removeAttribute('aria-label');
    dialog.classList.add('app-update-dialog');
    dialog.replaceChildren(
      make('header', { className: 'app-update-header' }, [
        make('div', {}, [make('h2', { id: 'app-update-title', textContent: '软件更新' }), parts.version]), close]),
      make('div', { className: 'app-update-body' }, [message, parts.target, parts.notes, progress, parts.bytes]),
      make('footer', { className: 'app-update-footer' },
        [parts.discard, parts.cancel, parts.check, parts.download, parts.install]),
    );
    if (window.hydrateApprovedIcons) window.hydrateApprovedIcons(dialog);
    return { dialog, ...parts };
  };

  const phase = () => (record && typeof record.phase === 'string' ? record.phase : '');
  const isOpen = () => Boolean(ui && ui.dialog.open);
  const currentVersion = () => (record && typeof record.currentVersion === 'string' ? record.currentVersion.trim() : '');

  // The version once the desktop told it; before that the line waits, and says it is
  // not known when the read failed or the page has no desktop to ask.
  let versionUnknown = false;
  const renderSidebar = () => {
    const label = byId('app-version');
    if (!label) return;
    if (currentVersion()) label.textContent = 'v' + currentVersion();
    else if (versionUnknown || (window.runtimeUi && window.runtimeUi.linkDown())) label.textContent = '版本未知';
  };

  const render = () => {
    renderSidebar();
    if (!isOpen()) return;
    const p = phase();
    const busy = BUSY.has(p);
    const verified = p === 'verified';
    const installable = Boolean(record && record.canInstall === true);
    const hasVersion = Boolean(record && record.version);
    ui.version.textContent = currentVersion() ? '当前版本 ' + currentVersion() : '';
    ui.message.textContent = interim !== null ? interim : record ? String(record.message ?? '') : READING;
    // Once the installer takes over, the desktop's going is the expected end and the line
    // says so; before that what it says is the desktop's, unknown without it.
    if (handingOver()) delete ui.message.dataset.linkValue;
    else ui.message.dataset.linkValue = '';
    if (p === 'error' && interim === null) ui.message.dataset.error = 'true';
    else delete ui.message.dataset.error;
    ui.target.textContent = hasVersion ? '可用版本 ' + String(record.version) : '';
    const notes = record && record.notes !== undefined && record.notes !== null && record.notes !== '' ? String(record.notes) : '';
    ui.notes.textContent = notes;
    ui.notes.hidden = !notes;
    const transferring = TRANSFERRING.has(p);
    ui.progress.hidden = !transferring;
    ui.bytes.hidden = !transferring;
    if (transferring) {
      const total = Number(record.total) || 0;
      const downloaded = Number(record.downloaded) || 0;
      if (total > 0) {
        ui.progress.max = total;
        ui.progress.value = Math.min(downloaded, total);
      } else {
        ui.progress.removeAttribute('value');
      }
      ui.bytes.textContent = total > 0 ? mb(downloaded) + ' / ' + mb(total) : mb(downloaded);
    }
    ui.cancel.hidden = !busy;
    // While the installer takes over, nothing else is started.
    const installing = p === 'installing';
    ui.check.disabled = pending || busy || verified || installable || installing || !inDesktop;
    ui.download.hidden = !hasVersion || busy || verified || installable || installing;
    ui.download.disabled = pending || !inDesktop;
    ui.install.hidden = !installable;
    ui.install.disabled = pending || busy || !inDesktop;
    ui.discard.hidden = !verified;
    ui.discard.disabled = pending;
    ui.close.disabled = p === 'installing';
  };

  const handingOver = () => pendingAction === 'install' || phase() === 'installing';

  const readStatus = async () => {
    if (reading && reading.revision === revision && reading.generation === generation) return;
    const mine = { revision, generation };
    reading = mine;
    const current = () => mine.revision === revision && mine.generation === generation && isOpen();
    try {
      const answer = await send('status');
      if (current()) {
        record = answer;
        interim = null;
        render();
      }
    } catch (e) {
      // Once the installer takes over, the back end going away is the expected end.
      if (current() && !handingOver()) {
        interim = '更新状态读取失败：' + errorText(e);
        render();
      }
    } finally {
      if (reading === mine) reading = null;
    }
  };

  const schedulePoll = () => {
    clearTimeout(pollTimer);
    pollTimer = null;
    if (!isOpen() || document.visibilityState !== 'visible' || !(pending || BUSY.has(phase()))) return;
    pollTimer = setTimeout(async () => {
      await readStatus();
      schedulePoll();
    }, POLL_MS);
  };

  // An install that the back end answers is no hand-off; one whose connection drops is,
  // when the back end is gone or says it is handing over.
  const handedOver = async () => {
    try {
      const answer = await send('status');
      return Boolean(answer && answer.phase === 'installing');
    } catch (_) {
      return true;
    }
  };

  const runAction = async (action) => {
    if (pending) return;
    pending = true;
    pendingAction = action;
    interim = STARTING[action] ?? null;
    revision += 1;
    render();
    schedulePoll();
    try {
      record = await send(action);
      revision += 1;
    } catch (e) {
      if (action === 'install' && await handedOver()) {
        record = { ...(record || {}), phase: 'installing', message: HANDING_OVER, canInstall: false };
      } else {
        record = { ...(record || {}), phase: 'error', message: errorText(e) };
      }
      revision += 1;
    } finally {
      pending = false;
      pendingAction = null;
      interim = null;
      render();
      schedulePoll();
    }
  };

  const cancel = async () => {
    ui.cancel.disabled = true;
    try {
      await send('cancel');
    } catch (e) {
      ui.message.textContent = '取消失败：' + errorText(e);
    } finally {
      ui.cancel.disabled = false;
    }
  };

  const openDialog = () => {
    if (!ui || ui.dialog.open) return;
    auto.offerPending = false;
    if (phase() === 'available' && record.version) auto.prompted = String(record.version);
    generation += 1;
    ui.dialog.showModal();
    if (!inDesktop) {
      record = { ...(record || {}), phase: 'unconfigured', message: '更新仅可在桌面应用中检查。' };
      render();
      return;
    }
    // What was kept while the dialog was closed may be over: the line waits for the read.
    if (!pending) interim = READING;
    render();
    readStatus().then(schedulePoll);
    schedulePoll();
  };

  const accountDialogOpen = () => Boolean(byId('account-dialog') && byId('account-dialog').open);
  const makeOffer = () => {
    if (auto.offerPending && !accountDialogOpen()) openDialog();
  };

  const scheduleCheck = (delay) => {
    clearTimeout(auto.timer);
    auto.timer = setTimeout(() => {
      auto.timer = null;
      automaticCheck();
    }, delay);
  };

  const postponed = () => document.visibilityState !== 'visible' || isOpen() || pending || HOLDS_CHECK.has(phase());

  const automaticCheck = async () => {
    if (auto.running) return;
    if (postponed()) {
      scheduleCheck(CHECK_EVERY_MS);
      return;
    }
    auto.running = true;
    try {
      const status = await send('status');
      if (isOpen() || pending || HOLDS_CHECK.has(status && status.phase)) return;
      record = status;
      renderSidebar();
      await runAction('check');
      if (isOpen() || pending) return;
      const version = phase() === 'available' && record.version ? String(record.version) : null;
      if (version && version !== auto.prompted) {
        auto.prompted = version;
        auto.offerPending = true;
        window.brumel.showToast(OFFER, 'success');
        makeOffer();
      }
      if (phase() === 'error' && auto.retries === 0) {
        auto.retries = 1;
        scheduleCheck(RETRY_MS);
      } else {
        auto.retries = 0;
      }
    } catch (e) {
      console.warn('自动更新检查未完成', e);
    } finally {
      auto.running = false;
      if (!auto.timer) scheduleCheck(CHECK_EVERY_MS);
    }
  };

  const start = () => {
    const dialog = byId('app-update-dialog');
    if (!dialog) return;
    ui = build(dialog);
    const opener = byId('app-update-open');
    if (opener) opener.addEventListener('click', openDialog);
    ui.close.addEventListener('click', () => { if (!ui.close.disabled) dialog.close(); });
    // Escape must not close the dialog while the installer starts.
    dialog.addEventListener('cancel', (e) => { if (phase() === 'installing') e.preventDefault(); });
    dialog.addEventListener('close', () => {
      generation += 1;
      clearTimeout(pollTimer);
      pollTimer = null;
    });
    ui.check.addEventListener('click', () => runAction('check'));
    ui.download.addEventListener('click', () => runAction('download'));
    ui.install.addEventListener('click', () => runAction('install'));
    ui.discard.addEventListener('click', () => runAction('discard'));
    ui.cancel.addEventListener('click', cancel);
    document.addEventListener('visibilitychange', () => {
      schedulePoll();
      if (inDesktop && document.visibilityState === 'visible' && !auto.running) scheduleCheck(FIRST_CHECK_MS);
    });
    window.addEventListener('account-status-changed', (e) => {
      if (e.detail && e.detail.authenticated === true) makeOffer();
    });
    const accountDialog = byId('account-dialog');
    // The open attribute goes the moment the account dialog closes; its close event
    // comes later as a task of its own.
    if (accountDialog) {
      new MutationObserver(() => { if (!accountDialog.open) makeOffer(); })
        .observe(accountDialog, { attributes: true, attributeFilter: ['open'] });
    }
    if (!inDesktop) return;
    const readVersion = () => send('status').then((answer) => {
      if (!record) record = answer;
      versionUnknown = false;
      renderSidebar();
    }).catch((e) => {
      versionUnknown = true;
      renderSidebar();
      console.warn('启动版本读取失败', e);
    });
    readVersion();
    window.addEventListener('kova:link', (e) => {
      renderSidebar();
      if (!e.detail || e.detail.state !== 'open') return;
      if (versionUnknown) readVersion();
      if (isOpen()) readStatus().then(schedulePoll);
    });
    scheduleCheck(FIRST_CHECK_MS);
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();

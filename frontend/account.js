// The account dialog: signing in, creating an account, signing out and who is signed
// in. The frame waits for the first status read before its first navigation; pages
// compare the session generation to drop answers of an earlier sign-in.
(() => {
  'use strict';
  // A page test may stand in for the whole module before it loads.
  if (window.accountAccess) return;

  const inDesktop = Boolean(window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function');
  // The state lives in the back end and may change under this page (another tab, the
  // service ending the session, a sign-out still under way when the page was reloaded):
  // a signed-in page reads it every few seconds, a signed-out one every half minute,
  // and every page at once when it is shown again or another tab of it signs in or out.
  const FOLLOW_MS = 3000;
  const SIGNED_OUT_READS_EVERY = 10;
  const CHANGED_KEY = 'brumel.account-changed';
  const MIN_PASSWORD = 6;
  const ROUTINE_MESSAGES = new Set(['账号状态已读取。', '请先登录账号。', '请登录账号。', '已退出账号。', '注册成功，请登录账号。']);
  const byId = (id) => document.getElementById(id);
  const invoke = (command, args) => window.brumel.invoke(command, args);
  const toast = (text, kind) => window.brumel.showToast(text, kind);
  const { failureText } = window.brumelUi;

  let status = { configured: false, authenticated: false, account: null, message: '账号服务尚未配置。' };
  let accountBusy = false;
  let accountRegistrationMode = false;
  let accountPreferencesLoaded = false;
  let accountReady = false;
  let accountSessionGeneration = 0;
  let resolveReady = null;
  const readyPromise = new Promise((resolve) => { resolveReady = resolve; });

  const el = {};
  const collect = () => {
    for (const [key, id] of Object.entries({
      dialog: 'account-dialog', kicker: 'account-dialog-kicker', title: 'account-dialog-title', close: 'account-dialog-close',
      intro: 'account-auth-intro', heading: 'account-auth-heading', description: 'account-auth-description',
      status: 'account-dialog-status', form: 'account-form', name: 'account-name', password: 'account-password',
      eye: 'account-password-visibility', options: 'account-options', remember: 'account-remember-password',
      autoLogin: 'account-auto-login', confirmField: 'account-confirm-field', confirm: 'account-confirm-password',
      error: 'account-form-error', success: 'account-form-success', submit: 'account-submit',
      switchHint: 'account-auth-switch-hint', toggle: 'account-mode-toggle', signedIn: 'account-signed-in',
      currentName: 'account-current-name', recoveryOpen: 'account-recovery-open', logout: 'account-logout',
      sidebarOpen: 'account-open', sidebarLabel: 'account-sidebar-label', sidebarStatus: 'account-sidebar-status',
    })) el[key] = byId(id);
  };

  const snapshot = () => ({ ...status, ready: accountReady, sessionGeneration: accountSessionGeneration });
  const announce = () => window.dispatchEvent(new CustomEvent('account-status-changed', { detail: snapshot() }));
  const signedIn = () => status.authenticated === true;
  const messageOf = () => (typeof status.message === 'string' ? status.message : '');
  const desktopUnreachable = () => Boolean(window.runtimeUi && window.runtimeUi.linkDown());
  const show = (node, on) => { if (node) node.hidden = !on; };
  const setText = (node, text) => { if (node) node.textContent = text; };

  const resetPasswordVisibility = () => {
    if (el.password) el.password.type = 'password';
    if (el.eye) {
      el.eye.setAttribute('aria-pressed', 'false');
      el.eye.setAttribute('aria-label', '显示密码');
    }
  };

  const savedPasswordApplies = () => !accountRegistrationMode && status.hasSavedPassword === true &&
    typeof status.savedAccount === 'string' && el.name && el.name.value.trim() === status.savedAccount;

  const updateSavedPasswordHint = () => {
    if (!el.password) return;
    const saved = savedPasswordApplies();
    el.password.required = !saved;
    el.password.placeholder = saved ? '已保存密码，可直接登录' : accountRegistrationMode ? '设置密码，至少 6 位' : '输入密码';
  };

  const renderSidebarAndStatusLine = () => {
    let label = '用户管理';
    let sidebar;
    let line;
    if (status.configured !== true) {
      // The account service is not to blame when the page cannot reach the desktop.
      sidebar = inDesktop ? (desktopUnreachable() ? '未连接' : '账号服务异常') : '浏览器预览';
      line = inDesktop ? messageOf() : '浏览器预览不提供账号服务。';
    } else if (signedIn()) {
      label = status.account ? String(status.account) : '已登录';
      sidebar = '已登录';
      line = messageOf();
    } else {
      sidebar = '未登录';
      line = messageOf() || '请登录账号。';
    }
    setText(el.sidebarLabel, label);
    setText(el.sidebarStatus, sidebar);
    setText(el.status, line);
    if (el.status) el.status.hidden = !signedIn() && (line === '' || ROUTINE_MESSAGES.has(line));
  };

  const renderAccountStatus = () => {
    if (!el.dialog) return;
    const on = signedIn();
    const registering = accountRegistrationMode;
    renderSidebarAndStatusLine();
    show(el.signedIn, on);
    show(el.logout, on);
    show(el.recoveryOpen, !on);
    show(el.form, !on);
    show(el.intro, !on);
    el.dialog.classList.toggle('account-auth-view', !on);
    setText(el.title, on ? '用户中心' : registering ? '创建你的 Kova 账号' : '欢迎使用 Kova');
    setText(el.kicker, on ? 'KOVA 用户中心' : 'KOVA ACCOUNT');
    setText(el.heading, registering ? '准备好，开启你的 Kova 体验' : '你的游戏体验，从这里开始');
    setText(el.description, registering ? '设置账号和密码，注册后即可登录。' : '登录账号，开启更顺手的 Kova。');
    setText(el.switchHint, registering ? '已经有账号了？' : '初次见面？欢迎加入');
    setText(el.currentName, on && status.account ? String(status.account) : '-');
    const locked = accountBusy || status.configured !== true;
    el.submit.disabled = locked;
    el.toggle.disabled = locked;
    show(el.confirmField, registering);
    el.confirm.required = registering;
    show(el.options, !registering);
    if (!accountPreferencesLoaded) {
      el.remember.checked = status.rememberPassword === true;
      el.autoLogin.checked = status.autoLogin === true;
      if (!el.name.value && typeof status.savedAccount === 'string') el.name.value = status.savedAccount;
      accountPreferencesLoaded = true;
    }
    for (const field of [el.name, el.password, el.confirm, el.remember, el.autoLogin]) field.disabled = accountBusy;
    updateSavedPasswordHint();
    el.submit.textContent = accountBusy
      ? (registering ? '正在创建账号…' : '正在登录…')
      : (registering ? '创建账号' : '登录 Kova');
    el.toggle.textContent = registering ? '返回登录' : '创建 Kova 账号 ↗';
    el.password.autocomplete = registering ? 'new-password' : 'current-password';
    if (on) resetPasswordVisibility();
    el.eye.disabled = accountBusy;
    el.form.setAttribute('aria-busy', accountBusy ? 'true' : 'false');
  };

  const identityChanged = (next) => Boolean(next) && (
    (next.authenticated === true) !== signedIn() || (next.account ?? null) !== (status.account ?? null));

  const takeStatus = (next) => {
    status = next && typeof next === 'object' ? next : { configured: false, authenticated: false, message: '' };
  };

  const refreshAccountStatus = async (showError) => {
    const generation = accountSessionGeneration;
    try {
      const answer = await invoke('account', { request: { action: 'status' } });
      if (generation !== accountSessionGeneration) return status;
      const wasSignedIn = signedIn();
      if (identityChanged(answer)) accountSessionGeneration += 1;
      takeStatus(answer);
      // Signed out by nobody in this page: the back end's reason is said, not only shown
      // in the dialog.
      if (wasSignedIn && !signedIn() && messageOf() && !ROUTINE_MESSAGES.has(messageOf())) toast(messageOf(), 'warning');
    } catch (error) {
      if (generation !== accountSessionGeneration) return status;
      const text = failureText(error);
      status = { configured: false, authenticated: false, account: null, message: text };
      accountSessionGeneration += 1;
      if (showError === true) toast(text, 'error');
    }
    renderAccountStatus();
    announce();
    return status;
  };

  // Other tabs of this page read the state again at once.
  const tellOtherTabs = () => {
    try {
      localStorage.setItem(CHANGED_KEY, String(Date.now()));
    } catch (_) { /* without storage the others follow by their reads */ }
  };

  const hideBoxes = () => { show(el.error, false); show(el.success, false); };
  const showError = (text) => { setText(el.error, text); show(el.error, true); };
  const clearForm = () => { el.form.reset(); };

  const submitAccount = async () => {
    if (accountBusy || status.configured !== true) return;
    const registering = accountRegistrationMode;
    const name = el.name.value.trim();
    const password = el.password.value;
    if (registering) {
      if (Array.from(password).length < MIN_PASSWORD) { showError('密码长度不能少于 6 位。'); return; }
      if (el.confirm.value !== password) { showError('两次输入的密码不一致。'); return; }
    }
    accountBusy = true;
    renderAccountStatus();
    hideBoxes();
    // The password lives only in its field: taken for this one request, then gone.
    const request = registering
      ? { action: 'register', account: name, password, confirm_password: el.confirm.value }
      : { action: 'login', account: name, password, remember_password: el.remember.checked, auto_login: el.autoLogin.checked };
    el.password.value = '';
    el.confirm.value = '';
    try {
      const answer = await invoke('account', { request });
      if (registering) {
        accountRegistrationMode = false;
        clearForm();
        accountPreferencesLoaded = false;
        status = { ...status, message: '注册成功，请登录账号。' };
        setText(el.success, '注册成功！请使用刚注册的账号和密码登录。');
        show(el.success, true);
        toast('注册成功，请登录账号。', 'success');
      } else {
        takeStatus(answer);
        accountSessionGeneration += 1;
        clearForm();
        accountPreferencesLoaded = false;
        show(el.success, false);
        toast(status.account ? '已登录：' + String(status.account) : '已登录。', 'success');
        tellOtherTabs();
        if (el.dialog.open) el.dialog.close();
      }
    } catch (error) {
      showError(failureText(error));
      show(el.success, false);
    } finally {
      accountBusy = false;
      renderAccountStatus();
      announce();
      if (!accountRegistrationMode && !el.success.hidden && registering) {
        el.name.value = name;
        updateSavedPasswordHint();
        el.password.focus();
      }
    }
  };

  const logoutAccount = async () => {
    if (accountBusy) return;
    accountBusy = true;
    renderAccountStatus();
    try {
      takeStatus(await invoke('account', { request: { action: 'logout' } }));
      accountSessionGeneration += 1;
      accountPreferencesLoaded = false;
      toast('已退出账号。', 'success');
      tellOtherTabs();
    } catch (error) {
      toast(failureText(error), 'error');
    } finally {
      accountBusy = false;
      renderAccountStatus();
      announce();
    }
  };

  const toggleMode = () => {
    accountRegistrationMode = !accountRegistrationMode;
    status = { ...status, message: '' };
    hideBoxes();
    resetPasswordVisibility();
    renderAccountStatus();
    el.name.focus();
  };

  const toggleVisibility = () => {
    const plain = el.password.type === 'password';
    el.password.type = plain ? 'text' : 'password';
    el.eye.setAttribute('aria-pressed', plain ? 'true' : 'false');
    el.eye.setAttribute('aria-label', plain ? '隐藏密码' : '显示密码');
  };

  const openAccount = () => {
    if (el.dialog && !el.dialog.open) el.dialog.showModal();
    return refreshAccountStatus(false);
  };

  const wire = () => {
    el.form.addEventListener('submit', (e) => { e.preventDefault(); submitAccount(); });
    el.toggle.addEventListener('click', toggleMode);
    el.eye.addEventListener('click', toggleVisibility);
    el.name.addEventListener('input', updateSavedPasswordHint);
    el.remember.addEventListener('change', () => { if (!el.remember.checked) el.autoLogin.checked = false; });
    el.autoLogin.addEventListener('change', () => { if (el.autoLogin.checked) el.remember.checked = true; });
    el.logout.addEventListener('click', logoutAccount);
    el.close.addEventListener('click', () => el.dialog.close());
    if (el.sidebarOpen) el.sidebarOpen.addEventListener('click', openAccount);
  };

  window.accountAccess = Object.freeze({
    getStatus: () => ({ ...status }),
    whenReady: () => readyPromise,
    isReady: () => accountReady,
    getSessionGeneration: () => accountSessionGeneration,
    open: openAccount,
    refresh: (showErrorToast) => refreshAccountStatus(showErrorToast === true),
  });

  const start = async () => {
    collect();
    if (el.dialog) wire();
    await refreshAccountStatus(false);
    accountReady = true;
    resolveReady({ ...status });
    announce();
    window.dispatchEvent(new Event('account-startup-ready'));
    let ticks = 0;
    setInterval(() => {
      ticks += 1;
      if (!accountReady || accountBusy || document.visibilityState === 'hidden') return;
      if (!signedIn() && ticks < SIGNED_OUT_READS_EVERY) return;
      ticks = 0;
      refreshAccountStatus(false);
    }, FOLLOW_MS);
    const readNow = () => {
      if (!accountReady || accountBusy) return;
      ticks = 0;
      refreshAccountStatus(false);
    };
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') readNow(); });
    window.addEventListener('storage', (e) => { if (e.key === CHANGED_KEY) readNow(); });
    // Lost or regained the desktop: the sidebar says which, and a regained one is read again.
    window.addEventListener('kova:link', (e) => {
      renderAccountStatus();
      if (e.detail && e.detail.state === 'open') readNow();
    });
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();

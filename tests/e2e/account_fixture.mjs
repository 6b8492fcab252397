// The frame's own answers and account statuses as the back end gives them, for the
// account, recovery and update dialogs.
export const frameAnswers = {
  startup_recovery_status: { value: 1 },
  resident_status: { value: { monitoring: true } },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } },
};

export const signedOut = (over = {}) => ({
  configured: true, authenticated: false, account: null, message: '账号状态已读取。',
  rememberPassword: false, autoLogin: false, savedAccount: null, hasSavedPassword: false, ...over,
});
export const signedIn = (name, over = {}) => signedOut({ authenticated: true, account: name, message: '', ...over });

// Records every toast's text and kind, and every account event's detail.
export const watchToastsAndEvents = () => {
  window.__toasts = [];
  window.__accountEvents = [];
  window.addEventListener('account-status-changed', (e) => window.__accountEvents.push(e.detail));
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toasts.push(n.textContent);
    }
  }).observe(document, { childList: true, subtree: true });
};

export const accountView = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    label: el('account-sidebar-label').textContent,
    sidebar: el('account-sidebar-status').textContent,
    line: el('account-dialog-status').hidden ? null : el('account-dialog-status').textContent,
    title: el('account-dialog-title').textContent,
    form: !el('account-form').hidden,
    signedIn: !el('account-signed-in').hidden,
    submit: el('account-submit').disabled ? 'disabled' : 'enabled',
  };
});

export const openAccountDialog = async (page) => {
  await page.click('#account-open');
  await page.waitForSelector('#account-dialog[open]');
};

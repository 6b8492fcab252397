// Game library page module. Carries the shared confirmation dialog that every page
// asks through requestAppConfirmation.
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

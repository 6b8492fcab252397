// The account module's face towards the frame. Until the account dialog and its
// session reading exist, the account state counts as read at start, so the frame
// makes its first navigation straight away.
(() => {
  'use strict';
  if (window.accountAccess) return;
  let generation = 0;
  window.accountAccess = Object.freeze({
    getStatus: () => null,
    isReady: () => true,
    whenReady: () => Promise.resolve(),
    getSessionGeneration: () => generation,
    open: () => {},
    refresh: () => Promise.resolve(null),
  });
  window.dispatchEvent(new Event('account-startup-ready'));
})();

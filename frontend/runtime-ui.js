// Whether the front end is on screen: pages poll only while it is, and stop their
// timers the moment the window is hidden or minimised. Also answers the back end's
// window-return requests once the page has really painted.
(() => {
  'use strict';

  const shell = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function'
    ? window.__KOVA_SHELL__ : null;

  let presented = true;
  let frame = 0;
  let lastToken = 0;

  const shown = () => presented && document.visibilityState !== 'hidden';

  const visible = (page) => {
    if (!shown()) return false;
    if (page === undefined || page === null) return true;
    const section = document.getElementById('page-' + page);
    return Boolean(section && section.classList.contains('active'));
  };

  const raise = () => window.dispatchEvent(new CustomEvent('runtime-ui-update', { detail: { visible: shown() } }));

  // Hidden: tell pages at once. Shown: once per animation frame, merging bursts.
  const notify = () => {
    if (!shown()) {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      raise();
      return;
    }
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      raise();
    });
  };

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  const onReturnRequest = async (payload) => {
    if (!Number.isSafeInteger(payload) || payload <= lastToken) return;
    lastToken = payload;
    notify();
    await nextFrame();
    await nextFrame();
    if (!shown() || lastToken !== payload) return;
    try {
      await shell.emitTo('main', 'window-return-ready', payload);
    } catch (e) {
      console.warn('普通回窗确认发送失败', e);
    }
  };

  // Whether the page has lost the desktop: opened without its token, or the desktop ended
  // or stopped answering. What the page read before is then no longer the present.
  const linkDown = () => {
    const state = shell && typeof shell.link === 'function' ? shell.link().state : '';
    return state === 'no-access' || state === 'unreachable';
  };

  const linkMessage = () => {
    const message = shell && typeof shell.link === 'function' ? shell.link().message : '';
    return message ? String(message) : '无法连接 Kova 桌面程序';
  };

  // A page's part that shows what the desktop said follows the link through this:
  // `lost(message)` at once when the link is down already and on every loss, and
  // `regained()` when the desktop answers again after a loss (not at the first
  // connection, before which nothing was read).
  const followLink = ({ lost, regained }) => {
    let down = linkDown();
    if (down) lost(linkMessage());
    window.addEventListener('kova:link', () => {
      if (linkDown()) {
        down = true;
        lost(linkMessage());
        return;
      }
      if (!down) return;
      down = false;
      if (regained) regained();
    });
  };

  // The controls in `roots` (ids or elements, each a control or holding some) are out
  // of use while the desktop is lost: `hold()` takes
  // every enabled one (and any a page adds or enables meanwhile, `skip` excepted) and
  // `release()` gives back only those it took, so a control its page had disabled for
  // its own reason stays so.
  const CONTROLS = 'button, input, select, textarea';
  const holdControls = (roots, skip) => {
    const nodes = () => roots.map((root) => (typeof root === 'string' ? document.getElementById(root) : root))
      .filter(Boolean);
    let observer = null;
    const controlsOf = (root, selector) => [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)];
    const take = () => {
      for (const root of nodes()) {
        for (const control of controlsOf(root, CONTROLS)) {
          if (control.disabled || (skip && control.matches(skip))) continue;
          control.disabled = true;
          control.dataset.linkHeld = 'true';
        }
      }
    };
    const hold = () => {
      take();
      if (observer) return;
      observer = new MutationObserver(take);
      for (const root of nodes()) {
        observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
      }
    };
    const release = () => {
      if (observer) observer.disconnect();
      observer = null;
      for (const root of nodes()) {
        for (const control of controlsOf(root, '[data-link-held]')) {
          control.disabled = false;
          delete control.dataset.linkHeld;
        }
      }
    };
    return { hold, release };
  };

  // --- the page without its desktop, by one rule for every page and dialog: at a loss
  // every control is held unless it is marked local (it never asks the desktop:
  // navigation, tabs, a dialog's close or cancel, a filter of what is shown), controls
  // drawn later and those of every open dialog included; every value marked as read
  // from the desktop (`data-link-value`) is shown unknown, "—" where it was never read;
  // every open dialog says the link's state inside it, where the page's banner is
  // hidden behind the dialog's backdrop. When the desktop answers again the controls are
  // given back, and each page and dialog reads again through its own followLink.
  const LOCAL = ['[data-link-local]', '.nav-btn', '[role="tab"]', '[data-dialog-close]', '[data-power-close]',
    '[data-diagnostic-close]', '[data-policy-close]', '[data-memory-close]'].join(', ');
  // What a value shows before its first reading.
  const NEVER_READ = new Set(['', '—', '--', '-', '…', '读取中', '读取中…', '未读取', '尚未检测', '待检测', '尚未检查',
    '尚未测量', '未测量', '资源尚未测量', '链路尚未诊断', 'Headless ETW · 尚未检测', '正在读取安装状态…']);
  const UNKNOWN = '未知';
  const NOTICE = 'data-link-notice';

  // A value shown at the loss was read; one still showing a placeholder never was, and
  // stays so whatever its page draws into it meanwhile.
  const markUnknown = (atLoss) => {
    for (const value of document.querySelectorAll('[data-link-value]')) {
      const shown = value.textContent.trim();
      if (atLoss && !NEVER_READ.has(shown)) value.dataset.linkWasRead = '';
      const wanted = 'linkWasRead' in value.dataset ? UNKNOWN : '—';
      if (shown !== wanted) value.textContent = wanted;
    }
  };
  const sayInDialogs = (message) => {
    for (const dialog of document.querySelectorAll('dialog')) {
      const notice = dialog.querySelector(`:scope > [${NOTICE}]`);
      if (!dialog.open) {
        if (notice) notice.remove();
        continue;
      }
      if (notice && notice === dialog.firstElementChild && notice.textContent === message) continue;
      const line = notice || document.createElement('p');
      line.setAttribute(NOTICE, '');
      line.className = 'link-dialog-state';
      line.setAttribute('role', 'status');
      line.textContent = message;
      dialog.prepend(line);
    }
  };

  const rule = { down: false, held: null, observer: null, busy: false };
  const enforce = (atLoss) => {
    if (!rule.down || rule.busy) return;
    rule.busy = true;
    try {
      markUnknown(atLoss === true);
      sayInDialogs(linkMessage());
    } finally {
      rule.busy = false;
    }
  };
  const linkLost = () => {
    rule.down = true;
    document.documentElement.dataset.link = 'down';
    if (!rule.held) rule.held = holdControls([document.body], LOCAL);
    rule.held.hold();
    enforce(true);
    if (rule.observer) return;
    rule.observer = new MutationObserver(() => enforce(false));
    rule.observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
      attributeFilter: ['open'] });
  };
  const linkRegained = () => {
    rule.down = false;
    delete document.documentElement.dataset.link;
    if (rule.observer) rule.observer.disconnect();
    rule.observer = null;
    if (rule.held) rule.held.release();
    for (const notice of document.querySelectorAll(`dialog > [${NOTICE}]`)) notice.remove();
    for (const value of document.querySelectorAll('[data-link-was-read]')) delete value.dataset.linkWasRead;
  };

  if (shell) followLink({ lost: linkLost, regained: linkRegained });

  // --- long work, whichever tab asked for it. The desktop tells every page when a long
  // work starts and ends ('long-work': its `work` name and `phase`); a page part that
  // shows such work follows it through this: `started(payload)` when one of `works`
  // starts, `ended(payload)` when it has ended. What it shows in between it reads from
  // the work's own status, as a page opened during the work does.
  const workFollowers = [];
  const followWork = (works, { started, ended }) => {
    workFollowers.push({ works: new Set(works), started, ended });
  };
  const onLongWork = (event) => {
    const payload = event && event.payload;
    if (!payload || typeof payload.work !== 'string') return;
    for (const follower of workFollowers) {
      if (!follower.works.has(payload.work)) continue;
      const handler = payload.phase === 'started' ? follower.started : payload.phase === 'ended' ? follower.ended : null;
      try {
        if (handler) handler(payload);
      } catch (e) {
        console.warn('长任务跟随失败', e);
      }
    }
  };

  window.runtimeUi = Object.freeze({ visible, linkDown, linkMessage, followLink, followWork });

  document.addEventListener('visibilitychange', notify);
  window.addEventListener('runtime-page-changed', notify);
  window.addEventListener('focus', notify);

  if (shell) {
    shell.listen('window-presentation', (event) => {
      const next = event.payload === true;
      if (next === presented) return;
      presented = next;
      notify();
    }).catch((e) => console.warn('窗口显示状态订阅失败', e));
    shell.listen('window-return-request', (event) => onReturnRequest(event.payload))
      .catch((e) => console.warn('普通回窗计时订阅失败', e));
    shell.listen('long-work', onLongWork).catch((e) => console.warn('长任务订阅失败', e));
  }
})();

// Icons by name for markup and scripts, and the one shared tooltip for every element
// that carries data-tip.
(() => {
  'use strict';

  const registry = () => window.dynamicIcons || {};

  // An empty element for a name the registry lacks: the label beside it still shows.
  const dynamicIcon = (name) => {
    const svg = Object.prototype.hasOwnProperty.call(registry(), name) ? registry()[name] : '';
    return '<span class="approved-icon" aria-hidden="true">' + svg + '</span>';
  };

  const fillIcon = (element, name) => {
    const icons = registry();
    element.innerHTML = Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : '';
  };

  const hydrateApprovedIcons = (root) => {
    const scope = root && typeof root.querySelectorAll === 'function' ? root : document;
    if (scope !== document && scope.hasAttribute && scope.hasAttribute('data-approved-icon')) {
      fillIcon(scope, scope.getAttribute('data-approved-icon'));
    }
    for (const element of scope.querySelectorAll('[data-approved-icon]')) {
      fillIcon(element, element.getAttribute('data-approved-icon'));
    }
  };

  // The markup's own drawings give way to registry icons once the page has loaded.
  const replacements = [
    ['#window-minimize', 'minus'],
    ['#window-maximize', 'maximize'],
    ['#window-close', 'x'],
    ['#btn-export-shadow', 'download'],
    ['#btn-export-shadow-settings', 'settings-2'],
    ['#btn-pause-chart', 'pause'],
    ['#btn-clear-tuning-history', 'rotate-ccw'],
    ['.nav-btn[data-page="monitor"] .nav-icon', 'activity'],
    ['.nav-btn[data-page="optimize"] .nav-icon', 'sliders-horizontal'],
    ['.nav-btn[data-page="baseline"] .nav-icon', 'chart-no-axes-column'],
    ['.nav-btn[data-page="review"] .nav-icon', 'chart-no-axes-combined'],
    ['.nav-btn[data-page="power-plan"] .nav-icon', 'plug-zap'],
    ['.nav-btn[data-page="live-player"] .nav-icon', 'tv-minimal-play'],
    ['#btn-game-detect', 'plus'],
    ['.library-footer .status-dot', 'radio'],
    ['.policy-empty', 'scan-line'],
  ];

  const replaceMarkupIcons = () => {
    for (const [selector, name] of replacements) {
      const element = document.querySelector(selector);
      if (!element) continue;
      // Buttons keep their accessible name; only the drawing changes.
      const holder = element.querySelector('.approved-icon') || element;
      fillIcon(holder, name);
    }
  };

  // --- tooltip
  let tooltip = null;
  let owner = null;
  let pressed = null;

  const supportsPopover = () => typeof HTMLElement.prototype.showPopover === 'function';

  const describe = (element, add) => {
    const ids = (element.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean)
      .filter((id) => id !== 'dynamic-tooltip');
    if (add) ids.push('dynamic-tooltip');
    if (ids.length) element.setAttribute('aria-describedby', ids.join(' '));
    else element.removeAttribute('aria-describedby');
  };

  const hide = () => {
    if (!tooltip || !owner) return;
    describe(owner, false);
    owner = null;
    if (supportsPopover()) {
      try { tooltip.hidePopover(); } catch (_) {}
    } else {
      tooltip.hidden = true;
    }
  };

  const clamp = (value, low, high) => Math.max(low, Math.min(value, high));

  const place = (target) => {
    const margin = 8;
    const rect = target.getBoundingClientRect();
    const tip = tooltip.getBoundingClientRect();
    const viewW = document.documentElement.clientWidth;
    const viewH = document.documentElement.clientHeight;
    let left;
    let top;
    const topbar = target.closest('.topbar');
    if (topbar) {
      // Native windows embedded in the page cannot be covered by the top layer: stay in the bar.
      const bar = topbar.getBoundingClientRect();
      const actions = topbar.querySelector('.window-actions');
      const right = actions ? actions.getBoundingClientRect().left - margin : bar.right - margin;
      left = Math.max(margin, right - tip.width);
      top = bar.top + (bar.height - tip.height) / 2;
    } else {
      left = rect.right - tip.width;
      top = rect.top - margin - tip.height;
      if (top < margin) top = rect.bottom + margin;
      left = clamp(left, margin, viewW - margin - tip.width);
      top = clamp(top, margin, viewH - margin - tip.height);
    }
    tooltip.style.left = Math.round(left) + 'px';
    tooltip.style.top = Math.round(top) + 'px';
  };

  const show = (target) => {
    if (!tooltip) return;
    const text = target.getAttribute('data-tip');
    if (!text || target.disabled || target === pressed) return;
    if (owner && owner !== target) describe(owner, false);
    owner = target;
    tooltip.textContent = text;
    if (supportsPopover()) {
      try { tooltip.showPopover(); } catch (_) {}
    } else {
      const dialog = target.closest('dialog[open]');
      (dialog || document.body).appendChild(tooltip);
      tooltip.hidden = false;
    }
    describe(target, true);
    place(target);
  };

  const tipOwner = (node) => (node && node.closest ? node.closest('[data-tip]') : null);

  const createTooltip = () => {
    if (document.getElementById('dynamic-tooltip')) return;
    tooltip = document.createElement('div');
    tooltip.id = 'dynamic-tooltip';
    tooltip.className = 'dynamic-tooltip';
    tooltip.setAttribute('role', 'tooltip');
    if (supportsPopover()) {
      tooltip.setAttribute('popover', 'manual');
    } else {
      tooltip.hidden = true;
      tooltip.style.zIndex = '1000';
    }
    document.body.appendChild(tooltip);

    document.addEventListener('pointerover', (e) => {
      const target = tipOwner(e.target);
      if (target && target !== owner) show(target);
    });
    document.addEventListener('pointerout', (e) => {
      if (!owner) return;
      const next = e.relatedTarget;
      if (!next || !owner.contains(next)) hide();
    });
    document.addEventListener('focusin', (e) => {
      const target = tipOwner(e.target);
      if (target) show(target);
    });
    document.addEventListener('focusout', hide);
    document.addEventListener('scroll', hide, true);
    document.addEventListener('pointerdown', (e) => {
      pressed = tipOwner(e.target);
      hide();
    });
    document.addEventListener('pointerup', () => { pressed = null; });
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') hide(); });
    window.addEventListener('resize', hide);
    window.addEventListener('blur', hide);
    document.addEventListener('visibilitychange', hide);
  };

  window.dynamicIcon = dynamicIcon;
  window.hydrateApprovedIcons = hydrateApprovedIcons;

  const onLoaded = () => {
    createTooltip();
    replaceMarkupIcons();
    hydrateApprovedIcons();
  };
  if (document.readyState === 'complete') onLoaded();
  else window.addEventListener('load', onLoaded, { once: true });
})();

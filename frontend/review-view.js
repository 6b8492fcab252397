// The review page's face: the texts and tones of the components and capture-chain
// columns, the page notice and the one detail dialog `review-dialog`, which also asks
// the install confirmation. The capability controller and the resource controller
// render through `window.reviewView`; nothing of it is stored beyond this page load.
(() => {
  'use strict';

  const get = (id) => document.getElementById(id);
  if (!get('page-review')) return;

  const MISSING_TEXT = '未获得';
  const MISSING_NUMBER = '不可读';

  const state = {
    lastCapability: null,
    // { report } after a check that answered, { error } after one that failed.
    lastChain: null,
    // The resolver of the install confirmation the dialog waits for, if any.
    answer: null,
  };

  const present = (value) => value !== undefined && value !== null;
  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return present(error) ? String(error) : '';
  };

  const escape = (value) => (present(value) ? String(value) : '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');

  const drawing = (name) => {
    const icons = window.reviewAssets && window.reviewAssets.icons;
    return (icons && typeof name === 'string' && Object.prototype.hasOwnProperty.call(icons, name) && icons[name]) || '';
  };
  const icon = (name) => '<span class="review-icon" aria-hidden="true">' + drawing(name) + '</span>';

  const number = (value, decimals) => (finite(value) ? value.toFixed(decimals === undefined ? 0 : decimals) : MISSING_NUMBER);
  // A number with its unit, or the missing text alone (never "不可读 ms").
  const measured = (value, decimals, unit) => (finite(value) ? number(value, decimals) + unit : MISSING_NUMBER);

  const text = (id, value, tone) => {
    const element = get(id);
    if (!element) return;
    element.textContent = present(value) ? String(value) : '';
    element.setAttribute('data-tone', tone || '');
  };

  const button = (id, label, iconName) => {
    const element = get(id);
    if (element) element.innerHTML = (iconName ? icon(iconName) : '') + '<span>' + escape(label) + '</span>';
  };

  const notice = (value, tone) => text('review-notice', value, tone);

  const rows = (pairs) => '<dl class="details">' + (Array.isArray(pairs) ? pairs : [])
    .map(([label, value]) => '<div class="details-row"><dt>' + escape(label) + '</dt><dd>'
      + escape(present(value) ? value : MISSING_TEXT) + '</dd></div>')
    .join('') + '</dl>';

  // --- the dialog

  const dialog = get('review-dialog');

  const settle = (accepted) => {
    const answer = state.answer;
    state.answer = null;
    if (answer) answer(accepted);
  };

  const close = (accepted) => {
    const body = get('review-dialog-body');
    const footer = get('review-dialog-footer');
    if (body) body.replaceChildren();
    if (footer) footer.replaceChildren();
    if (dialog && dialog.open) dialog.close();
    settle(accepted === true);
  };

  const footerButton = (label, className, id, onClick) => {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = className;
    if (id) element.id = id;
    element.textContent = label;
    element.addEventListener('click', onClick);
    return element;
  };

  const details = (title, html, confirmLabel) => {
    if (!dialog) return;
    if (dialog.open || state.answer) close(false);
    const heading = get('review-dialog-title');
    if (heading) heading.textContent = present(title) ? String(title) : '';
    const body = get('review-dialog-body');
    if (body) body.innerHTML = present(html) ? String(html) : '';
    const footer = get('review-dialog-footer');
    const confirming = present(confirmLabel) && confirmLabel !== '';
    const dismiss = footerButton(confirming ? '取消' : '关闭', 'btn-secondary', '', () => close(false));
    dismiss.dataset.linkLocal = '';
    if (footer) {
      footer.appendChild(dismiss);
      if (confirming) footer.appendChild(footerButton(String(confirmLabel), 'btn-primary', 'review-confirm-install', () => close(true)));
    }
    dialog.showModal();
    dismiss.focus();
  };

  if (dialog) {
    // Escape closes through the same path as the buttons, so a waiting confirmation says no.
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      close(false);
    });
    const closeIcon = get('review-close-dialog');
    if (closeIcon) closeIcon.addEventListener('click', () => close(false));
  }

  const confirmInstall = (status) => {
    const s = status && typeof status === 'object' ? status : {};
    const verified = (flag) => (flag === true ? '已验证' : '未通过');
    const html = '<p>将打开官方 MSI 安装界面。请保存工作，阅读安装程序中的许可与提示；不会自动接受许可。</p>' + rows([
      ['固定版本', s.version],
      ['安装包', s.package_path],
      ['SHA256', verified(s.hash_verified)],
      ['数字签名', verified(s.signature_verified)],
    ]);
    details('安装官方组件', html, '打开官方安装程序');
    if (!dialog || !dialog.open) return Promise.resolve(false);
    return new Promise((resolve) => { state.answer = resolve; });
  };

  // --- components column

  const capability = (report, error) => {
    const failed = !report || typeof report !== 'object';
    const hadEarlier = Boolean(state.lastCapability);
    if (!failed) state.lastCapability = report;
    const r = failed ? {} : report;
    const tone = failed ? 'error' : r.ready === true ? 'success' : 'warning';
    const readiness = failed ? '读取失败' : r.ready === true ? '就绪' : '未就绪';
    text('review-component-state', readiness, tone);
    text('review-headless-summary', 'Headless ETW · ' + (failed ? '读取失败' : r.headless_ready === true ? '就绪' : '未就绪'), tone);
    text('review-console-state', failed ? '未知' : r.headless_ready === true ? '可用' : '不可用', tone);
    const version = present(r.api_version) && r.api_version !== ''
      ? String(r.api_version) + (r.version_verified === true ? ' · 已验证' : ' · 未验证') : '未发现';
    text('review-version-state', failed ? '未知' : version, '');
    const running = r.service_installed === true && r.service_running === true;
    text('review-service-state', failed ? '未知' : running ? '运行中' : r.service_installed === true ? '已安装，未运行' : '未安装',
      !failed && r.service_running === true ? 'success' : '');
    const api = r.api_handshake === true ? '已连通 · 仅诊断' : (present(r.api_status) && r.api_status !== '' ? String(r.api_status) : '未连接');
    text('review-api-state', failed ? '未知' : api, '');
    const detailsButton = get('review-component-details');
    if (detailsButton && state.lastCapability) detailsButton.disabled = false;
    if (failed) {
      notice('组件检测失败：' + errorText(error) + (hadEarlier ? '；详情保留上次成功读取记录。' : ''), 'error');
    } else {
      notice(present(r.message) && r.message !== '' ? r.message : '组件检测完成。', tone);
    }
  };

  const componentDetails = () => {
    const r = state.lastCapability;
    if (!r) return;
    details('官方采集组件', rows([
      ['检测说明', r.message],
      ['服务名称', r.service_name],
      ['组件版本', r.api_version],
      ['版本验证', r.version_verified === true ? '通过' : '未通过'],
      ['API DLL', r.api_dll],
      ['Headless 程序', r.headless_console],
      ['Headless ETW', r.headless_ready === true ? '就绪' : '未就绪'],
      ['Service / API', r.api_status],
      ['链路边界', '握手不等于自检通过；游戏表现检测还需要 Service/API 与 Headless 均就绪。'],
    ]));
  };

  // --- capture-chain column

  const passedChain = (r) => r.supported === true && r.process_cleaned_up === true;
  const chainLabel = (r) => {
    if (!r) return '检查失败';
    if (r.process_cleaned_up === false) return '清理失败';
    return passedChain(r) ? '检查通过' : '检查未通过';
  };

  const chainStat = (label, value, decimals, unit) => '<div class="review-stat"><span>' + escape(label) + '</span><strong>'
    + escape(number(value, decimals)) + (finite(value) ? '<small>' + escape(unit) + '</small>' : '') + '</strong></div>';

  // `kept`: the outcome of a check that ended before this page opened, shown again.
  const chain = (report, error, kept) => {
    const r = report && typeof report === 'object' ? report : null;
    state.lastChain = r ? { report: r } : { error: errorText(error) };
    const label = chainLabel(r);
    const passed = Boolean(r) && passedChain(r);
    const tone = passed ? 'success' : 'error';
    text('review-chain-state', label, tone);
    text('review-chain-summary', label, tone);
    const message = r ? (present(r.message) && r.message !== '' ? String(r.message) : '') : errorText(error);
    const result = get('presentmon-conformance-result');
    if (result) {
      result.innerHTML = passed
        ? '<div class="review-stats">'
          + chainStat('有效帧事件', r.sample_count, 0, '帧')
          + chainStat('帧间隔中位数', r.median_frame_ms, 2, 'ms')
          + chainStat('采集时长', r.capture_seconds, 0, '秒')
          + '</div><p class="review-pass" data-tone="success">' + icon('check')
          + '<span>测试进程已清理 · 正式 Headless ETW 链路通过</span></p>'
        : '<div class="review-empty">' + icon('shield') + '<strong data-tone="error">' + escape(label) + '</strong><small>'
          + escape(message) + '</small></div>';
    }
    if (r && r.process_cleaned_up === false) {
      text('review-chain-note', kept ? '上次检查的测试进程清理失败；重新打开页面后可再次自检。'
        : '测试进程清理失败，已阻止再次自检；重新检测组件不会解除阻断。', 'error');
    } else {
      text('review-chain-note', '仅验证桌面测试链路，不证明所有游戏可采集或反作弊兼容。', '');
    }
    const detailsButton = get('review-chain-details');
    if (detailsButton) detailsButton.disabled = false;
    notice(message || label, tone);
  };

  const chainDetails = () => {
    const outcome = state.lastChain;
    if (!outcome) return;
    if (!outcome.report) {
      details('采集链路检查', rows([['检查失败', outcome.error]]));
      return;
    }
    const r = outcome.report;
    const supported = r.supported === true;
    details('采集链路检查', rows([
      ['结论', passedChain(r) ? '通过' : '未通过'],
      ['说明', r.message],
      ['提供方', r.provider],
      ['正式采集链路', r.official_etw_passed === true ? '通过' : r.official_etw_status],
      ['测试进程 PID', number(r.probe_pid, 0)],
      ['探针目标', number(r.target_fps, 0) + ' FPS · ' + number(r.capture_seconds, 0) + ' 秒'],
      ['有效 / 预期帧数', number(r.sample_count, 0) + ' / ' + number(r.expected_frames, 0)],
      ['样本比例', number(r.sample_ratio, 2)],
      ['帧时间中位数', supported ? measured(r.median_frame_ms, 3, ' ms') : '未获得有效结果'],
      ['中位 FPS', supported ? number(r.median_fps, 1) : '未获得有效结果'],
      ['指标来源', r.metric_source],
      ['测试进程清理', r.process_cleaned_up === true ? '已完成' : '失败'],
      ['测试边界', '仅验证桌面测试链路，不代表游戏兼容、稳定性或性能收益。'],
    ]));
  };

  const on = (id, handler) => {
    const element = get(id);
    if (element) element.addEventListener('click', handler);
  };
  on('review-component-details', componentDetails);
  on('review-chain-details', chainDetails);

  // Icons of the markup: the drawing set loads after this module, so they are put in
  // once the page's start-up scripts have all run.
  const hydrate = () => {
    for (const element of document.querySelectorAll('[data-review-icon]')) {
      element.innerHTML = drawing(element.getAttribute('data-review-icon'));
      element.setAttribute('aria-hidden', 'true');
    }
  };
  if (window.dynamicIcons || document.readyState === 'complete') hydrate();
  else document.addEventListener('DOMContentLoaded', hydrate, { once: true });

  window.reviewView = Object.freeze({
    get, escape, icon, number, text, button, notice, rows, details, capability, chain, confirmInstall,
  });
})();

// The optimize page: the tweak catalogue with each entry's live read-back, the
// rules that decide what may be written now, the cards, and the single switches.
// The back end's read-back is the only truth: a switch is offered only for an entry
// whose state was read, and any write that was not confirmed stops every further
// write for the rest of the page's life.
(() => {
  'use strict';

  const page = document.getElementById('page-optimize');
  const list = document.getElementById('tweak-list-container');
  if (!page || !list) return;

  const DESKTOP_ONLY = '系统能力仅可在 Brumel 桌面应用中使用';
  const OPT_FRESH_MS = 30000;
  const OPT_SPACING_MS = 5000;
  const OPT_WARMUP_MS = 1200;
  const PROTECTION = '操作或恢复未能完整确认，已停止后续写入。请检查失败原因与原始快照；重新读取不会解除此限制。';
  const INCOMPLETE = '系统未返回完整的状态与能力信息';
  const MISMATCH = '操作返回后系统状态与目标不一致，不能确认成功';
  const TIMER_ID = 'timer_precision';
  const RSS_ID = 'rss_queue_count';
  const PROTOCOL_NAMES = {
    direct_measure: '前后差异',
    performance_comparison: '性能对比',
    state_validation: '验证状态',
    cross_reboot: '跨重启实验',
  };

  let busy = false;
  const opt = {
    items: [],
    view: 'standard',
    category: 'all',
    query: '',
    filter: 'all',
    loading: false,
    // Set while a write or a check runs. Its end runs the read the desktop's return
    // asked for meanwhile (`readOnceFree`).
    get busy() { return busy; },
    set busy(flag) {
      busy = Boolean(flag);
      if (!busy) queueMicrotask(() => runOwedRead());
    },
    owedRead: false,
    blocked: '',
    pending: new Set(),
    loaded: false,
    request: null,
    lastReadAt: null,
    // Whether the last list read succeeded: the page's counts stand for nothing else.
    counted: false,
    lastAttemptAt: null,
    scroll: null,
  };

  // --- small helpers
  const assets = () => window.optimizationAssets || { icons: {}, categories: [], copy: {} };
  const has = (object, key) => Boolean(object) && Object.prototype.hasOwnProperty.call(object, key);
  const now = () => performance.now();
  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return String(error);
  };
  const call = (command, args) => (typeof window.invoke === 'function'
    ? window.invoke(command, args === undefined ? {} : args)
    : Promise.reject(new Error(DESKTOP_ONLY)));
  const dialogs = () => window.OptimizationDialogs || null;
  const dialogOpen = () => {
    const dialog = document.getElementById('optimization-dialog');
    return Boolean(dialog && dialog.open);
  };

  const optNode = (id) => document.getElementById('optimization-' + id);
  const optEscape = (value) => String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
  const optIcon = (name, extra) => {
    const icons = assets().icons || {};
    return '<span class="opt-icon' + (extra ? ' ' + extra : '') + '" aria-hidden="true">' +
      (has(icons, name) ? icons[name] : '') + '</span>';
  };
  const valueOf = (item) => (item && item.current_value && typeof item.current_value === 'object'
    ? item.current_value : {});
  const text = (value) => (typeof value === 'string' && value ? value : '');

  // --- presentation rules
  const optCopy = (item) => {
    const copy = assets().copy || {};
    const row = has(copy, item.id) ? copy[item.id] : null;
    return {
      name: row && row.name ? row.name : text(item.name) || String(item.id),
      summary: row && row.summary ? row.summary : text(item.summary),
      source: row && row.source ? row.source : text(item.source),
      group: row ? row.group : undefined,
      parameter: row && row.parameter ? row.parameter : '',
    };
  };

  const optGroup = (item) => {
    if (item.evidence_level === 'Debunked') return 'rejected';
    const group = optCopy(item).group;
    return group || 'advanced';
  };

  const optItem = (id) => opt.items.find((item) => item.id === id) || null;

  const optUnmanagedRss = (item) => item.id === RSS_ID && item.applied === true && item.can_revert === false;

  const optReadbackText = (item) => {
    const v = valueOf(item);
    if (text(v.status_text)) return v.status_text;
    if (item.id === RSS_ID && Array.isArray(v.adapters)) {
      return v.adapters.map((a) => `${a && a.Name !== undefined ? a.Name : ''}：${a && a.Queues !== undefined ? a.Queues : ''} 个队列`)
        .join('；');
    }
    return item.applied === true ? '当前配置符合目标' : '当前未应用此设置';
  };

  const optParameterRestriction = (item) => {
    if (!item || item.id !== TIMER_ID) return '';
    const v = valueOf(item);
    if (v.target_ms === null || v.target_ms === undefined) return '待设置计时器目标';
    if (!finite(v.min_ms) || !finite(v.max_ms) || v.min_ms <= 0 || v.min_ms > v.max_ms) return '计时器合法范围未确认';
    if (!finite(v.target_ms) || v.target_ms < v.min_ms || v.target_ms > v.max_ms) return '计时器目标超出本机范围';
    if (v.apply_ready === false) return text(v.apply_hint) || '计时器参数未就绪';
    return '';
  };

  const optRestriction = (item, includeParameters = true) => {
    if (item.evidence_level === 'Debunked') return '拒绝应用';
    if (item.readonly === true) return '只读提示';
    if (item.implemented !== true) return '设备级能力 · 未开放';
    if (text(item.probe_error)) return '状态读取失败';
    if (item.applied === null || item.applied === undefined) return '正在读取状态';
    const v = valueOf(item);
    if (v.supported === false) return text(v.action_hint) || '当前设备不支持';
    if (includeParameters && item.applied !== true) {
      const parameter = optParameterRestriction(item);
      if (parameter) return parameter;
    }
    if (item.applied === true && item.can_revert !== true && item.can_reset_to_default !== true) return '无原始快照 · 不接管';
    return '';
  };

  // An apply, an off or a revert that did not finish left the setting half made: it
  // reads as off, and its switch offers the off that puts the record back.
  const optHalfMade = (item) => item.unfinished_change === true && item.applied === false;

  const optStatus = (item) => {
    if (text(item.probe_error)) return { label: '读取失败', tone: 'error', icon: 'x' };
    if ((item.applied === null || item.applied === undefined) && item.implemented === true) {
      return { label: '读取中', tone: '', icon: 'rotate-ccw' };
    }
    if (item.readonly === true) return { label: text(valueOf(item).status_text) || '只读提示', tone: '', icon: 'monitor' };
    if (optUnmanagedRss(item)) return { label: '已符合目标 · 非工具管理', tone: 'warning', icon: 'shield' };
    const restriction = optRestriction(item);
    if (restriction) {
      return { label: restriction, tone: item.evidence_level === 'Debunked' ? '' : 'warning', icon: 'shield' };
    }
    if (opt.pending.has(item.id)) return { label: '待重启确认', tone: 'warning', icon: 'rotate-ccw' };
    if (optHalfMade(item)) return { label: '未完成的更改', tone: 'warning', icon: 'shield' };
    if (item.applied === true) {
      return item.can_revert === true
        ? { label: '已应用 · 回读一致', tone: 'success', icon: 'check' }
        : { label: '已启用 · 无原始快照', tone: 'warning', icon: 'shield' };
    }
    return { label: '未应用', tone: '', icon: 'minus' };
  };

  const optBatchCandidate = (item) => item.one_click === true && item.evidence_level === 'Measured' &&
    item.implemented === true && item.readonly !== true;

  const optEligible = (item) => !opt.blocked && !optRestriction(item) && item.applied === false &&
    optBatchCandidate(item);

  // One rule for "applied" on the page: the green edge, the state filter and the
  // overview figure all use it. A read-only entry reports the system, a rejected one
  // is never written, and the network queue entry without a snapshot is not managed
  // by the tool, so none of them counts as applied even when it reads as true.
  const optApplied = (item) => item.applied === true && item.readonly !== true &&
    item.evidence_level !== 'Debunked' && !optUnmanagedRss(item);

  const inView = (item) => {
    const group = optGroup(item);
    const view = opt.view === 'standard' ? group !== 'advanced' && group !== 'rejected' : group === opt.view;
    return view && (opt.category === 'all' || opt.category === group);
  };

  const inScope = (item) => {
    if (!opt.query) return inView(item);
    const copy = optCopy(item);
    const haystack = [copy.name, copy.summary, item.id, text(valueOf(item).service_name)].join(' ').toLowerCase();
    return haystack.includes(opt.query.toLowerCase());
  };

  const optMatches = (item) => {
    if (!inScope(item)) return false;
    switch (opt.filter) {
      case 'applied': return optApplied(item);
      case 'available': return item.applied === false && !optRestriction(item) && !opt.blocked;
      case 'limited': return Boolean(optRestriction(item)) || Boolean(opt.blocked);
      default: return true;
    }
  };

  const testName = (item) => (has(PROTOCOL_NAMES, item.test_protocol) ? PROTOCOL_NAMES[item.test_protocol] : '');

  // --- notice and feedback
  const optNotify = (message, tone) => {
    const notice = optNode('notice');
    if (!notice) return;
    notice.textContent = message;
    notice.setAttribute('data-tone', tone || '');
  };

  const optFeedback = (item, message, tone = 'success') => {
    if (item) item.feedback = { text: message, tone };
  };

  // --- rendering
  // A card's markup describes the entry at rest. While a read, a write or a test
  // runs, the controls that are usable at rest (marked data-opt-free) are disabled
  // in place, so a busy page costs no re-render and a toggle rebuilds only the card
  // whose entry changed.
  const BUSY_TITLE = '正在处理，请稍候';
  const freeControl = (idleTitle, busyTitle) => ' data-opt-free' +
    (idleTitle === undefined ? '' : ` data-opt-idle-title="${optEscape(idleTitle)}" data-opt-busy-title="${optEscape(busyTitle)}"`);

  const switchMarkup = (item, name, restriction) => {
    if (item.readonly === true || optGroup(item) === 'rejected' || optUnmanagedRss(item)) {
      if (optUnmanagedRss(item)) {
        return '<span class="opt-mark" title="当前已符合目标；没有修改前快照，不能猜测原队列数">未接管</span>';
      }
      return `<span class="opt-mark">${item.readonly === true ? '只读' : '不开放'}</span>`;
    }
    const held = restriction || opt.blocked;
    const on = item.applied === true || optHalfMade(item);
    const idle = held || (optHalfMade(item) ? '恢复未完成的更改' : on ? '恢复设置' : '应用设置');
    return '<label class="opt-switch">' +
      `<input type="checkbox" role="switch" data-opt-toggle="${optEscape(item.id)}" aria-label="${optEscape(name)}"` +
      ` title="${optEscape(idle)}"${on ? ' checked' : ''}` +
      `${held ? ' disabled' : freeControl(idle, BUSY_TITLE)}>` +
      '<span class="opt-switch-track" aria-hidden="true"></span></label>';
  };

  const toolsMarkup = (item, name) => {
    const parts = [];
    const label = testName(item);
    if (item.readonly !== true && optGroup(item) !== 'rejected' && label) {
      const guarded = item.test_protocol !== 'state_validation' &&
        (Boolean(opt.blocked) || Boolean(optRestriction(item)) || Boolean(optParameterRestriction(item)));
      const held = item.test_available !== true || item.implemented !== true ||
        item.test_protocol === 'cross_reboot' || guarded;
      const running = item.feedback && item.feedback.tone === 'progress';
      const unavailable = text(item.test_hint) || '当前不可用';
      const idle = text(item.test_hint) || (held ? '当前不可用' : label);
      parts.push(`<button type="button" class="opt-test" data-opt-test="${optEscape(item.id)}" title="${optEscape(idle)}"` +
        `${held ? ' disabled' : freeControl(idle, unavailable)}>${running ? '验证中…' : optEscape(label)}</button>`);
    }
    const detailIcon = item.test_protocol === 'direct_measure' ? 'settings-2' : 'chevron-right';
    parts.push(`<button type="button" class="opt-icon-button opt-detail" data-opt-detail="${optEscape(item.id)}"` +
      ` aria-label="${optEscape(name + '：详情与参数')}" title="详情与参数" data-tip="详情与参数"` +
      `${freeControl()}>${optIcon(detailIcon)}</button>`);
    return `<div class="opt-tools">${parts.join('')}</div>`;
  };

  const FEEDBACK_ICONS = { success: 'check', error: 'x', progress: 'rotate-ccw', warning: 'shield' };

  const optMarkup = (item) => {
    const copy = optCopy(item);
    const restriction = optRestriction(item);
    const status = optStatus(item);
    const level = String(item.evidence_level === undefined || item.evidence_level === null ? '' : item.evidence_level)
      .toUpperCase();
    const lines = [];
    if (optUnmanagedRss(item)) {
      lines.push('<p class="opt-hint">当前队列数已是 1–2。没有修改前快照，无法确定应恢复到多少；工具不会擅自改大或关闭 RSS。</p>');
    }
    if (item.feedback && item.feedback.text) {
      const tone = item.feedback.tone || 'success';
      lines.push(`<p class="opt-feedback" data-tone="${optEscape(tone)}">` +
        `${optIcon(FEEDBACK_ICONS[tone] || 'check', tone === 'progress' ? 'is-spinning' : '')}` +
        `<span>${optEscape(item.feedback.text)}</span></p>`);
    }
    const error = text(item.probe_error) || text(item.action_error);
    if (error) lines.push(`<p class="opt-error">${optEscape(error)}</p>`);
    return `<article class="tweak" data-tweak-id="${optEscape(item.id)}" data-applied="${optApplied(item) ? 'true' : 'false'}">` +
      '<div class="tweak-head">' +
      `<div class="tweak-text"><h3 class="tweak-name">${optEscape(copy.name)}</h3>` +
      `<p class="tweak-summary">${optEscape(copy.summary)}</p></div>` +
      `<div class="tweak-control">${switchMarkup(item, copy.name, restriction)}</div></div>` +
      `<div class="tweak-status" data-tone="${optEscape(status.tone)}">${optIcon(status.icon)}` +
      `<span class="tweak-status-label">${optEscape(status.label)}</span>` +
      `<span class="tweak-evidence">${optEscape(level)}</span></div>` +
      toolsMarkup(item, copy.name) + lines.join('') + '</article>';
  };

  const categoryTabs = () => {
    const categories = assets().categories || [];
    const pressed = (id) => (opt.view !== 'standard' || opt.query ? true : opt.category === id);
    let tabs;
    if (opt.view === 'standard' && !opt.query) {
      tabs = [{ id: 'all', label: '全部项目', icon: 'list-filter' },
        ...categories.filter((c) => c.id !== 'advanced' && c.id !== 'rejected')];
    } else if (opt.query) {
      tabs = [{ id: 'all', label: '全部搜索结果', icon: 'list-filter' }];
    } else if (opt.view === 'advanced') {
      tabs = [{ id: 'all', label: '受限能力与机制', icon: 'settings-2' }];
    } else {
      tabs = [{ id: 'all', label: '不进入优化流程', icon: 'shield' }];
    }
    return tabs.map((tab) => `<button type="button" data-opt-category="${optEscape(tab.id)}"` +
      ` aria-pressed="${pressed(tab.id) ? 'true' : 'false'}">${optIcon(tab.icon)}<span>${optEscape(tab.label)}</span></button>`)
      .join('');
  };

  const emptyBox = (title, hint, action) => `<div class="opt-empty"><strong>${optEscape(title)}</strong>` +
    `<p>${optEscape(hint)}</p>${action}</div>`;

  // Only filters the user set are blamed for an empty list: a category or view the
  // catalogue has nothing in says so, and so does a page that could not read yet.
  const emptyMarkup = () => {
    if (opt.loading) return '<p class="opt-loading">正在读取系统状态…</p>';
    if (!opt.query && !opt.loaded) return emptyBox('尚未读取到优化项目', '系统状态读取成功后显示项目，可重新读取。', '');
    if (!opt.query && !opt.items.some(inView)) {
      if (opt.category === 'all') return emptyBox('此视图暂无项目', '项目目录中没有属于此视图的条目。', '');
      const category = (assets().categories || []).find((c) => c.id === opt.category);
      return emptyBox(`「${category ? category.label : opt.category}」分类暂无项目`, '项目目录中没有属于此分类的条目。',
        '<button type="button" class="opt-text-button" data-opt-category="all">查看全部项目</button>');
    }
    return emptyBox('没有匹配的项目', '请调整搜索或状态筛选。',
      '<button type="button" class="opt-text-button" data-opt-clear>清除筛选</button>');
  };

  // The list as parts: its note, its sections with their cards, or its empty state.
  const listModel = (shown) => {
    let note = '';
    if (!opt.query && opt.view === 'advanced') {
      note = '<p class="opt-view-note">高级项不进入批量应用，使用前请确认适用条件与恢复方式。</p>';
    } else if (!opt.query && opt.view === 'rejected') {
      note = '<p class="opt-view-note">以下项目保留原因与来源，不提供测试或应用入口。</p>';
    }
    const byGroup = new Map();
    for (const item of shown) {
      const group = optGroup(item);
      if (!byGroup.has(group)) byGroup.set(group, []);
      byGroup.get(group).push(item);
    }
    const sections = [];
    for (const category of assets().categories || []) {
      const entries = byGroup.get(category.id);
      if (!entries) continue;
      sections.push({
        open: `<section class="opt-section" data-opt-section="${optEscape(category.id)}">` +
          `<h2 class="opt-section-title">${optIcon(category.icon)}<span>${optEscape(category.label)}</span>` +
          `<small>${entries.length} 项</small></h2><div class="opt-grid">`,
        cards: entries.map((item) => [item.id, cardMarkup(item)]),
      });
    }
    return { note, sections, empty: sections.length ? '' : emptyMarkup() };
  };

  // A card's markup follows from its entry, the page's write protection and whether
  // the entry waits for a reboot; a render builds it again only when one of them
  // changed, so a toggle costs the markup of the one card it changed.
  let markupCache = { assets: null, cards: new Map() };
  const cardMarkup = (item) => {
    if (markupCache.assets !== assets()) markupCache = { assets: assets(), cards: new Map() };
    const key = `${opt.blocked}\u0000${opt.pending.has(item.id)}\u0000${JSON.stringify(item)}`;
    const cached = markupCache.cards.get(item.id);
    if (cached && cached.key === key) return cached.markup;
    const markup = optMarkup(item);
    markupCache.cards.set(item.id, { key, markup });
    return markup;
  };

  let listShape = null;
  let listCards = new Map();

  // Brings a node to the one parsed from new markup in place: attributes and text are
  // set where they differ and only a child of another kind is replaced, so the focused
  // switch stays focused (no focus call and the forced layout it brings) and the
  // browser restyles only what changed.
  const morph = (old, fresh) => {
    if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
      old.replaceWith(fresh);
      return;
    }
    if (old.nodeType !== Node.ELEMENT_NODE) {
      if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
      return;
    }
    for (const name of old.getAttributeNames()) if (!fresh.hasAttribute(name)) old.removeAttribute(name);
    for (const name of fresh.getAttributeNames()) {
      const value = fresh.getAttribute(name);
      if (old.getAttribute(name) !== value) old.setAttribute(name, value);
    }
    const before = [...old.childNodes];
    const after = [...fresh.childNodes];
    after.forEach((node, at) => (at < before.length ? morph(before[at], node) : old.appendChild(node)));
    for (const node of before.slice(after.length)) node.remove();
  };

  const replaceCard = (id, markup) => {
    const old = list.querySelector(`.tweak[data-tweak-id="${CSS.escape(id)}"]`);
    if (!old) return false;
    const holder = document.createElement('template');
    holder.innerHTML = markup;
    const fresh = holder.content.firstElementChild;
    if (!fresh || holder.content.childNodes.length !== 1) old.replaceWith(holder.content);
    else morph(old, fresh);
    return true;
  };

  // Same sections and cards in the same order: only the cards whose markup changed
  // are replaced. Anything else rebuilds the list.
  const patchList = (model) => {
    const shape = JSON.stringify([model.note, model.empty,
      model.sections.map((s) => [s.open, s.cards.map(([id]) => id)])]);
    const cards = new Map(model.sections.flatMap((s) => s.cards));
    const changed = shape === listShape ? [...cards].filter(([id, markup]) => listCards.get(id) !== markup) : null;
    if (!changed || !changed.every(([id, markup]) => replaceCard(id, markup))) {
      list.innerHTML = model.note + model.sections.map((s) => s.open + s.cards.map(([, markup]) => markup).join('') +
        '</div></section>').join('') + model.empty;
    }
    listShape = shape;
    listCards = cards;
    // A switch the user flipped shows the entry's real state until a write confirms it.
    for (const toggle of list.querySelectorAll('[data-opt-toggle]')) {
      if (toggle.checked !== toggle.defaultChecked) toggle.checked = toggle.defaultChecked;
    }
  };

  let eligibleNow = 0;

  // The counts stand for what the last list read found: before one succeeded, after
  // one failed, and while the desktop is lost, nothing was read and none is shown.
  const countsKnown = () => opt.counted
    && !(window.runtimeUi && typeof window.runtimeUi.linkDown === 'function' && window.runtimeUi.linkDown());
  const countText = (count) => (countsKnown() ? String(count) : '—');

  const optRenderBatchStatus = () => {
    const candidates = opt.items.filter(optBatchCandidate);
    const eligible = candidates.filter(optEligible).length;
    const limited = candidates.filter((item) => {
      if (text(item.probe_error) || item.applied === null || item.applied === undefined) return true;
      if (valueOf(item).supported === false) return true;
      return item.applied !== true && Boolean(optRestriction(item));
    }).length;
    let state;
    if (opt.blocked) state = 'blocked';
    else if (!countsKnown()) state = 'unknown';
    else if (eligible) state = 'ready';
    else if (limited) state = 'limited';
    else state = 'done';
    const overview = optNode('batch-overview');
    if (overview) overview.setAttribute('data-state', state);
    setText('eligible-count', state === 'blocked' ? '暂停' : countText(eligible));
    const summaries = {
      blocked: '失败保护 · 查看原因',
      unknown: opt.loading ? '正在读取状态' : '状态读取未完成',
      ready: '仅 MEASURED 项',
      limited: `${limited} 项受限 · 查看原因`,
      done: candidates.length ? '已无待应用项' : '目录无批量候选',
    };
    setText('batch-summary', summaries[state]);
    return eligible;
  };

  const setText = (id, value) => {
    const node = optNode(id);
    if (node && node.textContent !== value) node.textContent = value;
  };

  // Every control usable at rest rests while a read or an action runs.
  const applyWorking = () => {
    const working = opt.busy || opt.loading;
    for (const control of page.querySelectorAll('[data-opt-free]')) {
      if (control.disabled !== working) control.disabled = working;
      const title = control.getAttribute(working ? 'data-opt-busy-title' : 'data-opt-idle-title');
      if (title !== null && control.title !== title) control.title = title;
    }
    for (const id of ['refresh', 'batch-status']) {
      const node = optNode(id);
      if (node) node.disabled = working;
    }
    const oneClick = document.getElementById('btn-one-click');
    if (oneClick) oneClick.disabled = working || eligibleNow === 0;
  };

  // --- keyboard focus
  // A re-render replaces the focused control, and a control that rests while work
  // runs loses focus; either way the page keeps which control it was and gives the
  // focus back as soon as that control is usable again, unless the focus went
  // elsewhere meanwhile.
  const FOCUS_ATTRIBUTES = ['data-opt-toggle', 'data-opt-category', 'data-opt-test', 'data-opt-detail', 'data-opt-view',
    'data-opt-clear'];
  let heldFocus = null;

  const optFocusKey = (element) => {
    if (!element || element === document.body || !page.contains(element)) return null;
    if (element.id) return ['id', element.id];
    for (const attribute of FOCUS_ATTRIBUTES) {
      if (element.hasAttribute(attribute)) return [attribute, element.getAttribute(attribute)];
    }
    return null;
  };

  const focusTarget = (key) => {
    if (key[0] === 'id') return document.getElementById(key[1]);
    return Array.from(page.querySelectorAll(`[${key[0]}]`)).find((element) => element.getAttribute(key[0]) === key[1]) || null;
  };

  const sameKey = (a, b) => Boolean(a && b) && a[0] === b[0] && a[1] === b[1];

  const holdFocus = () => {
    const key = optFocusKey(document.activeElement);
    if (key) heldFocus = key;
  };

  const restoreFocus = () => {
    if (!heldFocus) return;
    const active = document.activeElement;
    if (active && active !== document.body) {
      // Focus sits on the control itself again, or the user (or a dialog) moved it.
      if (!sameKey(optFocusKey(active), heldFocus) || !active.disabled) heldFocus = null;
      return;
    }
    const target = focusTarget(heldFocus);
    if (!target) {
      heldFocus = null;
    } else if (!target.disabled) {
      heldFocus = null;
      target.focus({ preventScroll: true });
    }
  };

  // The dialog hands back the control it was opened from.
  const optReturnFocus = (key) => {
    if (!key) return;
    heldFocus = key;
    const target = focusTarget(key);
    if (target && !target.disabled) {
      heldFocus = null;
      target.focus({ preventScroll: true });
    }
  };

  // The control to return to when a dialog opens while the page holds the focus.
  const optFocusReturnKey = () => optFocusKey(document.activeElement) || heldFocus;

  let tabsMarkup = null;

  const renderTweakPage = () => {
    holdFocus();
    const categories = optNode('categories');
    const tabs = categoryTabs();
    if (categories && tabs !== tabsMarkup) {
      categories.innerHTML = tabs;
      tabsMarkup = tabs;
    }

    const shown = opt.items.filter(optMatches);
    patchList(listModel(shown));

    setText('applied-count', countText(opt.items.filter(optApplied).length));
    setText('reboot-count', countText(opt.pending.size));
    setText('limited-count', countText(opt.items.filter((item) => optGroup(item) !== 'rejected' && optRestriction(item)).length));
    setText('result-count', `显示 ${shown.length} / ${opt.items.length} 项`);

    eligibleNow = optRenderBatchStatus();
    applyWorking();

    const groups = opt.items.map(optGroup);
    for (const button of page.querySelectorAll('[data-opt-view]')) {
      const view = button.getAttribute('data-opt-view');
      const pressed = view === opt.view ? 'true' : 'false';
      if (button.getAttribute('aria-pressed') !== pressed) button.setAttribute('aria-pressed', pressed);
      const count = String(groups.filter((group) => (view === 'standard'
        ? group !== 'advanced' && group !== 'rejected' : group === view)).length);
      const badge = button.querySelector('.opt-view-count');
      if (badge && badge.textContent !== count) badge.textContent = count;
    }
    restoreFocus();
  };

  // While a revalidating read runs the cards stay as they are, only their controls rest.
  const disableInPlace = () => {
    holdFocus();
    applyWorking();
  };

  // --- reading
  const sameValue = (a, b) => {
    try {
      return JSON.stringify(a === undefined ? null : a) === JSON.stringify(b === undefined ? null : b);
    } catch (_) {
      return false;
    }
  };

  // A card's message belongs to the state it was written about: a read that finds
  // the entry changed (or unreadable) drops it.
  const sameState = (before, after) => before.applied === after.applied && !text(after.probe_error) &&
    sameValue(before.current_value, after.current_value);

  const optProbe = async (item) => {
    const before = { applied: item.applied, current_value: item.current_value };
    try {
      const answer = await call('tweak_probe', { id: item.id });
      if (!answer || typeof answer !== 'object' || typeof answer.applied !== 'boolean') {
        throw new Error('系统没有返回有效的回读状态');
      }
      item.applied = answer.applied;
      item.current_value = answer.current_value === undefined ? null : answer.current_value;
      item.probe_error = '';
      if (!sameState(before, item)) item.feedback = null;
      return answer;
    } catch (error) {
      item.applied = null;
      item.probe_error = errorText(error);
      item.feedback = null;
      throw error;
    }
  };

  const mergeRows = (rows) => {
    const previous = new Map(opt.items.map((item) => [item.id, item]));
    const merged = [];
    for (const row of rows) {
      if (!row || typeof row !== 'object' || typeof row.id !== 'string') continue;
      const before = previous.get(row.id);
      const item = { ...row };
      let probeError = text(row.probe_error);
      if (!probeError && row.implemented === true &&
          (typeof row.applied !== 'boolean' || row.current_value === undefined || row.current_value === null)) {
        probeError = INCOMPLETE;
      }
      item.probe_error = probeError;
      if (probeError || typeof item.applied !== 'boolean') item.applied = null;
      item.action_error = before ? text(before.action_error) : '';
      item.feedback = before && before.feedback && sameState(before, item) ? before.feedback : null;
      merged.push(item);
    }
    opt.items = merged;
  };

  const markRefreshBusy = (busy) => {
    const refresh = optNode('refresh');
    if (!refresh) return;
    refresh.classList.toggle('is-busy', busy);
    if (busy) refresh.setAttribute('aria-busy', 'true');
    else refresh.removeAttribute('aria-busy');
  };

  const optReadList = async () => {
    opt.loading = true;
    opt.lastAttemptAt = now();
    if (opt.loaded) disableInPlace();
    else renderTweakPage();
    markRefreshBusy(true);
    if (opt.blocked) optNotify(opt.blocked, 'error');
    // Without the desktop nothing is being updated: the page says why instead.
    else if (linkDown()) optNotify(window.runtimeUi.linkMessage(), 'error');
    else optNotify(opt.loaded ? '正在更新系统状态，当前显示上次读取结果…' : '正在读取系统状态…', 'progress');
    try {
      const rows = await call('tweak_list');
      if (!Array.isArray(rows)) throw new Error('系统未返回有效项目列表');
      mergeRows(rows);
      opt.loaded = true;
      page.setAttribute('data-ready', 'true');
      opt.lastReadAt = now();
      opt.counted = true;
      const failures = opt.items.filter((item) => text(item.probe_error)).length;
      if (opt.blocked) optNotify(opt.blocked, 'error');
      else if (failures) optNotify(`${failures} 项读取失败，已禁止修改这些项目。`, 'error');
      else optNotify('系统状态已更新；证据等级不代表本机收益，待重启仅记录本次会话的配置变更。', '');
    } catch (error) {
      opt.counted = false;
      for (const item of opt.items) {
        item.applied = null;
        item.probe_error = '列表刷新失败，状态已失效';
      }
      optNotify('加载失败：' + errorText(error), 'error');
    } finally {
      opt.loading = false;
      markRefreshBusy(false);
      renderTweakPage();
    }
  };

  const linkDown = () => Boolean(window.runtimeUi && typeof window.runtimeUi.linkDown === 'function'
    && window.runtimeUi.linkDown());

  // A list read moments ago is shown again as it was, but only while the desktop answers:
  // without it the page tries again and says why it cannot read.
  const loadTweakList = (options) => {
    const force = !(options && options.force === false);
    if (opt.request) return opt.request;
    if (opt.busy || dialogOpen()) return Promise.resolve();
    if (!force) {
      const t = now();
      if (!linkDown() && opt.lastReadAt !== null && t - opt.lastReadAt < OPT_FRESH_MS) return Promise.resolve();
      if (opt.lastAttemptAt !== null && t - opt.lastAttemptAt < OPT_SPACING_MS) return Promise.resolve();
    }
    opt.request = optReadList().finally(() => { opt.request = null; });
    return opt.request;
  };

  // A read the page owes: asked for while a write ran or a dialog was open, which
  // hold reads back. It runs once both have ended; the dialog's close and the end of
  // the busy state look for it.
  const runOwedRead = () => {
    if (!opt.owedRead || opt.busy || dialogOpen()) return;
    opt.owedRead = false;
    loadTweakList({ force: true });
  };
  const readOnceFree = () => {
    opt.owedRead = true;
    runOwedRead();
  };
  const dialogElement = document.getElementById('optimization-dialog');
  if (dialogElement) dialogElement.addEventListener('close', runOwedRead);

  // --- writing
  let timerSummaryFailed = false;

  const optMutate = async (item, target, allowDefaultReset = false) => {
    timerSummaryFailed = false;
    const answer = target
      ? await call('tweak_apply', { id: item.id })
      : await call('tweak_disable', { id: item.id, allowDefaultReset });
    await optProbe(item);
    if (item.applied !== target) throw new Error(MISMATCH);
    // Applied by the tool means a snapshot of its own; after a restore there is none,
    // and no change is left half made.
    item.can_revert = target;
    item.unfinished_change = false;
    item.action_error = '';
    // A restore that found the entry in its original state wrote nothing to confirm.
    const wrote = !(answer && answer.mode === 'unchanged');
    if (wrote && ((answer && answer.requires_reboot === true) || item.requires_reboot === true)) opt.pending.add(item.id);
    if (item.id === TIMER_ID && typeof window.refreshTimerSummary === 'function') {
      try {
        window.refreshTimerSummary(await call('timer_precision', { request: { action: 'config' } }));
      } catch (_) {
        timerSummaryFailed = true;
        optNotify('设置已回读，但计时器摘要读取失败。', 'error');
      }
    }
    return answer;
  };

  const optMutationFailure = (item, error) => {
    const message = errorText(error);
    if (item) item.action_error = message;
    opt.blocked = PROTECTION;
    optNotify(`${item ? optCopy(item).name : ''}：${message}。${PROTECTION}`, 'error');
    optFeedback(item, '操作未完成，已停止后续写入。请查看下方失败原因。', 'error');
  };

  // The back end's refusal of an apply that finds the entry on already.
  const ALREADY_ON = ' 已经处于开启状态';
  const ALREADY_ON_FEEDBACK = '已处于开启状态，可能由其他窗口或程序开启；未重复写入，已重新读取状态。';
  // A restore that finds the entry off already writes nothing and answers "unchanged".
  const ALREADY_ORIGINAL_FEEDBACK = '已处于原始状态，可能由其他窗口或程序恢复；未重复写入，已重新读取状态。';
  const THEORIZED = '此项为 THEORIZED，不进入批量应用，也未证明能改善本机游戏性能。';
  const SERVICE_ROWS = (item) => [
    ['功能影响', valueOf(item).feature_tradeoff],
    ['修改范围', `${text(valueOf(item).service_name)}：禁用启动并停止服务。`],
    ['恢复方式', '保存原启动类型、延迟启动标记和运行状态；关闭本项时恢复原值，不猜测系统默认值。'],
    ['收益边界', '手动且已停止的服务不等于持续后台负载；本项不提供性能收益承诺。'],
  ];

  const confirm = (...args) => {
    const d = dialogs();
    return d && typeof d.optConfirm === 'function' ? d.optConfirm(...args) : Promise.resolve(false);
  };
  const rows = (pairs) => {
    const d = dialogs();
    return d && typeof d.optRows === 'function' ? d.optRows(pairs) : '';
  };

  // The flipped switch shows the entry's real state again at the first render: before
  // a question, on a refusal, or with the write's busy state when it goes ahead.
  const handleTweakToggle = async (id, target) => {
    const item = optItem(id);
    if (!item || opt.busy || opt.loading || opt.blocked || optRestriction(item)) {
      renderTweakPage();
      return;
    }
    const name = optCopy(item).name;
    let allowDefaultReset = false;
    if ((!target && item.can_revert !== true) || (target && item.evidence_level !== 'Measured')) renderTweakPage();
    // A record that is there but cannot be read now is read again before the default
    // is offered: a moment later it may put back the value from before the change.
    let unreadable = !target && item.can_revert !== true ? text(item.snapshot_error) : '';
    let needsDefault = !target && item.can_revert !== true;
    if (unreadable) {
      const retry = await confirm('原始快照暂时无法读取', name,
        `本工具记录过原始快照，但现在无法读取：${unreadable}。重新读取成功后将按原始快照恢复修改前的值。`,
        '重新读取快照');
      if (!retry) return;
      await loadTweakList({ force: true });
      const again = optItem(id);
      needsDefault = Boolean(again) && again.can_revert !== true;
      unreadable = again ? text(again.snapshot_error) : '';
    }
    if (needsDefault) {
      const accepted = await confirm('恢复 Windows 默认值？', name,
        (unreadable ? `原始快照仍无法读取：${unreadable}。` : '没有本工具记录的原始快照。') +
          '此操作恢复 Windows 默认值，不是修改前的原始值。操作前会保存当前状态，失败保留恢复记录。',
        '确认恢复默认值');
      if (!accepted) return;
      allowDefaultReset = true;
    }
    if (target && item.evidence_level !== 'Measured') {
      const accepted = text(valueOf(item).feature_tradeoff)
        ? await confirm('确认停用这项功能？', name, THEORIZED, '接受影响并停用', rows(SERVICE_ROWS(item)))
        : await confirm('应用此单项设置？', name, THEORIZED, '应用设置');
      if (!accepted) return;
    }
    // The list may have been read again while the question was open.
    const entry = optItem(id);
    if (!entry || opt.busy || opt.loading || opt.blocked || optRestriction(entry)) return;
    opt.busy = true;
    entry.feedback = null;
    renderTweakPage();
    let readListAgain = false;
    try {
      const answer = await optMutate(entry, target, allowDefaultReset);
      if (!target && answer && answer.mode === 'unchanged') {
        // Nothing was restored: the list is read again for the entry's snapshot state.
        optFeedback(entry, ALREADY_ORIGINAL_FEEDBACK, 'warning');
        optNotify(`${name}：${ALREADY_ORIGINAL_FEEDBACK}`, 'warning');
        readListAgain = true;
      } else {
        let message = target ? '已应用并回读'
          : answer && answer.mode === 'windows_default' ? '已恢复 Windows 默认值并回读' : '已恢复原始设置并回读';
        if (entry.requires_reboot === true) message += '，仍待重启确认';
        message += '。';
        // The value came back; a record the restore could not remove is named, and the
        // list is read again for where it still is.
        const cleanup = answer && typeof answer.snapshot_cleanup_error === 'string' ? answer.snapshot_cleanup_error : '';
        if (cleanup) message += `恢复记录未能清理：${cleanup}。`;
        const tone = cleanup ? 'warning' : 'success';
        optFeedback(entry, message, tone);
        if (timerSummaryFailed) optNotify(`${name}：${message}设置已回读，但计时器摘要读取失败。`, 'error');
        else optNotify(`${name}：${message}`, tone);
        if (cleanup) readListAgain = true;
      }
    } catch (error) {
      // The extra read-back comes first, so the failure is the card's last word.
      try {
        await optProbe(entry);
      } catch (_) {}
      if (target && entry.applied === true && errorText(error).includes(entry.id + ALREADY_ON)) {
        // Another window or program turned it on first and nothing was written: no
        // write went unconfirmed, so the page stays writable, and the list is read
        // again for the entry's own snapshot state.
        optFeedback(entry, ALREADY_ON_FEEDBACK, 'warning');
        optNotify(`${name}：${ALREADY_ON_FEEDBACK}`, 'warning');
        readListAgain = true;
      } else {
        optMutationFailure(entry, error);
      }
    } finally {
      opt.busy = false;
      renderTweakPage();
    }
    if (readListAgain) await loadTweakList({ force: true });
  };

  // --- wiring
  const refresh = optNode('refresh');
  if (refresh) refresh.addEventListener('click', () => loadTweakList({ force: true }));

  const search = optNode('search');
  if (search) {
    search.addEventListener('input', () => {
      opt.query = search.value.trim();
      renderTweakPage();
    });
  }
  const stateFilter = optNode('state-filter');
  if (stateFilter) {
    stateFilter.addEventListener('change', () => {
      opt.filter = stateFilter.value;
      renderTweakPage();
    });
  }

  const flow = (name, ...args) => {
    const d = dialogs();
    if (d && typeof d[name] === 'function') d[name](...args);
  };

  page.addEventListener('click', (event) => {
    const button = event.target.closest ? event.target.closest('button') : null;
    if (!button || !page.contains(button) || button.disabled) return;
    if (button.hasAttribute('data-opt-view')) {
      opt.view = button.getAttribute('data-opt-view');
      opt.category = 'all';
      opt.query = '';
      if (search) search.value = '';
      renderTweakPage();
    } else if (button.hasAttribute('data-opt-category')) {
      opt.category = button.getAttribute('data-opt-category');
      renderTweakPage();
    } else if (button.hasAttribute('data-opt-detail')) {
      flow('optShowDetails', button.getAttribute('data-opt-detail'));
    } else if (button.hasAttribute('data-opt-test')) {
      flow('optTestItem', button.getAttribute('data-opt-test'));
    } else if (button.hasAttribute('data-opt-clear')) {
      opt.category = 'all';
      opt.query = '';
      opt.filter = 'all';
      if (search) search.value = '';
      if (stateFilter) stateFilter.value = 'all';
      renderTweakPage();
    }
  });

  list.addEventListener('change', (event) => {
    const input = event.target;
    if (!input || !input.hasAttribute || !input.hasAttribute('data-opt-toggle')) return;
    handleTweakToggle(input.getAttribute('data-opt-toggle'), input.checked);
  });

  // The shared tooltip stays away from this page: cards carry many hover texts.
  const quiet = (event) => event.stopPropagation();
  for (const scope of [page, document.getElementById('optimization-dialog')]) {
    if (!scope) continue;
    scope.addEventListener('pointerover', quiet);
    scope.addEventListener('focusin', quiet);
  }

  // --- lifecycle
  const runningGames = () => {
    if (typeof window.getCurrentRunningGames !== 'function') return [];
    const games = window.getCurrentRunningGames();
    return Array.isArray(games) ? games : [];
  };

  const scrollers = () => ({ content: document.getElementById('content'), app: document.getElementById('app') });

  const enterOptimizationPage = () => {
    const saved = opt.scroll;
    if (saved) {
      const { content, app } = scrollers();
      if (content) content.scrollTop = saved.content;
      if (app) app.scrollTop = saved.app;
    }
    loadTweakList({ force: false });
  };

  const leaveOptimizationPage = () => {
    const { content, app } = scrollers();
    opt.scroll = { content: content ? content.scrollTop : 0, app: app ? app.scrollTop : 0 };
  };

  // The desktop is gone: no entry's state is known any more and no switch is offered.
  // When it answers again the list is read again: at once, or once the write or the
  // dialog on screen has ended, on a page on screen; on its next showing otherwise (a
  // read answered while the loss was still said is not taken as the present).
  if (window.runtimeUi && typeof window.runtimeUi.followLink === 'function') {
    window.runtimeUi.followLink({
      lost: (message) => {
        opt.owedRead = false;
        opt.lastReadAt = null;
        opt.counted = false;
        for (const item of opt.items) {
          item.applied = null;
          item.probe_error = message;
        }
        optNotify(message, 'error');
        renderTweakPage();
      },
      regained: () => {
        opt.lastReadAt = null;
        opt.lastAttemptAt = null;
        if (window.runtimeUi.visible('optimize')) readOnceFree();
      },
    });
  }

  window.addEventListener('runtime-ui-update', () => {
    if (window.runtimeUi && typeof window.runtimeUi.visible === 'function' && window.runtimeUi.visible('optimize')) {
      loadTweakList({ force: false });
    }
  });

  const warmUp = () => setTimeout(() => {
    if (document.visibilityState !== 'hidden' && runningGames().length === 0) loadTweakList({ force: false });
  }, OPT_WARMUP_MS);
  if (document.readyState === 'complete') warmUp();
  else window.addEventListener('load', warmUp, { once: true });

  window.loadTweakList = loadTweakList;
  window.enterOptimizationPage = enterOptimizationPage;
  window.leaveOptimizationPage = leaveOptimizationPage;
  window.OptimizationItems = Object.freeze({
    opt, PROTECTION, TIMER_ID, call, errorText, finite, valueOf, runningGames,
    optNode, optEscape, optIcon, optCopy, optGroup, optItem, optUnmanagedRss, optReadbackText, optApplied,
    optParameterRestriction, optRestriction, optStatus, optBatchCandidate, optEligible, optProbe, optMutate,
    optMutationFailure, optNotify, optFeedback, renderTweakPage, loadTweakList, optFocusReturnKey, optReturnFocus,
  });
})();

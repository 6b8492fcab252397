// The power plan page's library tab: the saved plans with the active one first, the
// edit-source picker, switch, delete, the Ultimate Performance scheme, recovery of an
// interrupted transaction and the side-by-side comparison of up to six plans. One
// library operation runs at a time; a running power task or a required recovery
// locks them all.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !byId('power-plan-profile-list') || !window.PowerPlanCommon) return;
  const { RUNNING, errorText, listOf, isDword, setText, callOptional } = window.PowerPlanCommon;

  const COMPARE_LIMIT = 6;
  const KIND_LABELS = { original: '原方案', custom: '自定义', backup: '覆盖前备份', calibrated: '校准方案' };
  const PROGRESS = { switch: '正在切换方案并校验…', list: '正在刷新方案库…', enable_ultimate: '正在开启卓越性能方案…',
    delete: '正在删除方案…' };
  const DONE = { delete: '方案已删除；当前方案未改变', enable_ultimate: '卓越性能方案已可用；当前方案未切换',
    switch: '已切换；其他已保存方案仍保留' };

  const state = {
    wired: false,
    refresh: null,
    inspect: null,
    view: null,
    busy: false,
    reading: false,
    comparing: false,
    comparison: null,
    renderedComparison: null,
    listScroll: 0,
    editorGuid: null,
    selection: new Set(),
  };

  const sameGuid = (a, b) => a !== undefined && a !== null && b !== undefined && b !== null
    && String(a).toLowerCase() === String(b).toLowerCase();
  const library = () => (state.view && state.view.profiles && typeof state.view.profiles === 'object'
    ? state.view.profiles : null);
  const running = () => Boolean(state.view) && RUNNING.has(state.view.phase);
  const recovering = () => Boolean(library()) && library().recovery_required === true;
  const isActive = (plan) => plan.active === true || sameGuid(plan.guid, state.view && state.view.active_guid);
  // The active plan first, the library's order otherwise.
  const plans = () => {
    const all = listOf(library() && library().profiles).filter((p) => p && typeof p === 'object');
    return [...all.filter(isActive), ...all.filter((p) => !isActive(p))];
  };
  const kindLabel = (plan) => KIND_LABELS[plan.kind] || '已保存';
  const status = (text) => setText('power-plan-profile-status', text);
  const locked = () => state.busy || state.comparing || running() || recovering();

  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const button = (className, text, label) => {
    const node = element('button', className, text);
    node.type = 'button';
    if (label) node.setAttribute('aria-label', label);
    return node;
  };

  const blockReason = (plan) => {
    if (isActive(plan)) return '当前方案正在使用，请先切换其他方案';
    if (plans().length <= 1) return '至少保留一个方案';
    if (plan.delete_block_reason) return String(plan.delete_block_reason);
    if (sameGuid(plan.guid, state.editorGuid) && window.PowerPlanEditor && window.PowerPlanEditor.hasDrafts()) {
      return '此方案有未保存草稿，请先保存或放弃修改';
    }
    return '';
  };

  const quietly = async (operation) => {
    try {
      if (state.refresh) await state.refresh(operation);
    } catch (_) {
      // The page shows its own read failures.
    }
  };

  // One library operation: progress text, the request, its outcome, then the page's refresh.
  const run = async (operation, extra = {}) => {
    if (state.busy || running()) return;
    state.busy = true;
    render();
    status(PROGRESS[operation] || '正在处理方案…');
    try {
      await window.invoke('power_plan', { request: { action: 'manage_profiles', profile: { operation, ...extra } } });
      status(DONE[operation] || '方案库已刷新');
    } catch (error) {
      status('操作未完成：' + errorText(error));
    }
    await quietly(operation);
    state.busy = false;
    render();
  };

  const switchTo = async (plan) => {
    if (locked() || isActive(plan)) return;
    if (!(await window.requestAppConfirmation('切换电源方案', '切换到“' + plan.name + '”？其他方案不会被删除。', '切换'))) return;
    const profiles = library();
    await run('switch', { id: plan.id, revision: profiles ? profiles.revision : null,
      expected_active: state.view ? state.view.active_guid : null });
  };

  const remove = async (plan) => {
    if (locked() || blockReason(plan)) return;
    // Taken before the dialog, so a library changed meanwhile is refused by the back end.
    const revision = library() ? library().revision : null;
    const expected = state.view ? state.view.active_guid : null;
    const message = '永久删除“' + plan.name + '”？此操作会从 Windows 删除该方案，不能撤销；当前使用的方案将保留。';
    if (!(await window.requestAppConfirmation('删除电源方案', message, '删除'))) return;
    const again = plans().find((p) => p.id === plan.id) || plan;
    if (blockReason(again) || recovering()) return;
    await run('delete', { id: plan.id, revision, expected_active: expected });
  };

  const enableUltimate = async () => {
    if (locked()) return;
    const message = '在 Windows 中创建卓越性能方案。不会切换当前方案，也不会自动应用任何导入配置。';
    if (!(await window.requestAppConfirmation('开启卓越性能', message, '开启'))) return;
    await run('enable_ultimate');
  };

  const choose = async (guid) => {
    const plan = plans().find((p) => sameGuid(p.guid, guid));
    if (!plan || state.busy || state.reading || running() || recovering()) return render();
    state.reading = true;
    render();
    status('正在读取“' + plan.name + '”的设置…');
    try {
      if (state.inspect) await state.inspect(plan);
    } catch (error) {
      status('读取未完成：' + errorText(error));
    } finally {
      state.reading = false;
      render();
    }
  };

  // The picker's options, the plan rows and the dialog's choices are built again only
  // when what they show changed: a comparison renders the tab several times over, and
  // new elements cost their style and layout in the press that made them.
  const builtFrom = {};
  const unchanged = (part, what) => {
    const key = JSON.stringify(what);
    if (builtFrom[part] === key) return true;
    builtFrom[part] = key;
    return false;
  };

  const renderPicker = () => {
    const picker = byId('power-plan-edit-source');
    const all = plans();
    const labels = all.map((p) => [String(p.name) + (isActive(p) ? ' · 当前生效' : ''), String(p.guid)]);
    if (!unchanged('picker', labels)) picker.replaceChildren(...labels.map(([text, value]) => new Option(text, value)));
    const shown = all.find((p) => sameGuid(p.guid, state.editorGuid));
    const active = state.view && state.view.active_guid ? String(state.view.active_guid) : '';
    const picked = shown ? String(shown.guid) : (all.find((p) => sameGuid(p.guid, active)) || {}).guid;
    picker.value = picked === undefined ? '' : String(picked);
    picker.disabled = state.busy || state.reading || running() || !library() || recovering();
    const pickedPlan = all.find((p) => sameGuid(p.guid, picker.value));
    setText('power-plan-source-state', state.reading ? '正在读取…'
      : pickedPlan && !isActive(pickedPlan) ? '未激活方案' : pickedPlan || state.view ? '当前生效方案' : '方案未知');
  };

  const renderRow = (plan) => {
    const active = isActive(plan);
    const row = element('div', 'profile');
    row.dataset.active = active ? 'true' : 'false';
    const main = element('div', 'power-profile-main');
    main.appendChild(element('span', 'power-profile-name', String(plan.name)));
    if (active) main.appendChild(element('span', 'power-profile-badge', '当前生效'));
    main.appendChild(element('span', 'power-profile-kind', kindLabel(plan)));
    const actions = element('div', 'power-profile-actions');
    const off = state.busy || running() || recovering();
    const switcher = button('btn-secondary power-profile-switch', active ? '使用中' : '切换', '切换到 ' + plan.name);
    switcher.disabled = off || active;
    switcher.addEventListener('click', () => switchTo(plan));
    const exporter = button('btn-secondary power-profile-export', '导出');
    exporter.title = '导出 ' + plan.name + ' 的完整 AC/DC 配置';
    exporter.disabled = off;
    exporter.addEventListener('click', () => callOptional('PowerPlanTransfer', 'export', plan));
    const sharer = button('btn-secondary power-profile-share', '分享');
    sharer.title = '提交 ' + plan.name + ' 到社区审核';
    sharer.disabled = off;
    sharer.addEventListener('click', () => callOptional('PowerPlanCommunity', 'share', plan));
    const reason = blockReason(plan);
    const deleter = button('icon-button power-plan-icon-button power-profile-delete', undefined, '删除 ' + plan.name);
    deleter.title = reason || '永久删除此方案';
    deleter.disabled = off || Boolean(reason);
    const icon = document.createElement('img');
    icon.src = 'assets/trash-2.svg';
    icon.alt = '';
    deleter.appendChild(icon);
    deleter.addEventListener('click', () => remove(plan));
    actions.append(switcher, exporter, sharer, deleter);
    row.append(main, actions);
    return row;
  };

  const renderUltimate = () => {
    const profiles = library();
    const failed = Boolean(profiles && profiles.ultimate_error);
    const exists = Boolean(profiles && profiles.ultimate_source_guid);
    const control = byId('power-plan-ultimate-control');
    control.hidden = Boolean(state.comparison);
    control.dataset.enabled = exists ? 'true' : 'false';
    control.title = failed ? String(profiles.ultimate_error) : exists ? '方案已可用，不代表当前正在使用' : '创建卓越性能方案，不切换当前方案';
    setText('power-plan-ultimate-state', failed ? '读取失败' : exists ? '已开启' : '未开启');
    const enable = byId('btn-power-plan-ultimate-enable');
    enable.hidden = exists;
    enable.disabled = state.busy || state.reading || running() || !profiles || recovering() || failed;
  };

  // "未读取", the option's name, "未知选项（v）", "v units" or "原始值 v".
  const comparedValue = (row, value) => {
    if (!isDword(value)) return '未读取';
    const options = listOf(row.options);
    const option = options.find((o) => o && o.index === value && String(o.name || '').trim());
    if (option) return String(option.name);
    if (options.length) return '未知选项（' + value + '）';
    const units = row.units ? String(row.units).trim() : '';
    return units ? value + ' ' + units : '原始值 ' + value;
  };

  // The table shows some four rows at a time: the first screen is written with the
  // press, the rest in batches of their own.
  const COMPARE_FIRST = 8;
  const COMPARE_BATCH = 20;
  // A task of its own right after the current one (timers may be throttled or held).
  const nextTask = (work) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      work();
    };
    channel.port2.postMessage(null);
  };
  // The table is written as text: some 140 settings × up to 6 plans are thousands
  // of elements, which the browser's parser builds far faster than one call per node.
  const escaped = (value) => String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#039;');
  const span = (className, text, title) => '<span class="' + className + '"'
    + (title === undefined ? '' : ' title="' + escaped(title) + '"') + '>' + escaped(text) + '</span>';

  const valueBlock = (row, title, ac, dc) => {
    let html = '<div class="power-compare-block">' + span('power-compare-block-title', title);
    if (title === '保存快照' && !isDword(ac) && !isDword(dc)) return html + span('power-compare-line', '无保存快照') + '</div>';
    for (const [supply, value] of [['接通电源', ac], ['使用电池', dc]]) {
      html += span('power-compare-line', supply + '：' + comparedValue(row, value),
        title + ' · ' + supply + ' · 原始值：' + (isDword(value) ? String(value) : '未读取'));
    }
    return html + '</div>';
  };

  const comparisonRow = (r, compared) => {
    let html = '<div class="power-compare-row" role="row"><span class="power-compare-cell power-compare-setting" role="rowheader"'
      + ' title="' + escaped(r.subgroup_guid + ' / ' + r.setting_guid) + '">' + escaped(String(r.name)) + '</span>';
    compared.forEach((plan, at) => {
      const value = listOf(r.values)[at] || {};
      html += '<div class="power-compare-cell" role="cell">' + span('power-compare-plan', String(plan && plan.name))
        + valueBlock(r, '当前', value.ac, value.dc) + valueBlock(r, '保存快照', value.snapshot_ac, value.snapshot_dc)
        + (value.error ? span('power-compare-error', String(value.error)) : '') + '</div>';
    });
    return html + '</div>';
  };

  const renderComparison = () => {
    const table = byId('power-plan-profile-comparison');
    const comparison = state.comparison;
    table.hidden = !comparison;
    // A table put away is never shown again (the next comparison is a new one): it
    // goes at once, which is cheaper than hiding thousands of elements.
    if (!comparison && state.renderedComparison) {
      state.renderedComparison = null;
      table.replaceChildren();
    }
    if (!comparison || comparison === state.renderedComparison) return;
    state.renderedComparison = comparison;
    const compared = listOf(comparison.profiles);
    table.style.setProperty('--compare-count', String(compared.length));
    const header = '<div class="power-compare-row power-compare-header" role="row">'
      + ['设置', ...compared.map((p) => String(p && p.name))].map((text) =>
        '<span class="power-compare-cell" role="columnheader">' + escaped(text) + '</span>').join('') + '</div>';
    const rows = listOf(comparison.rows).filter((r) => r && typeof r === 'object');
    const batch = (from, count) => rows.slice(from, from + count).map((r) => comparisonRow(r, compared)).join('');
    table.innerHTML = header + batch(0, COMPARE_FIRST);
    // The rows past the first screen follow in tasks of their own, so the press that
    // asked for the table never holds the page for the whole scheme.
    let next = COMPARE_FIRST;
    const more = () => {
      if (state.renderedComparison !== comparison || next >= rows.length) return;
      table.insertAdjacentHTML('beforeend', batch(next, COMPARE_BATCH));
      next += COMPARE_BATCH;
      nextTask(more);
    };
    nextTask(more);
  };

  const renderLibraryFrame = () => {
    const comparison = state.comparison;
    const list = byId('power-plan-profile-list');
    list.hidden = Boolean(comparison);
    for (const id of ['power-plan-export-format', 'btn-power-plan-profile-refresh', 'power-plan-profile-status', 'power-plan-compare-icon']) {
      byId(id).hidden = Boolean(comparison);
    }
    byId('power-plan-return-icon').hidden = !comparison;
    setText('power-plan-library-title', comparison ? '方案对照' : '我的方案');
    setText('power-plan-library-description', comparison
      ? listOf(comparison.profiles).length + ' 个方案 · ' + listOf(comparison.rows).length + ' 项共同/并集设置'
      : '当前使用的方案与恢复所需的方案将被保留');
    setText('power-plan-compare-label', comparison ? '返回方案库' : '对照方案');
    const compare = byId('btn-power-plan-profile-compare');
    compare.disabled = comparison ? false : locked() || plans().length === 0;
    const recover = byId('btn-power-plan-profile-recover');
    recover.hidden = !recovering();
    recover.disabled = state.busy || running();
    byId('btn-power-plan-profile-refresh').disabled = state.busy || running();
  };

  // The check boxes keep their elements while the user ticks them, so focus stays put.
  const paintCompareChoices = () => {
    const full = state.selection.size >= COMPARE_LIMIT;
    const off = locked();
    for (const box of byId('power-plan-compare-list').querySelectorAll('input')) {
      box.checked = state.selection.has(box.dataset.id);
      box.disabled = off || (full && !box.checked);
    }
    setText('power-plan-compare-count', '已选 ' + state.selection.size + ' / ' + COMPARE_LIMIT);
    const confirm = byId('btn-power-plan-compare-confirm');
    confirm.disabled = off || state.selection.size === 0;
    confirm.textContent = state.comparing ? '正在读取…' : '开始对照';
  };

  const renderCompareDialog = () => {
    const known = new Set(plans().map((p) => String(p.id)));
    for (const id of [...state.selection]) if (!known.has(id)) state.selection.delete(id);
    const choices = plans().map((plan) => [String(plan.id), String(plan.name), isActive(plan) ? '当前生效' : kindLabel(plan)]);
    if (unchanged('choices', choices)) return paintCompareChoices();
    byId('power-plan-compare-list').replaceChildren(...plans().map((plan) => {
      const label = element('label', 'power-compare-choice');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.id = String(plan.id);
      box.addEventListener('change', () => {
        if (box.checked && state.selection.size < COMPARE_LIMIT) state.selection.add(String(plan.id));
        else state.selection.delete(String(plan.id));
        paintCompareChoices();
      });
      label.append(box, element('span', 'power-compare-choice-name', String(plan.name)),
        element('span', 'power-profile-kind', isActive(plan) ? '当前生效' : kindLabel(plan)));
      return label;
    }));
    paintCompareChoices();
  };

  const render = () => {
    renderPicker();
    const off = state.busy || running() || recovering();
    if (!unchanged('rows', [off, plans().map((plan) => [plan, isActive(plan), blockReason(plan)])])) {
      byId('power-plan-profile-list').replaceChildren(...plans().map(renderRow));
    }
    renderUltimate();
    renderLibraryFrame();
    renderComparison();
    renderCompareDialog();
  };

  const compareDialog = () => byId('power-plan-compare-dialog');

  const onCompareButton = () => {
    if (state.comparison) {
      state.comparison = null;
      render();
      byId('power-plan-profile-list').scrollTop = state.listScroll;
      return;
    }
    if (locked() || plans().length === 0) return;
    state.listScroll = byId('power-plan-profile-list').scrollTop;
    setText('power-plan-compare-error', '');
    renderCompareDialog();
    if (!compareDialog().open) compareDialog().showModal();
  };

  const compare = async () => {
    if (locked() || state.selection.size === 0) return;
    const ids = plans().map((p) => p.id).filter((id) => state.selection.has(String(id)));
    state.comparing = true;
    setText('power-plan-compare-error', '');
    render();
    try {
      const answer = await window.invoke('power_plan', { request: { action: 'manage_profiles',
        profile: { operation: 'compare', ids } } });
      const comparison = answer && answer.profiles && answer.profiles.comparison;
      if (!comparison || typeof comparison !== 'object') throw new Error('未返回方案对照数据');
      state.view = answer;
      state.comparison = comparison;
      status('已生成 ' + listOf(comparison.rows).length + ' 项只读对照');
      state.comparing = false;
      compareDialog().close();
    } catch (error) {
      const text = '对照未完成：' + errorText(error);
      status(text);
      setText('power-plan-compare-error', text);
    } finally {
      state.comparing = false;
      render();
    }
  };

  const closeCompare = () => {
    if (!state.comparing && compareDialog().open) compareDialog().close();
  };

  const wire = () => {
    byId('power-plan-edit-source').addEventListener('change', (event) => choose(event.target.value));
    byId('btn-power-plan-profile-refresh').addEventListener('click', () => run('list'));
    byId('btn-power-plan-ultimate-enable').addEventListener('click', enableUltimate);
    byId('btn-power-plan-profile-recover').addEventListener('click', () => run('recover'));
    byId('btn-power-plan-profile-compare').addEventListener('click', onCompareButton);
    byId('btn-power-plan-compare-confirm').addEventListener('click', compare);
    byId('btn-power-plan-compare-cancel').addEventListener('click', closeCompare);
    byId('btn-power-plan-compare-close').addEventListener('click', closeCompare);
    // Unsaved edits made since the last render change a delete-block reason.
    for (const type of ['click', 'focus']) byId('power-tab-library').addEventListener(type, render);
    compareDialog().addEventListener('cancel', (event) => {
      if (state.comparing) event.preventDefault();
    });
  };

  const init = (refresh, inspect) => {
    state.refresh = typeof refresh === 'function' ? refresh : null;
    state.inspect = typeof inspect === 'function' ? inspect : null;
    if (state.wired) return Promise.resolve();
    state.wired = true;
    wire();
    render();
    return run('list');
  };

  const update = (response) => {
    state.view = response && typeof response === 'object' ? response : null;
    render();
  };

  const inspected = (guid) => {
    state.editorGuid = guid === undefined || guid === null ? null : String(guid);
    render();
  };

  window.PowerPlanProfiles = Object.freeze({ init, update, inspected, reload: () => run('list') });
})();

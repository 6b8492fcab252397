// The power plan page's settings list: one row per setting with its AC, DC and
// visibility, group rows, the search and filters, keyboard selection, and the
// inspector of the selected setting with its editor panel and hidden attribute.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !window.PowerPlanCommon) return;
  const { errorText, listOf, isDword, setText, valueText, callOptional } = window.PowerPlanCommon;

  const NO_SUBGROUP = '00000000-0000-0000-0000-000000000000';
  const NO_MATCH = '没有匹配的设置';
  const KINDS = [['all', '全部设置'], ['changed', '未保存修改'], ['editable', '可编辑'], ['readonly', '只读'], ['hidden', '系统隐藏项']];

  // Survives every re-render for the page's lifetime.
  const state = {
    search: '',
    group: 'all',
    kind: 'all',
    selected: null,
    sortKeys: new Map(),
    hiddenBusy: false,
    entries: [],
    parts: null,
  };

  const identity = (s) => String(s.subgroup_guid) + '/' + String(s.guid);
  const isHidden = (s) => Number.isInteger(s.attributes) && (s.attributes & 1) === 1;
  const visibilityText = (s) => (!Number.isInteger(s.attributes) ? '未知' : isHidden(s) ? '隐藏' : '显示');
  const groupName = (s) => {
    const name = s.subgroup_name === undefined || s.subgroup_name === null ? '' : String(s.subgroup_name);
    return name === '' || name === 'none' || String(s.subgroup_guid) === NO_SUBGROUP ? '常规（无子组）' : name;
  };
  const editable = (s) => s.editable === true;
  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const pendingOf = (s) => (s.key ? window.PowerPlanEditor.values(s.key) : null);

  // A pending value is shown as the value it would become.
  const shownValue = (s, supply, pending) => {
    const entry = pending && pending[supply];
    if (!entry || !entry.pending) return { text: valueText(s, s[supply]), changed: false };
    const text = String(entry.value).trim();
    const number = /^\d+$/.test(text) ? Number(text) : NaN;
    return { text: isDword(number) ? valueText(s, number) : text, changed: true };
  };

  const paintRow = (entry) => {
    const s = entry.setting;
    const pending = pendingOf(s);
    let changed = false;
    let invalid = false;
    for (const supply of ['ac', 'dc']) {
      const cell = entry.cells[supply];
      const shown = shownValue(s, supply, pending);
      invalid = invalid || Boolean(pending && pending[supply] && pending[supply].invalid);
      cell.textContent = shown.text;
      cell.classList.toggle('is-changed', shown.changed);
      if (shown.changed) cell.title = '未保存；原值 ' + valueText(s, s[supply]);
      else cell.removeAttribute('title');
      changed = changed || shown.changed;
    }
    entry.changed = changed;
    entry.note.textContent = invalid ? '无效值' : changed ? '已修改' : editable(s) ? '' : '只读';
    entry.row.classList.toggle('is-invalid', invalid);
    entry.cells.visibility.textContent = visibilityText(s);
    entry.row.dataset.visibility = isHidden(s) ? 'hidden' : 'visible';
  };

  const matches = (entry, needle) => {
    const s = entry.setting;
    if (state.group !== 'all' && String(s.subgroup_guid) !== state.group) return false;
    if (state.kind === 'changed' && !entry.changed) return false;
    if (state.kind === 'editable' && !editable(s)) return false;
    if (state.kind === 'readonly' && editable(s)) return false;
    if (state.kind === 'hidden' && !isHidden(s)) return false;
    if (!needle) return true;
    return [s.name, s.description, s.guid, s.subgroup_guid, s.subgroup_name, s.key]
      .some((field) => field !== undefined && field !== null && String(field).toLowerCase().includes(needle));
  };

  const shownEntries = () => state.entries.filter((e) => !e.row.hidden);
  const selectedEntry = () => state.entries.find((e) => e.id === state.selected) || null;

  const applyFilters = () => {
    if (!state.parts) return;
    const needle = state.search.trim().toLowerCase();
    for (const entry of state.entries) {
      paintRow(entry);
      entry.row.hidden = !matches(entry, needle);
    }
    for (const group of state.parts.groups) group.row.hidden = group.members.every((e) => e.row.hidden);
    const shown = shownEntries();
    state.parts.empty.hidden = shown.length > 0;
    state.parts.count.textContent = shown.length + ' / ' + state.entries.length;
    const current = selectedEntry();
    if (!current || current.row.hidden) state.selected = shown.length ? shown[0].id : null;
    markSelection();
  };

  const markSelection = () => {
    for (const entry of state.entries) {
      const on = entry.id === state.selected;
      entry.row.setAttribute('aria-selected', on ? 'true' : 'false');
      entry.row.classList.toggle('is-selected', on);
      entry.row.tabIndex = on ? 0 : -1;
      entry.panel.hidden = !on;
    }
    showInspector();
  };

  const rangeText = (s) => {
    const number = (v) => (Number.isFinite(v) ? String(v) : '?');
    return number(s.minimum) + ' – ' + number(s.maximum) + (s.units ? ' ' + s.units : '') + ' · 步长 ' + number(s.increment);
  };

  const collapsible = (title, pairs) => {
    const details = element('details', 'power-setting-details');
    details.appendChild(element('summary', '', title));
    const list = element('dl', 'power-setting-facts');
    for (const [term, value] of pairs) list.append(element('dt', '', term), element('dd', '', value));
    details.appendChild(list);
    return details;
  };

  const hiddenBox = (entry) => {
    const s = entry.setting;
    const label = element('label', 'power-setting-hidden');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'power-setting-hidden-box';
    box.checked = isHidden(s);
    box.disabled = state.hiddenBusy || !Number.isInteger(s.attributes) || !s.guid || !window.PowerPlanEditor.canWrite();
    box.setAttribute('aria-label', s.name + ' 系统隐藏属性（可修改）');
    label.title = Number.isInteger(s.attributes) ? '修改系统电源设置可见性' : '隐藏属性未读取';
    box.addEventListener('change', () => changeHidden(entry, box));
    label.append(box, document.createTextNode('在 Windows 高级电源设置中隐藏'));
    return label;
  };

  const showInspector = () => {
    const parts = state.parts;
    if (!parts) return;
    const entry = selectedEntry();
    parts.head.replaceChildren();
    parts.tail.replaceChildren();
    if (!entry) {
      parts.head.appendChild(element('p', 'power-setting-none', NO_MATCH));
      return;
    }
    const s = entry.setting;
    parts.head.append(element('p', 'power-setting-group', groupName(s)), element('h3', 'power-setting-title', String(s.name)),
      element('p', 'power-setting-description', s.description ? String(s.description) : '系统未提供说明'));
    parts.tail.appendChild(hiddenBox(entry));
    const possible = listOf(s.possible_values);
    if (possible.length) {
      parts.tail.appendChild(collapsible('可选值', possible.map((v) => {
        const option = listOf(s.options).find((o) => o && o.index === v);
        return [String(v), option && option.name ? String(option.name) : '未命名'];
      })));
    } else {
      parts.tail.appendChild(collapsible('数值范围', [['范围', rangeText(s)]]));
    }
    const warning = [s.error, s.metadata_error, s.applicability_reason, s.manual_reason].find((t) => t);
    if (warning) parts.tail.appendChild(element('p', 'power-setting-warning', String(warning)));
    parts.tail.appendChild(collapsible('标识与系统属性', [
      ['设置 GUID', String(s.guid)],
      ['子组 GUID', String(s.subgroup_guid)],
      ['隐藏属性', Number.isInteger(s.attributes) ? (isHidden(s) ? '隐藏' : '显示') : '未读取'],
      ['Attributes', Number.isInteger(s.attributes) ? String(s.attributes) : '未读取'],
      ['接口来源', s.interface_source ? String(s.interface_source) : 'Windows 本机元数据'],
    ]));
  };

  const changeHidden = async (entry, box) => {
    if (state.hiddenBusy || !window.PowerPlanEditor.canWrite()) {
      box.checked = !box.checked;
      return;
    }
    const s = entry.setting;
    const hidden = box.checked;
    state.hiddenBusy = true;
    box.disabled = true;
    try {
      await window.invoke('power_plan', { request: { action: 'set_setting_visibility', setting_subgroup: s.subgroup_guid,
        setting_guid: s.guid, setting_hidden: hidden } });
      s.attributes = hidden ? (s.attributes | 1) : (s.attributes & ~1);
      setText('power-plan-inventory-status', '隐藏属性已修改并回读');
    } catch (error) {
      setText('power-plan-inventory-status', '隐藏属性未修改：' + errorText(error));
    } finally {
      state.hiddenBusy = false;
      applyFilters();
      const again = byId('power-setting-hidden-box');
      if (again && state.selected === entry.id) again.focus();
    }
  };

  const select = (entry, focus) => {
    state.selected = entry ? entry.id : null;
    markSelection();
    if (entry && focus) entry.row.focus();
  };

  const onKey = (event, entry) => {
    const shown = shownEntries();
    const at = shown.indexOf(entry);
    const target = { ArrowDown: shown[Math.min(at + 1, shown.length - 1)], ArrowUp: shown[Math.max(at - 1, 0)],
      Home: shown[0], End: shown[shown.length - 1] }[event.key];
    if (!target) return;
    event.preventDefault();
    select(target, true);
  };

  const labelled = (text, control) => {
    const label = element('label', 'power-filter-field');
    label.append(element('span', '', text), control);
    return label;
  };

  const buildToolbar = (settings) => {
    const host = byId('power-plan-filter-host');
    const bar = element('div', 'power-filter-bar');
    const search = document.createElement('input');
    search.type = 'search';
    search.id = 'power-plan-setting-search';
    search.placeholder = '搜索设置、说明或 GUID';
    search.setAttribute('aria-label', '搜索电源设置');
    search.value = state.search;
    const groups = document.createElement('select');
    groups.id = 'power-plan-setting-group';
    const seen = new Map();
    for (const s of settings) if (!seen.has(String(s.subgroup_guid))) seen.set(String(s.subgroup_guid), groupName(s));
    for (const [value, text] of [['all', '全部分组'], ...seen]) groups.appendChild(new Option(text, value));
    if (state.group !== 'all' && !seen.has(state.group)) state.group = 'all';
    groups.value = state.group;
    const kinds = document.createElement('select');
    kinds.id = 'power-plan-setting-kind';
    for (const [value, text] of KINDS) kinds.appendChild(new Option(text, value));
    kinds.value = state.kind;
    const count = element('span', 'power-filter-count');
    count.hidden = true;
    search.addEventListener('input', () => { state.search = search.value; applyFilters(); });
    groups.addEventListener('change', () => { state.group = groups.value; applyFilters(); });
    kinds.addEventListener('change', () => { state.kind = kinds.value; applyFilters(); });
    bar.append(search, labelled('分组', groups), labelled('显示', kinds), count);
    host.replaceChildren(bar);
    return { search, groups, kinds, count };
  };

  const buildRow = (s) => {
    const row = element('button', 'power-setting-row');
    row.type = 'button';
    row.setAttribute('role', 'option');
    row.title = String(s.name);
    row.setAttribute('aria-label', '选择设置：' + s.name);
    const nameCell = element('span', 'power-setting-name');
    const note = element('span', 'power-setting-note');
    nameCell.append(element('span', 'power-setting-label', String(s.name)), note);
    const cells = { ac: element('span', 'power-setting-value'), dc: element('span', 'power-setting-value'),
      visibility: element('span', 'power-setting-visibility') };
    row.append(nameCell, cells.ac, cells.dc, cells.visibility);
    return { row, note, cells };
  };

  const buildPanel = (s) => {
    const panel = element('div', 'power-setting-editor');
    panel.hidden = true;
    if (editable(s) && s.key) window.PowerPlanEditor.add(s, panel);
    else {
      const unread = (v) => (isDword(v) ? valueText(s, v) : '未读取');
      panel.append(element('p', 'power-setting-readonly', 'AC ' + unread(s.ac) + ' · DC ' + unread(s.dc)),
        element('p', 'power-setting-readonly-note', String(s.manual_reason || s.error || '值域未确认')));
    }
    return panel;
  };

  const render = (inventory) => {
    const host = byId('power-plan-setting-list');
    const oldList = host.querySelector('.power-setting-rows');
    const oldInspector = host.querySelector('.power-setting-inspector');
    const scroll = { list: oldList ? oldList.scrollTop : 0, inspector: oldInspector ? oldInspector.scrollTop : 0 };
    const settings = listOf(inventory && inventory.settings).filter((s) => s && typeof s === 'object');
    // A setting keeps the place it got when the page first saw it.
    const known = state.sortKeys.size;
    settings.forEach((s, position) => {
      if (!state.sortKeys.has(identity(s))) state.sortKeys.set(identity(s), known + position);
    });
    const ordered = settings.map((s, position) => ({ s, position }))
      .sort((a, b) => state.sortKeys.get(identity(a.s)) - state.sortKeys.get(identity(b.s)) || a.position - b.position)
      .map((x) => x.s);

    window.PowerPlanEditor.begin(inventory);
    setText('power-plan-inventory-count', '· ' + settings.length + ' 项');
    const errors = listOf(inventory && inventory.errors).map(String);
    setText('power-plan-inventory-status', errors.length ? '清单不完整：' + errors.join('；') : '');

    const toolbar = buildToolbar(settings);
    const split = element('div', 'power-setting-split');
    const list = element('div', 'power-setting-rows');
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', '电源设置列表');
    const head = element('div', 'power-setting-head');
    for (const title of ['设置名称', '接通电源', '使用电池', '显示']) head.appendChild(element('span', '', title));
    list.appendChild(head);
    const inspector = element('aside', 'power-setting-inspector');
    inspector.setAttribute('aria-label', '选中设置详情');
    const inspectorHead = element('div', 'power-setting-inspector-head');
    const panels = element('div', 'power-setting-panels');
    const tail = element('div', 'power-setting-inspector-tail');
    inspector.append(inspectorHead, panels, tail);

    state.entries = [];
    const groups = [];
    let lastGroup = null;
    for (const s of ordered) {
      if (lastGroup === null || String(s.subgroup_guid) !== lastGroup.guid) {
        lastGroup = { guid: String(s.subgroup_guid), row: element('div', 'power-setting-group-row', groupName(s)), members: [] };
        groups.push(lastGroup);
        list.appendChild(lastGroup.row);
      }
      const built = buildRow(s);
      const entry = { id: identity(s), setting: s, ...built, panel: buildPanel(s), changed: false };
      built.row.addEventListener('click', () => select(entry, false));
      built.row.addEventListener('keydown', (event) => onKey(event, entry));
      lastGroup.members.push(entry);
      state.entries.push(entry);
      list.appendChild(built.row);
      panels.appendChild(entry.panel);
    }
    const empty = element('p', 'power-setting-empty', NO_MATCH);
    list.appendChild(empty);
    split.append(list, inspector);
    host.replaceChildren(split);
    state.parts = { groups, empty, count: toolbar.count, head: inspectorHead, tail };
    applyFilters();
    list.scrollTop = scroll.list;
    inspector.scrollTop = scroll.inspector;
  };

  const reveal = (key) => {
    const entry = state.entries.find((e) => e.setting.key === key);
    if (!entry) return;
    state.search = '';
    state.group = 'all';
    state.kind = 'all';
    const search = byId('power-plan-setting-search');
    if (search) search.value = '';
    for (const id of ['power-plan-setting-group', 'power-plan-setting-kind']) {
      const control = byId(id);
      if (control) control.value = 'all';
    }
    applyFilters();
    select(entry, true);
  };

  const refreshDrafts = () => {
    if (state.parts) applyFilters();
  };

  window.PowerPlanSettings = Object.freeze({ render, refreshDrafts, reveal });
})();

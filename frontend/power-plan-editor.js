// The power plan page's unsaved edits: the AC and DC controls of each editable
// setting, the edits typed into them, when writing is allowed, their validation and
// the save as a new plan or into the custom plan. It also carries the few helpers
// every power-plan script shares (it loads first).
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan')) return;

  const RUNNING = new Set(['discovering', 'measuring_baseline', 'measuring_candidates', 'restoring']);
  const DWORD_MAX = 4294967295;
  const NAME_LIMIT = 64;
  const NAME_REFUSED = '请输入 1–64 个字符的方案名称';

  const errorText = (error) => {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return error === undefined || error === null ? '' : String(error);
  };
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const isDword = (value) => Number.isInteger(value) && value >= 0 && value <= DWORD_MAX;
  // Names are limited in code points, so a character outside the BMP counts once.
  const codePoints = (text) => Array.from(String(text)).length;
  const setText = (id, text) => {
    const element = byId(id);
    if (element) element.textContent = text;
  };
  const optionName = (setting, value) => {
    const option = listOf(setting.options).find((o) => o && o.index === value);
    return option && option.name ? String(option.name) : '';
  };
  // "<option> (<v>)", "<v> <units>" or "<v>"; an unread value says so.
  const valueText = (setting, value) => {
    if (!isDword(value)) return '未读取';
    const name = optionName(setting, value);
    if (name) return name + ' (' + value + ')';
    return setting.units ? value + ' ' + setting.units : String(value);
  };
  const callOptional = (name, method, ...args) => {
    const target = window[name];
    if (target && typeof target[method] === 'function') return target[method](...args);
    return undefined;
  };
  window.PowerPlanCommon = Object.freeze({
    RUNNING, errorText, listOf, isDword, codePoints, setText, valueText, callOptional,
  });

  // The page's own names of the choices of settings whose system names are often missing.
  const FALLBACK_NAMES = [
    { match: (key) => key.includes('schedule_policy'),
      names: ['全部处理器', '仅高性能类别', '优先高性能类别', '仅高效率类别', '优先高效率类别', '自动'] },
    { match: (key) => key.startsWith('parking_') && key.endsWith('_policy'), names: ['理想数量', '单步', '快速', '多步'] },
    { match: (key) => key === 'boost_mode',
      names: ['禁用', '启用', '积极', '高效启用', '高效积极', '保证性能下积极', '保证性能下高效积极'] },
  ];
  const choiceText = (setting, value) => {
    let text = optionName(setting, value);
    if (!text) {
      const fallback = FALLBACK_NAMES.find((f) => f.match(String(setting.key)));
      text = fallback ? fallback.names[value] || '' : '';
    }
    return text ? text + ' (' + value + ')' : String(value);
  };

  const SUPPLIES = [{ supply: 'ac', label: '插电 AC', tag: 'AC' }, { supply: 'dc', label: '电池 DC', tag: 'DC' }];
  const draftKey = (key, supply) => key + ':' + supply;

  const editor = {
    callback: null,
    wired: false,
    view: null,
    inventory: null,
    scheme: null,
    locked: false,
    saving: false,
    drafts: new Map(),
    controls: new Map(),
  };

  const status = (text) => setText('power-plan-editor-status', text);
  // The save messages go to the workspace and to the open dialog alike.
  const saveMessage = (text) => {
    status(text);
    callOptional('PowerPlanView', 'feedback', text);
  };

  const library = () => (editor.view && editor.view.profiles && typeof editor.view.profiles === 'object'
    ? editor.view.profiles : null);
  // The saved plan whose scheme the shown settings are.
  const sourcePlan = () => {
    const profiles = library();
    if (!profiles || !editor.scheme) return null;
    const wanted = String(editor.scheme).toLowerCase();
    return listOf(profiles.profiles).find((p) => p && String(p.guid).toLowerCase() === wanted) || null;
  };

  const canWrite = () => {
    const profiles = library();
    return !editor.saving && !editor.locked && Boolean(editor.view) && !RUNNING.has(editor.view.phase)
      && Boolean(editor.inventory) && Boolean(profiles) && profiles.recovery_required !== true
      && Boolean(sourcePlan());
  };

  const mode = () => (byId('power-plan-save-mode').value === 'apply' ? 'apply' : 'new');

  const sync = () => {
    const writable = canWrite();
    const count = editor.drafts.size;
    for (const control of editor.controls.values()) control.element.disabled = !writable;
    const apply = mode() === 'apply';
    for (const id of ['power-plan-save-mode', 'power-plan-profile-name', 'power-plan-save-activate', 'btn-power-plan-custom']) {
      byId(id).disabled = !writable;
    }
    byId('power-plan-profile-name-field').hidden = apply;
    byId('power-plan-save-activate-field').hidden = apply;
    byId('btn-power-plan-discard').disabled = editor.saving || count === 0;
    setText('power-plan-draft-count', count ? count + ' 项未应用修改' : '无未应用修改');
    callOptional('PowerPlanView', 'writable', !writable, count);
    callOptional('PowerPlanSettings', 'refreshDrafts');
  };

  // Why the back end would refuse `text` in this control, or null. The control's own
  // range and step are read with any earlier mark of ours taken off.
  const refusalOf = (control, text) => {
    const { element, setting } = control;
    element.setCustomValidity('');
    const trimmed = String(text).trim();
    if (trimmed === '') return '请输入数值';
    if (!/^-?\d+$/.test(trimmed)) return '须为整数';
    const number = Number(trimmed);
    const low = Math.max(0, Number.isFinite(setting.minimum) ? setting.minimum : 0);
    const high = Math.min(DWORD_MAX, Number.isFinite(setting.maximum) ? setting.maximum : DWORD_MAX);
    if (!isDword(number) || number < low || number > high) return '须在 ' + low + ' – ' + high + ' 之间';
    if (element.validity && element.validity.stepMismatch) return '须按步长 ' + setting.increment + ' 取值';
    if (listOf(setting.blocked_values).includes(number)) return '此值不可选';
    const possible = listOf(setting.possible_values);
    if (possible.length && !possible.includes(number)) return '不在可选值内';
    if (!element.checkValidity()) return '值无效';
    return null;
  };

  // The refusal beside the control, as its validity message and its description.
  const mark = (control, refusal) => {
    const { element } = control;
    element.setCustomValidity(refusal || '');
    if (refusal) element.setAttribute('aria-invalid', 'true');
    else element.removeAttribute('aria-invalid');
    let note = control.note;
    if (!note && refusal) {
      note = document.createElement('span');
      note.className = 'power-plan-edit-error';
      note.id = 'power-plan-edit-error-' + element.dataset.powerEdit.replace(/[^A-Za-z0-9_-]/g, '-');
      element.insertAdjacentElement('afterend', note);
      element.setAttribute('aria-describedby', note.id);
      control.note = note;
    }
    if (note) {
      note.textContent = refusal || '';
      note.hidden = !refusal;
    }
  };

  const onInput = (setting, supply, element) => {
    const id = draftKey(setting.key, supply);
    const text = element.value.trim();
    const control = editor.controls.get(id);
    if (text !== '' && Number(text) === setting[supply]) {
      editor.drafts.delete(id);
      if (control) mark(control, null);
    } else {
      editor.drafts.set(id, { key: setting.key, supply, expected: setting[supply], value: element.value,
        name: setting.name });
      if (control) mark(control, refusalOf(control, element.value));
    }
    sync();
  };

  const buildSelect = (setting, current) => {
    const select = document.createElement('select');
    const blocked = listOf(setting.blocked_values);
    const values = listOf(setting.possible_values);
    for (const value of values) {
      const option = document.createElement('option');
      option.value = String(value);
      option.textContent = choiceText(setting, value);
      option.disabled = blocked.includes(value);
      select.appendChild(option);
    }
    if (!values.includes(current)) {
      const option = document.createElement('option');
      option.value = String(current);
      option.textContent = '当前值 ' + current + '（不在声明选项内）';
      option.disabled = true;
      select.appendChild(option);
    }
    return select;
  };

  const buildNumber = (setting) => {
    const input = document.createElement('input');
    input.type = 'number';
    input.required = true;
    if (Number.isFinite(setting.minimum)) input.min = String(setting.minimum);
    if (Number.isFinite(setting.maximum)) input.max = String(setting.maximum);
    if (Number.isFinite(setting.increment) && setting.increment > 0) input.step = String(setting.increment);
    return input;
  };

  const add = (setting, host) => {
    if (!setting || setting.editable !== true || !setting.key) return;
    const box = document.createElement('div');
    box.className = 'power-plan-edit-controls';
    for (const { supply, label, tag } of SUPPLIES) {
      const current = setting[supply];
      if (!isDword(current)) continue;
      const id = draftKey(setting.key, supply);
      const element = listOf(setting.possible_values).length ? buildSelect(setting, current) : buildNumber(setting);
      element.className = 'power-plan-edit-value';
      element.dataset.powerEdit = id;
      element.setAttribute('aria-label', setting.name + ' ' + tag);
      const draft = editor.drafts.get(id);
      if (draft && draft.expected !== current) {
        editor.drafts.delete(id);
        status(setting.name + ' 当前值已变化，草稿未自动覆盖');
      }
      const kept = editor.drafts.get(id);
      element.value = kept ? kept.value : String(current);
      element.addEventListener(element.tagName === 'SELECT' ? 'change' : 'input', () => onInput(setting, supply, element));
      const field = document.createElement('label');
      field.className = 'power-plan-edit-field';
      const caption = document.createElement('span');
      caption.textContent = label;
      field.append(caption, element);
      box.appendChild(field);
      const control = { element, setting, supply, note: null };
      editor.controls.set(id, control);
      if (kept) mark(control, refusalOf(control, kept.value));
    }
    if (box.childElementCount) host.appendChild(box);
  };

  const begin = (inventory) => {
    const scheme = inventory && inventory.scheme_guid ? String(inventory.scheme_guid) : null;
    if (editor.scheme !== null && scheme !== editor.scheme && editor.drafts.size) {
      editor.drafts.clear();
      status('编辑方案已变化，原编辑草稿已清除');
    }
    editor.scheme = scheme;
    editor.inventory = inventory || null;
    editor.controls.clear();
  };

  const values = (key) => {
    const result = {};
    for (const { supply } of SUPPLIES) {
      const draft = editor.drafts.get(draftKey(key, supply));
      const setting = editor.inventory && listOf(editor.inventory.settings).find((s) => s && s.key === key);
      const control = editor.controls.get(draftKey(key, supply));
      result[supply] = draft ? { value: draft.value, pending: true, invalid: Boolean(control && control.element.getAttribute('aria-invalid')) }
        : { value: setting ? setting[supply] : undefined, pending: false, invalid: false };
    }
    return result;
  };

  const discard = () => {
    editor.drafts.clear();
    for (const control of editor.controls.values()) {
      control.element.value = String(control.setting[control.supply]);
      mark(control, null);
    }
    // Whatever the last save attempt said was about the edits just dropped.
    saveMessage('');
    sync();
  };

  // The first pending edit the back end would refuse, or null.
  const firstInvalid = () => {
    for (const [id, draft] of editor.drafts) {
      const control = editor.controls.get(id);
      if (!control) return { draft, control: null };
      const refusal = refusalOf(control, draft.value);
      mark(control, refusal);
      if (refusal) return { draft, control };
    }
    return null;
  };

  const planName = (apply, source) => {
    if (!apply) return byId('power-plan-profile-name').value.trim();
    if (source && source.kind === 'custom') return String(source.name);
    return ((source && source.name) || '当前方案') + ' · 已应用修改';
  };

  const confirmationText = (summary, overwrite, activate) => (summary || '完整复制所选方案，不修改设置') + '\n\n'
    + (overwrite ? '应用修改并更新当前自定义方案，保留覆盖前备份。' : '应用修改并保存为新的自定义方案。')
    + (activate ? '保存后立即切换。' : '保存后不切换当前方案。') + '\n未编辑项完整继承；保存成功不代表性能提升。';

  const refreshQuietly = async () => {
    try {
      if (editor.callback) await editor.callback();
    } catch (_) {}
  };

  const save = async () => {
    if (!canWrite()) return;
    const apply = mode() === 'apply';
    const source = sourcePlan();
    const name = planName(apply, source);
    const length = codePoints(name);
    if (length < 1 || length > NAME_LIMIT) return saveMessage(NAME_REFUSED);
    const invalid = firstInvalid();
    if (invalid) {
      callOptional('PowerPlanView', 'editInvalid');
      callOptional('PowerPlanSettings', 'reveal', invalid.draft.key);
      saveMessage('请修正无效值；未写入任何设置');
      // The refusal in view, and the keyboard on the row to mend.
      const line = byId('power-plan-editor-status');
      if (line) line.scrollIntoView({ block: 'nearest' });
      if (invalid.control) {
        invalid.control.element.focus({ preventScroll: true });
        invalid.control.element.scrollIntoView({ block: 'nearest' });
        invalid.control.element.reportValidity();
      }
      return undefined;
    }
    const drafts = [...editor.drafts.values()];
    const edits = drafts.map((d) => ({ key: d.key, supply: d.supply, expected: d.expected, value: Number(String(d.value).trim()) }));
    const summary = drafts.map((d) => d.name + ' ' + d.supply.toUpperCase() + '：' + d.expected + ' → ' + String(d.value).trim())
      .join('\n');
    const overwrite = apply && source.kind === 'custom';
    const activate = apply ? true : byId('power-plan-save-activate').checked;
    const view = editor.view;
    const profile = {
      operation: 'save', source_guid: editor.scheme, name, overwrite_id: overwrite ? source.id : null,
      revision: library().revision, expected_active: view.active_guid, activate, edits,
    };
    editor.saving = true;
    sync();
    try {
      if (!(await window.requestAppConfirmation('保存电源方案', confirmationText(summary, overwrite, activate), '确认保存'))) return;
      try {
        await window.invoke('power_plan', { request: { action: 'manage_profiles', profile } });
      } catch (error) {
        saveMessage('未完成：' + errorText(error));
        await refreshQuietly();
        return;
      }
      editor.drafts.clear();
      saveMessage(activate ? '方案已保存并应用' : '方案已保存，当前方案未切换');
      callOptional('PowerPlanView', 'saved');
      await refreshQuietly();
    } finally {
      editor.saving = false;
      sync();
    }
  };

  const init = (callback) => {
    editor.callback = typeof callback === 'function' ? callback : null;
    if (editor.wired) return;
    editor.wired = true;
    byId('btn-power-plan-custom').addEventListener('click', () => { save(); });
    byId('btn-power-plan-discard').addEventListener('click', discard);
    byId('power-plan-save-mode').addEventListener('change', sync);
    sync();
  };

  const update = (response) => {
    const had = editor.view && editor.view.custom;
    editor.view = response && typeof response === 'object' ? response : null;
    if (had && editor.view && !editor.view.custom) status('已恢复个性化调整前方案');
    sync();
  };

  const loading = (value) => {
    editor.locked = value === true;
    sync();
  };

  window.PowerPlanEditor = Object.freeze({
    init, begin, add, loading, update, values, canWrite,
    hasDrafts: () => editor.drafts.size > 0,
  });
})();

// The power plan page's frame: its tabs, the save dialog's opening and closing, the
// info dialog, the recovery banner and the library count.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !window.PowerPlanCommon) return;
  const { listOf, setText } = window.PowerPlanCommon;

  const TABS = ['power-tab-editor', 'power-tab-library', 'power-tab-import', 'power-tab-community'];
  const view = { last: null };

  const tabs = () => TABS.map(byId).filter(Boolean);

  const show = (panelId, focus) => {
    for (const tab of tabs()) {
      const on = tab.getAttribute('aria-controls') === panelId;
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
      tab.tabIndex = on ? 0 : -1;
      const panel = byId(tab.getAttribute('aria-controls'));
      if (panel) panel.hidden = !on;
      if (on && focus) tab.focus();
    }
  };

  const onTabKey = (event) => {
    const all = tabs();
    const at = all.indexOf(event.currentTarget);
    const next = { ArrowLeft: (at - 1 + all.length) % all.length, ArrowRight: (at + 1) % all.length, Home: 0,
      End: all.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    show(all[next].getAttribute('aria-controls'), true);
  };

  const saveDialog = () => byId('power-plan-save-dialog');

  const openSave = (mode) => {
    const dialog = saveDialog();
    const select = byId('power-plan-save-mode');
    select.value = mode;
    select.dispatchEvent(new Event('change'));
    setText('power-plan-save-title', mode === 'apply' ? '应用修改' : '另存方案');
    setText('power-plan-save-feedback', '');
    if (!dialog.open) dialog.showModal();
    byId(mode === 'apply' ? 'btn-power-plan-custom' : 'power-plan-profile-name').focus();
  };

  const closeDialog = (dialog) => {
    if (dialog && dialog.open) dialog.close();
  };

  const infoPairs = () => {
    const last = view.last || {};
    const profiles = last.profiles && typeof last.profiles === 'object' ? last.profiles : null;
    return [
      ['当前活动方案', last.active_name ? String(last.active_name) : '未读取'],
      ['方案 GUID', last.active_guid ? String(last.active_guid) : '未读取'],
      ['状态', byId('power-plan-apply-state').textContent],
      ['已保存方案', profiles ? String(listOf(profiles.profiles).length) : '未读取'],
      ['配置说明', '手动配置不代表已测得性能收益。', true],
    ];
  };

  const openInfo = () => {
    const body = byId('power-plan-info-body');
    body.replaceChildren();
    for (const [term, value, local] of infoPairs()) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      if (!local) dd.dataset.linkValue = '';
      body.append(dt, dd);
    }
    const dialog = byId('power-plan-info-dialog');
    if (!dialog.open) dialog.showModal();
  };

  const update = (response) => {
    view.last = response && typeof response === 'object' ? response : null;
    const profiles = view.last && view.last.profiles && typeof view.last.profiles === 'object' ? view.last.profiles : null;
    byId('power-plan-recovery').hidden = !(profiles && profiles.recovery_required === true);
    setText('power-plan-library-count', profiles ? String(listOf(profiles.profiles).length) : '');
    // Open details follow a new reading (a lost desktop's blank one leaves them to the
    // link rule, which shows them unknown).
    if (view.last && byId('power-plan-info-dialog').open) openInfo();
  };

  // "应用修改" needs something to apply; "另存方案" may copy the plan unchanged.
  const writable = (locked, count) => {
    byId('btn-power-plan-save').disabled = locked || !count;
    byId('btn-power-plan-save-as').disabled = locked;
  };

  const feedback = (text) => setText('power-plan-save-feedback', text);

  const editInvalid = () => {
    closeDialog(saveDialog());
    show('power-plan-inventory', false);
  };

  const saved = () => closeDialog(saveDialog());

  for (const tab of tabs()) {
    tab.addEventListener('click', () => show(tab.getAttribute('aria-controls'), false));
    tab.addEventListener('keydown', onTabKey);
  }
  byId('btn-power-plan-save').addEventListener('click', () => openSave('apply'));
  byId('btn-power-plan-save-as').addEventListener('click', () => openSave('new'));
  byId('btn-power-plan-info').addEventListener('click', openInfo);
  // Delegated, so the dialogs that other power-plan scripts fill close the same way.
  document.addEventListener('click', (event) => {
    const closer = event.target instanceof Element ? event.target.closest('[data-power-close]') : null;
    if (closer) closeDialog(closer.closest('dialog'));
  });
  show('power-plan-inventory', false);

  window.PowerPlanView = Object.freeze({ show, update, writable, feedback, editInvalid, saved });
})();

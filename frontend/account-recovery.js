// "恢复与停止": stops running tool tasks and puts earlier system changes back, with
// or without a signed-in account. Built at load beside the account dialog.
(() => {
  'use strict';
  const byId = (id) => document.getElementById(id);
  const CONFIRM = '确认恢复所选记录的原值？外部修改或回读失败时将保留错误与恢复记录。';
  const ACTIONS = [
    { label: '取消电源校准', command: 'power_plan', args: { request: { action: 'cancel_calibration' } } },
    { label: '恢复原电源方案', command: 'power_plan', args: { request: { action: 'restore' } }, confirm: true },
    { label: '恢复未完成的方案事务', command: 'power_plan',
      args: { request: { action: 'manage_profiles', profile: { operation: 'recover' } } }, confirm: true },
    { label: '关闭直播组件', command: 'live_player_launch', args: { request: { action: 'close' } } },
    { label: '停止诊断侧车', command: 'runtime_sidecar_stop', args: {} },
    { label: '停止历史 Vav 验证', command: 'game_vav_validation_abort', args: {} },
  ];
  const { element: make, closeButton, failureText } = window.brumelUi;

  const build = (dialog) => {
    const close = closeButton('account-recovery-close', '关闭恢复窗口', 'account-dialog-close');
    const message = make('p', { id: 'account-recovery-message', className: 'account-dialog-status' });
    message.setAttribute('aria-live', 'polite');
    const actionButtons = ACTIONS.map((a) => make('button', { type: 'button', className: 'btn-secondary', textContent: a.label }));
    const list = make('select', { id: 'account-recovery-snapshot' });
    list.setAttribute('aria-label', '系统优化快照');
    const revert = make('button', { type: 'button', id: 'account-recovery-revert', className: 'btn-secondary',
      textContent: '恢复选中的原值', disabled: true });
    const refresh = make('button', { type: 'button', id: 'account-recovery-refresh', className: 'account-text-button',
      textContent: '刷新恢复记录' });
    dialog.replaceChildren(
      make('header', { className: 'account-dialog-header' },
        [make('h2', { id: 'account-recovery-title', textContent: '恢复与停止' }), close]),
      make('div', { className: 'account-dialog-body' }, [
        message,
        make('div', { className: 'account-recovery-actions' }, actionButtons),
        make('section', { className: 'account-recovery-snapshots' },
          [make('h3', { textContent: '系统优化快照' }), list, revert]),
      ]),
      make('footer', { className: 'account-dialog-footer' }, [refresh]),
    );
    if (window.hydrateApprovedIcons) window.hydrateApprovedIcons(dialog);
    return { close, message, actionButtons, list, revert, refresh };
  };

  const start = () => {
    const opener = byId('account-recovery-open');
    const dialog = byId('account-recovery-dialog');
    if (!opener || !dialog) return;
    const ui = build(dialog);
    const valid = new Set();
    let busy = false;

    const render = () => {
      for (const b of [...ui.actionButtons, ui.refresh]) b.disabled = busy;
      ui.list.disabled = busy;
      ui.revert.disabled = busy || !valid.has(ui.list.value);
    };
    const setBusy = (on) => { busy = on; render(); };

    const kindText = (kind) => (kind === 'PreDefaultReset' ? '重置前' : '应用前');
    const timeText = (seconds) => new Date(Number(seconds) * 1000).toLocaleString();
    const fillList = (records) => {
      valid.clear();
      const entries = [make('option', { value: '', textContent: '选择恢复记录' })];
      for (const r of records) {
        // A record older than the present setting, which was changed outside the tool
        // since, would write its old values over the user's: it is listed, not offered.
        const stale = r.stale === true;
        const usable = r.valid !== false && !stale;
        const label = [String(r.tweak_id), kindText(r.kind), timeText(r.timestamp)].join(' · ') +
          (stale ? ' · 早于当前设置（已在工具外更改），不可恢复' : usable ? '' : ' · 无效');
        entries.push(make('option', { value: String(r.id), textContent: label, disabled: !usable }));
        if (usable) valid.add(String(r.id));
      }
      ui.list.replaceChildren(...entries);
    };

    const refreshRecords = async () => {
      if (busy) return;
      setBusy(true);
      try {
        const answer = await window.brumel.invoke('tweak_snapshots', {});
        const records = Array.isArray(answer) ? answer : [];
        fillList(records);
        ui.message.textContent = records.length ? '恢复记录已读取。' : '没有系统优化恢复记录。';
      } catch (error) {
        valid.clear();
        ui.list.replaceChildren();
        ui.message.textContent = '恢复记录读取失败：' + failureText(error);
      } finally {
        setBusy(false);
      }
    };

    const run = async (command, args, confirm, after) => {
      if (busy) return;
      if (confirm && !window.confirm(CONFIRM)) return;
      setBusy(true);
      ui.message.textContent = '正在处理…';
      let done = false;
      try {
        const answer = await window.brumel.invoke(command, args);
        const text = answer && typeof answer === 'object' && typeof answer.message === 'string' && answer.message
          ? answer.message : '操作完成。';
        ui.message.textContent = text;
        done = true;
      } catch (error) {
        ui.message.textContent = '操作未完成：' + failureText(error);
      } finally {
        setBusy(false);
      }
      if (done && after) await after();
    };

    const open = () => {
      if (!dialog.open) dialog.showModal();
      refreshRecords();
    };

    ACTIONS.forEach((a, at) => ui.actionButtons[at].addEventListener('click',
      () => run(a.command, JSON.parse(JSON.stringify(a.args)), a.confirm === true)));
    ui.revert.addEventListener('click', () => {
      const id = ui.list.value;
      if (!valid.has(id)) return;
      run('tweak_revert', { snapshotId: id }, true, refreshRecords);
    });
    ui.list.addEventListener('change', render);
    ui.refresh.addEventListener('click', refreshRecords);
    ui.close.addEventListener('click', () => dialog.close());
    opener.addEventListener('click', open);
    const overview = byId('account-recovery-overview-open');
    if (overview) overview.addEventListener('click', open);
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();

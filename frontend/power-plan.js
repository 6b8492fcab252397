// The power plan page's controller: its start for one login generation, the status
// reads and their polling while a power task runs, the settings reads of the active
// scheme or of a chosen saved plan, the plan summary, the status line and the action
// bar. Answers of an older read or of another login are dropped.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  if (!byId('page-power-plan') || !window.PowerPlanCommon) return;
  const { RUNNING, errorText, listOf, setText, callOptional } = window.PowerPlanCommon;

  const POLL_MS = 1500;

  const state = {
    started: false,
    generation: null,
    view: null,
    editing: null,
    shownScheme: null,
    settingsRead: 0,
    statusRead: 0,
    polling: false,
    pollToken: 0,
    settingsFailed: false,
    statusFailed: false,
  };

  const inDesktop = () => document.documentElement.getAttribute('data-desktop-shell') === 'true';
  const account = () => window.accountAccess || null;
  const accountReady = () => {
    const access = account();
    if (!access) return true;
    return typeof access.isReady === 'function' ? access.isReady() === true : access.isReady === true;
  };
  const generation = () => {
    const access = account();
    return access && typeof access.getSessionGeneration === 'function' ? access.getSessionGeneration() : 0;
  };
  const pageShown = () => byId('page-power-plan').classList.contains('active');
  const running = (view) => Boolean(view) && RUNNING.has(view.phase);
  const library = (view) => (view && view.profiles && typeof view.profiles === 'object' ? view.profiles : null);
  const powerPlan = (request) => window.invoke('power_plan', { request });

  // Every answer on its way is dropped after this.
  const invalidate = () => {
    state.settingsRead++;
    state.statusRead++;
    state.pollToken++;
    state.polling = false;
  };

  const statusLine = (text, routine) => {
    const line = byId('power-plan-status');
    line.textContent = text;
    line.classList.toggle('is-routine', routine);
  };
  const workspaceStatus = (text) => setText('power-plan-inventory-status', text);

  const renderProgress = (view) => {
    const raw = Number(view.progress_percent);
    const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
    byId('power-plan-progress').hidden = !running(view);
    setText('power-plan-progress-detail', view.custom ? '个性化配置，未经校准'
      : view.progress_detail ? String(view.progress_detail) : '校准进行中');
    setText('power-plan-progress-percent', percent + '%');
    byId('power-plan-progress-bar').style.width = percent + '%';
    byId('power-plan-progress-track').setAttribute('aria-valuenow', String(percent));
  };

  const applyStateText = (view) => {
    if (view.custom) return view.custom.active === true ? '自定义方案生效' : '自定义方案未生效';
    if (view.phase === 'applied') return '推荐方案生效';
    if (view.phase === 'ready_to_apply') return '已恢复，待确认';
    return '未修改';
  };

  const renderButtons = (view) => {
    const start = byId('btn-power-plan-start');
    start.hidden = true;
    start.disabled = true;
    byId('btn-power-plan-cancel').hidden = !running(view);
    byId('btn-power-plan-apply').hidden = Boolean(view.custom) || view.phase !== 'ready_to_apply';
    const restore = byId('btn-power-plan-restore');
    restore.hidden = Boolean(library(view)) || (!view.custom && view.phase !== 'ready_to_apply' && view.phase !== 'applied');
    restore.textContent = view.custom ? '恢复个性化调整前方案' : '恢复原方案';
    const bar = byId('power-plan-actions');
    bar.hidden = [...bar.querySelectorAll('button')].every((b) => b.hidden);
  };

  const renderStatus = (view) => {
    state.view = view;
    const profiles = library(view);
    if (state.editing && profiles) {
      state.editing = listOf(profiles.profiles).find((p) => p && p.id === state.editing.id) || null;
    }
    for (const name of ['PowerPlanEditor', 'PowerPlanProfiles', 'PowerPlanView', 'PowerPlanTransfer']) {
      callOptional(name, 'update', view);
    }
    renderProgress(view);
    setText('power-plan-active-name', view.active_name ? String(view.active_name) : '读取失败');
    if (!state.editing && state.shownScheme && view.active_guid
      && String(view.active_guid).toLowerCase() !== String(state.shownScheme).toLowerCase()) {
      window.PowerPlanEditor.loading(true);
      workspaceStatus('方案已切换，正在更新设置…');
    }
    if (running(view) || (profiles && profiles.recovery_required === true) || view.phase === 'failed') {
      statusLine(view.message === undefined || view.message === null ? '' : String(view.message), false);
    } else {
      statusLine('方案设置已读取', true);
    }
    setText('power-plan-apply-state', applyStateText(view));
    renderButtons(view);
  };

  // One status-returning request; `failed(error)` runs only for a current answer.
  const statusCall = async (request, failed) => {
    const read = ++state.statusRead;
    const taken = generation();
    const current = () => read === state.statusRead && taken === generation();
    let view;
    try {
      view = await powerPlan(request);
    } catch (error) {
      if (current()) failed(error);
      throw error;
    }
    if (!current() || !view || typeof view !== 'object') return null;
    renderStatus(view);
    return view;
  };

  // A status that could not be read leaves the plan and its state unknown: nothing
  // read before is shown as the present.
  const readStatus = () => statusCall({ action: 'status' }, (error) => {
    state.statusFailed = true;
    setText('power-plan-active-name', '方案未知');
    setText('power-plan-apply-state', '状态未知');
    statusLine('状态读取失败：' + errorText(error), false);
  }).then((view) => {
    if (view) state.statusFailed = false;
    return view;
  });

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const poll = async () => {
    if (state.polling) return;
    state.polling = true;
    const token = state.pollToken;
    try {
      for (;;) {
        const view = await readStatus();
        if (token !== state.pollToken || !running(view)) return;
        await pause(POLL_MS);
        if (token !== state.pollToken) return;
      }
    } catch (_) {
      // Shown in the status line; the next showing of the page polls again.
    } finally {
      if (token === state.pollToken) state.polling = false;
    }
  };

  // A read outside the polling loop starts the loop when a task turns out to run.
  const readStatusThenPoll = async () => {
    const view = await readStatus();
    if (running(view)) poll();
    return view;
  };

  const readSettings = async () => {
    const read = ++state.settingsRead;
    const taken = generation();
    const current = () => read === state.settingsRead && taken === generation();
    const plan = state.editing;
    let rendered = false;
    window.PowerPlanEditor.loading(true);
    workspaceStatus('正在读取本机电源设置…');
    try {
      const answer = await powerPlan(plan ? { action: 'manage_profiles', profile: { operation: 'inspect', id: plan.id } }
        : { action: 'inspect_settings' });
      if (!current()) return;
      if (!answer || !answer.inventory || typeof answer.inventory !== 'object') throw new Error('未返回方案设置');
      window.PowerPlanSettings.render(answer.inventory);
      rendered = true;
      state.shownScheme = answer.inventory.scheme_guid ? String(answer.inventory.scheme_guid) : null;
      state.settingsFailed = false;
      callOptional('PowerPlanProfiles', 'inspected', answer.inventory.scheme_guid);
      const name = plan && plan.name ? String(plan.name) : answer.active_name ? String(answer.active_name) : '当前方案';
      setText('power-plan-profile-status', '已加载“' + name + '”设置');
      setText('power-plan-inventory-name', name);
    } catch (error) {
      if (!current()) return;
      state.settingsFailed = true;
      workspaceStatus('读取失败：' + errorText(error));
      setText('power-plan-profile-status', '方案设置读取失败：' + errorText(error) + '；请点击刷新设置');
    } finally {
      // After a failure the old controls stay locked until a read succeeds.
      if (current() && rendered) window.PowerPlanEditor.loading(false);
    }
  };

  const refresh = async () => {
    try {
      await readStatusThenPoll();
    } finally {
      await readSettings();
    }
  };

  const refreshLibrary = async (operation) => {
    const switched = operation === 'switch';
    if (switched) {
      state.settingsRead++;
      state.editing = null;
    }
    await readStatusThenPoll();
    if (switched) await readSettings();
  };

  const chooseToEdit = async (plan) => {
    if (!plan) return;
    const other = String(plan.guid).toLowerCase() !== String(state.shownScheme).toLowerCase();
    if (other && window.PowerPlanEditor.hasDrafts()) {
      const go = await window.requestAppConfirmation('切换编辑方案', '切换编辑方案会放弃未保存修改，是否继续？当前生效方案不会改变。',
        '放弃并切换');
      if (!go) return;
    }
    state.editing = plan;
    window.PowerPlanView.show('power-plan-inventory', false);
    await readSettings();
  };

  const act = async (action, rereadSettings) => {
    try {
      const view = await statusCall({ action }, (error) => statusLine('操作未完成：' + errorText(error), false));
      if (running(view)) poll();
    } catch (_) {
      return;
    }
    if (rereadSettings) await readSettings();
  };

  const wire = () => {
    byId('btn-power-plan-cancel').addEventListener('click', () => act('cancel_calibration', false));
    byId('btn-power-plan-restore').addEventListener('click', () => act('restore', true));
    byId('btn-power-plan-apply').addEventListener('click', async () => {
      const go = await window.requestAppConfirmation('确认应用推荐方案', '应用后会切换到校准生成的电源方案；仍可随时恢复原方案。', '确认应用');
      if (go) await act('apply_recommendation', true);
    });
    byId('btn-power-plan-settings-refresh').addEventListener('click', () => {
      if (!running(state.view)) readSettings();
    });
  };

  const loadPowerPlan = async () => {
    if (!byId('btn-power-plan-start')) return;
    if (inDesktop() && !accountReady()) {
      try {
        await account().whenReady();
      } catch (_) {}
    }
    // Nothing can be read without the desktop: its return reads a started page again,
    // and the next showing of the page starts one that was not.
    if (window.runtimeUi && window.runtimeUi.linkDown()) return;
    const taken = generation();
    if (state.generation === taken) {
      if (state.settingsFailed) readSettings();
      if (state.statusFailed) poll();
      return;
    }
    state.generation = taken;
    invalidate();
    state.settingsFailed = false;
    state.statusFailed = false;
    if (!state.started) {
      state.started = true;
      window.PowerPlanEditor.init(refresh);
      const profiles = callOptional('PowerPlanProfiles', 'init', refreshLibrary, chooseToEdit);
      if (profiles && typeof profiles.catch === 'function') profiles.catch(() => {});
      callOptional('PowerPlanTransfer', 'init', refresh);
      wire();
    }
    readSettings();
    poll();
  };

  // Without the desktop neither the active plan, its state nor which saved plan is in
  // use is known (what it offers is held by the page's one link rule); answers still on
  // their way are dropped. When it answers again a started page reads everything again.
  const MODULES = ['PowerPlanEditor', 'PowerPlanProfiles', 'PowerPlanView', 'PowerPlanTransfer'];
  const showLinkLost = (message) => {
    invalidate();
    state.view = null;
    state.statusFailed = true;
    state.settingsFailed = true;
    for (const name of MODULES) callOptional(name, 'update', null);
    if (state.started) window.PowerPlanEditor.loading(true);
    byId('power-plan-progress').hidden = true;
    setText('power-plan-active-name', '方案未知');
    setText('power-plan-apply-state', '状态未知');
    statusLine(message, false);
    workspaceStatus(message);
    setText('power-plan-profile-status', message);
  };
  if (window.runtimeUi) {
    window.runtimeUi.followLink({
      lost: showLinkLost,
      regained: () => {
        if (!state.started) {
          if (pageShown()) loadPowerPlan();
          return;
        }
        refresh().catch(() => {});
        callOptional('PowerPlanProfiles', 'reload');
      },
    });
  }

  window.addEventListener('account-status-changed', () => {
    if (state.generation === null || generation() === state.generation) return;
    state.generation = null;
    invalidate();
    if (accountReady() && pageShown()) loadPowerPlan();
  });

  window.loadPowerPlan = loadPowerPlan;
})();

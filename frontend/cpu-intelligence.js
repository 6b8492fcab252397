// CPU planning tab of the game policy dialog: the machine's own per-core calibration
// profile, the recommended logical processors, the planning calibration and the
// progress the back end reports while it measures. During its own calibration the
// page never polls; only the progress event moves the bars. A dialog opened while a
// calibration it did not start measures (an earlier page asked for it) follows it:
// its actions stay disabled, the progress shows as the events and the status say,
// and the status is read again every second until the run has ended.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const panel = byId('policy-panel-planning');
  if (!panel || !window.GamePolicy) return;

  const policy = window.GamePolicy;
  const { list, text, esc, fixed1, errorText } = policy;
  const invoke = (command, args) => policy.invoke(command, args);
  const toast = (message, type) => { if (typeof window.showToast === 'function') window.showToast(message, type); };
  const call = (name, ...args) => (typeof window[name] === 'function' ? window[name](...args) : undefined);
  const summary = byId('cpu-intelligence-summary');
  const details = byId('cpu-intelligence-details');
  const audit = byId('cpu-intelligence-audit');
  const progressBar = byId('cpu-calibration-progress');
  const calibrateButton = byId('btn-cpu-calibrate');

  const profileOf = (status) => (status && status.profile && typeof status.profile === 'object' ? status.profile : null);
  const cores = (profile) => list(profile && profile.cores).filter((c) => c && typeof c === 'object');
  const measured = (core) => Number.isFinite(core.sample_count) && core.sample_count > 0;

  const recommendedCandidate = (status) => {
    const profile = profileOf(status);
    const candidates = list(profile ? profile.candidates : status && status.topology_only_candidates)
      .filter((c) => c && typeof c === 'object');
    if (!candidates.length) return null;
    const byId = profile ? candidates.find((c) => c.id === profile.recommended_candidate_id) : null;
    return byId || candidates[0];
  };

  // A plan that touches every physical core leaves the system none (and one that takes
  // every logical processor cannot be saved): the core whose chosen processors the
  // profile scores lowest on average goes back to the system, the last of equals, and
  // an unmeasured core ranks below any measured one.
  const leaveLowestCore = (chosen) => {
    const sets = policy.cpuSets();
    const coreOf = (s) => s.group + ':' + s.core_index;
    const scored = new Map(cores(profileOf(policy.intelligence())).filter(measured)
      .map((c) => [c.cpu_set_id, policy.combinedPoints(c)]));
    const ranks = new Map(sets.map((s) => [coreOf(s), null]));
    for (const s of sets.filter((set) => chosen.includes(set.id))) {
      const rank = ranks.get(coreOf(s)) || { sum: 0, count: 0 };
      if (scored.has(s.id)) {
        rank.sum += scored.get(s.id);
        rank.count += 1;
      }
      ranks.set(coreOf(s), rank);
    }
    if (!ranks.size || [...ranks.values()].includes(null)) return chosen;
    let lowest = null;
    let lowestMean = Infinity;
    for (const [core, rank] of ranks) {
      const mean = rank.count ? rank.sum / rank.count : -Infinity;
      if (mean <= lowestMean) {
        lowest = core;
        lowestMean = mean;
      }
    }
    return chosen.filter((id) => !sets.some((s) => s.id === id && coreOf(s) === lowest));
  };

  // A single logical processor is no plan: fall back to the fastest class, and on a
  // machine whose fastest class is one processor, to all but the last.
  const recommendedCpuIds = () => {
    const candidate = recommendedCandidate(policy.intelligence());
    const chosen = list(candidate && candidate.cpu_set_ids).filter(Number.isFinite);
    if (chosen.length >= 2) return leaveLowestCore([...chosen]);
    const sets = policy.cpuSets();
    if (!policy.topology()) return [];
    const classes = policy.efficiencyClasses();
    const highest = classes.length ? Math.max(...classes) : 0;
    const fastest = sets.filter((s) => s.efficiency_class === highest).map((s) => s.id);
    if (fastest.length >= 2) return leaveLowestCore(fastest);
    return leaveLowestCore(sets.slice(0, -1).map((s) => s.id));
  };

  const applyCpuIntelligenceRecommendation = (forceSmartMode) => {
    if (forceSmartMode) policy.setSmart(true);
    const chosen = recommendedCpuIds();
    if (!policy.smart() || chosen.length < 2) return false;
    policy.setSelection(chosen);
    return true;
  };

  const historyLine = (history) => {
    if (!history || typeof history !== 'object' || !history.rounds) return '';
    return '本机历史：最近保留 ' + text(history.rounds) + ' 轮 · 决策窗口 ' + text(history.decision_rounds) + '/3'
      + (history.environment_changed ? ' · 环境变化，历史仅展示' : '') + (history.stale ? ' · 超过 30 天，建议重新校准' : '');
  };

  const coreCell = (core) => '<li class="cpu-audit-core' + (measured(core) ? '' : ' dimmed') + '">'
    + '<strong>CPU ' + esc(core.logical_processor_index) + ' · ' + (core.efficiency_class ? '性能类' : '能效类') + '</strong>'
    + '<span>质量 ' + fixed1(Number(core.quality_score) * 100) + ' · 吞吐 ' + fixed1(Number(core.throughput_score) * 100) + '</span>'
    + '<small>吞吐 ' + esc(core.throughput_rounds) + ' 轮 · 轮内波动 ' + fixed1(Number(core.throughput_variation_pct) || 0)
    + '% · 重复轮间波动 ' + fixed1(Number(core.repeat_variation_pct) || 0) + '% · 唤醒 p50/p99 ' + esc(core.wake_p50_us) + ' / '
    + esc(core.wake_p99_us) + ' μs · 唤醒异常 ' + esc(core.anomaly_count) + ' / ' + esc(core.sample_count) + '</small></li>';

  const renderCpuIntelligenceSummary = () => {
    const status = policy.intelligence();
    if (!status) {
      summary.hidden = true;
      details.hidden = true;
      return;
    }
    const profile = profileOf(status);
    summary.hidden = false;
    summary.textContent = profile ? '本机核心画像已完成 · 评分不代表游戏收益' : '尚未完成本机校准 · 当前仅依据 Windows 拓扑';
    details.hidden = false;
    const all = cores(profile);
    const parts = [
      '<strong>' + (profile ? '本机核心画像已完成' : '拓扑候选') + '</strong>',
      '<p>' + (profile ? '已逐个测试全部逻辑处理器的 3 轮重复测量（每轮 5 轮吞吐、24 次唤醒抖动）；近似结果按统计等效处理，仍未证明游戏帧收益。'
        : '尚未完成本机校准，当前仅依据 Windows 拓扑安全生成。') + '</p>',
    ];
    if (profile) {
      parts.push('<small>测试耗时 ' + esc(profile.duration_ms) + ' ms · 已测核心 ' + all.filter(measured).length + ' / ' + all.length
        + ' · 默认全选非红性能类处理器</small>');
    }
    const history = historyLine(status.history);
    if (history) parts.push('<p>' + esc(history) + '</p>');
    const candidate = profile ? list(profile.candidates).find((c) => c && c.id === profile.recommended_candidate_id) : null;
    if (candidate) {
      parts.push('<p>当前推荐：' + esc(candidate.label) + ' · ' + list(candidate.cpu_set_ids).length + ' 个游戏处理器 · '
        + list(candidate.background_cpu_set_ids).length + ' 个后台补集</p>');
    }
    if (profile) parts.push('<details><summary>查看逐核心测试结果</summary><ul>' + all.map(coreCell).join('') + '</ul></details>');
    parts.push('<small>拓扑指纹：' + esc(status.topology_fingerprint || (profile && profile.topology_fingerprint) || '未知') + '</small>');
    audit.innerHTML = parts.join('');
  };

  const loadCpuIntelligence = async () => {
    if (!policy.loaded()) return;
    const revision = policy.revision();
    try {
      const status = await invoke('cpu_intelligence', { request: 'status' });
      if (!policy.isCurrent(revision)) return;
      policy.setIntelligence(status);
      renderCpuIntelligenceSummary();
      applyCpuIntelligenceRecommendation(false);
      call('renderCpuPlanner');
      if (runOf(status).running === true && policy.calibration.owner !== 'planning'
        && policy.calibration.owner !== 'isolation') followCalibration(status);
    } catch (e) {
      if (!policy.isCurrent(revision)) return;
      policy.setIntelligence(null);
      call('updateCpuSelectionStatus', '核心画像读取失败: ' + errorText(e));
    }
  };

  const showPlanningProgress = (completed, total) => {
    progressBar.hidden = !(total > 0);
    if (total > 0) {
      progressBar.max = total;
      progressBar.value = completed;
    }
  };

  // A finished planning calibration in the dialog of `revision`: smart mode takes the
  // new profile's candidate and the isolation tab shows the result.
  const showCalibrated = async (status, revision) => {
    policy.setIntelligence(status);
    const applied = applyCpuIntelligenceRecommendation(true);
    renderCpuIntelligenceSummary();
    call('renderCpuPlanner');
    const fresh = policy.intelligence();
    await call('refreshIsolationCalibrationResultAfterProfile', fresh && fresh.profile, fresh);
    if (!policy.isCurrent(revision)) return;
    call('refreshIsolationRecommendation');
    call('setIsolationCalibrationStatus', '核心测试完成，已按所选数量更新推荐；保存策略后应用。');
    call('updateCpuSelectionStatus', applied
      ? '已自动选择校准推荐的 ' + policy.selection().length + ' 个逻辑处理器；保存策略后应用'
      : '本机核心画像完成，但没有生成可用的安全核心组合');
    call('showPolicyCoreTab', 'isolation');
    if (applied) toast('核心测试完成；主力核心已显示在“核心隔离”页，保存策略后才会应用');
    else toast('本机核心画像完成，但未生成可用推荐', 'error');
  };

  const showCalibrationFailed = (error, revision) => {
    if (policy.isCurrent(revision)) {
      call('updateCpuSelectionStatus', '核心校准失败: ' + error);
      call('setIsolationCalibrationStatus', '核心校准失败：' + error);
    }
    toast('核心校准失败: ' + error, 'error');
  };

  const hideCalibrationProgress = () => {
    showPlanningProgress(0, 0);
    const isolationBar = byId('policy-isolation-calibration-progress');
    if (isolationBar) isolationBar.hidden = true;
  };

  const calibrateForPlanning = async () => {
    if (!policy.loaded() || policy.calibration.revision !== null || window.isolationGlobalSaving) return;
    if (policy.preview) return toast('设计预览：校准流程已触发', 'info');
    const revision = policy.revision();
    policy.calibration.owner = 'planning';
    policy.calibration.revision = revision;
    policy.setActions(false);
    call('setIsolationCalibrationStatus', '正在测试本机核心，请勿启动游戏…');
    call('updateCpuSelectionStatus', '准备逐个测试本机可用逻辑处理器；请勿启动游戏…');
    let refused = false;
    try {
      const profile = await invoke('cpu_intelligence', { request: 'calibrate' });
      const status = await invoke('cpu_intelligence', { request: 'status' });
      if (!policy.isCurrent(revision)) return;
      await showCalibrated({ ...(status && typeof status === 'object' ? status : {}),
        profile: profile && typeof profile === 'object' ? profile : null }, revision);
    } catch (e) {
      refused = true;
      showCalibrationFailed(errorText(e), revision);
    } finally {
      policy.calibration.owner = null;
      policy.calibration.revision = null;
      hideCalibrationProgress();
      if (policy.loaded()) policy.setActions(true);
    }
    // Refused because another calibration measures (an earlier page started it): the
    // dialog follows that one to its end. Any other failure stays the dialog's last word.
    if (!refused || !policy.isCurrent(revision)) return;
    try {
      const status = await invoke('cpu_intelligence', { request: 'status' });
      if (policy.isCurrent(revision) && policy.calibration.revision === null && runOf(status).running === true) {
        followCalibration(status);
      }
    } catch (_) {
      // The refusal already says what happened.
    }
  };

  // --- a calibration this page did not start
  const FOLLOW_MS = 1000;
  const runOf = (status) => (status && status.calibration && typeof status.calibration === 'object' ? status.calibration : {});
  const follow = { active: false };

  const showFollowedProgress = (progress) => {
    if (!progress || typeof progress !== 'object') {
      call('setIsolationCalibrationStatus', '正在测试本机核心，请勿启动游戏…');
      call('updateCpuSelectionStatus', '本机核心校准正在进行；请勿启动游戏…');
      return;
    }
    onProgress({ payload: progress });
  };

  // The dialog on screen follows the running calibration `status` tells of; one loop
  // reads the status for the page, and a dialog opened while it runs takes it over.
  // Closing the dialog ends the following; the next dialog looks again.
  function followCalibration(status) {
    policy.calibration.owner = 'followed';
    policy.calibration.revision = policy.revision();
    policy.setActions(false);
    showFollowedProgress(runOf(status).progress);
    if (follow.active) return;
    follow.active = true;
    (async () => {
      const before = Number.isFinite(runOf(status).finished_runs) ? runOf(status).finished_runs : 0;
      let last = status;
      let failure = null;
      try {
        while (runOf(last).running === true && policy.loaded()) {
          await new Promise((resolve) => setTimeout(resolve, FOLLOW_MS));
          if (!policy.loaded()) break;
          last = await invoke('cpu_intelligence', { request: 'status' });
          if (runOf(last).running === true && policy.isCurrent(policy.calibration.revision)) {
            showFollowedProgress(runOf(last).progress);
          }
        }
      } catch (e) {
        failure = '核心校准状态读取失败：' + errorText(e);
      }
      follow.active = false;
      const revision = policy.calibration.revision;
      if (policy.calibration.owner === 'followed') {
        policy.calibration.owner = null;
        policy.calibration.revision = null;
      }
      hideCalibrationProgress();
      const run = runOf(last);
      try {
        if (!policy.isCurrent(revision) || (failure === null && run.running === true)) return;
        // A run that ended without an outcome (its task failed) left the last one as it was.
        if (failure === null && !(run.finished_runs > before)) failure = '校准任务异常结束，未得到结果';
        if (failure === null && typeof run.last_error === 'string') failure = run.last_error;
        if (failure !== null) showCalibrationFailed(failure, revision);
        else await showCalibrated(last, revision);
      } finally {
        // A dialog opened since may have waited for this run to end.
        if (policy.loaded() && policy.calibration.revision === null) policy.setActions(true);
      }
    })().catch((e) => console.warn('核心校准跟随失败', e));
  }

  // Progress belongs to the dialog that started the calibration and to the tab that
  // asked; anything else is another dialog's and changes nothing here.
  const onProgress = (event) => {
    const payload = event && event.payload;
    if (!payload || typeof payload !== 'object') return;
    if (policy.calibration.revision === null || policy.calibration.revision !== policy.revision()) return;
    const total = Number.isFinite(payload.total) ? payload.total : 0;
    const completed = Number.isFinite(payload.completed) ? payload.completed : 0;
    const message = text(payload.message);
    call('setIsolationCalibrationStatus', message, { completed, total });
    if (policy.calibration.owner === 'isolation') return;
    showPlanningProgress(completed, total);
    const counted = payload.phase === 'measuring' || payload.phase === 'measured';
    call('updateCpuSelectionStatus', counted ? message + '（' + completed + ' / ' + total + '）' : message);
  };
  if (typeof window.listen === 'function') {
    Promise.resolve(window.listen('cpu-calibration-progress', onProgress)).catch((e) => console.warn('校准进度订阅失败', e));
  }
  // A calibration another tab started: an open dialog that runs none of its own follows it.
  if (window.runtimeUi) {
    window.runtimeUi.followWork(['calibrate'], {
      started: () => { if (policy.loaded() && policy.calibration.revision === null) loadCpuIntelligence(); },
    });
  }

  const releaseCpuPolicyView = () => {
    policy.setIntelligence(null);
    policy.setSelection([]);
    for (const id of ['cpu-topology-list', 'cpu-intelligence-summary', 'cpu-intelligence-audit', 'policy-game-mark']) {
      const element = byId(id);
      if (element) element.replaceChildren();
    }
    details.hidden = true;
    details.open = false;
    progressBar.hidden = true;
    call('setIsolationCalibrationStatus', '');
  };

  calibrateButton.addEventListener('click', () => { calibrateForPlanning().catch((e) => console.warn('核心校准失败', e)); });
  byId('btn-cpu-performance').addEventListener('click', () => {
    if (!policy.loaded()) return;
    policy.setSelection(recommendedCpuIds());
    policy.setSmart(true);
    call('renderCpuPlanner');
  });
  byId('btn-cpu-clear').addEventListener('click', () => {
    if (!policy.loaded()) return;
    policy.setSmart(false);
    policy.setSelection([]);
    call('renderCpuPlanner');
  });

  Object.assign(window, {
    recommendedCpuIds, applyCpuIntelligenceRecommendation, loadCpuIntelligence, renderCpuIntelligenceSummary,
    releaseCpuPolicyView,
  });
})();

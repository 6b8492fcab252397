// CPU planning tab of the game policy dialog: the machine's own per-core calibration
// profile, the recommended logical processors, the planning calibration and the
// progress the back end reports while it measures. The page never polls during a
// calibration; only the progress event moves the bars.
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

  const calibrateForPlanning = async () => {
    if (!policy.loaded() || policy.calibration.revision !== null || window.isolationGlobalSaving) return;
    if (policy.preview) return toast('设计预览：校准流程已触发', 'info');
    const revision = policy.revision();
    policy.calibration.owner = 'planning';
    policy.calibration.revision = revision;
    policy.setActions(false);
    call('setIsolationCalibrationStatus', '正在测试本机核心，请勿启动游戏…');
    call('updateCpuSelectionStatus', '准备逐个测试本机可用逻辑处理器；请勿启动游戏…');
    try {
      const profile = await invoke('cpu_intelligence', { request: 'calibrate' });
      const status = await invoke('cpu_intelligence', { request: 'status' });
      if (!policy.isCurrent(revision)) return;
      const fresh = { ...(status && typeof status === 'object' ? status : {}), profile: profile && typeof profile === 'object' ? profile : null };
      policy.setIntelligence(fresh);
      const applied = applyCpuIntelligenceRecommendation(true);
      renderCpuIntelligenceSummary();
      call('renderCpuPlanner');
      await call('refreshIsolationCalibrationResultAfterProfile', fresh.profile, fresh);
      if (!policy.isCurrent(revision)) return;
      call('refreshIsolationRecommendation');
      call('setIsolationCalibrationStatus', '核心测试完成，已按所选数量更新推荐；保存策略后应用。');
      call('updateCpuSelectionStatus', applied
        ? '已自动选择校准推荐的 ' + policy.selection().length + ' 个逻辑处理器；保存策略后应用'
        : '本机核心画像完成，但没有生成可用的安全核心组合');
      call('showPolicyCoreTab', 'isolation');
      if (applied) toast('核心测试完成；主力核心已显示在“核心隔离”页，保存策略后才会应用');
      else toast('本机核心画像完成，但未生成可用推荐', 'error');
    } catch (e) {
      if (policy.isCurrent(revision)) {
        call('updateCpuSelectionStatus', '核心校准失败: ' + errorText(e));
        call('setIsolationCalibrationStatus', '核心校准失败：' + errorText(e));
      }
      toast('核心校准失败: ' + errorText(e), 'error');
    } finally {
      policy.calibration.owner = null;
      policy.calibration.revision = null;
      showPlanningProgress(0, 0);
      const isolationBar = byId('policy-isolation-calibration-progress');
      if (isolationBar) isolationBar.hidden = true;
      if (policy.loaded()) policy.setActions(true);
    }
  };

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

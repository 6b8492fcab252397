// Core isolation tab of the game policy dialog: the one global switch that reserves a
// few whole physical cores as every enabled game's preferred cores, the calibration
// result as per-core cards, the recommendation line and the global save with read-back.
// The dialog itself and its shared state belong to the game planner script.
(() => {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const panel = byId('policy-panel-isolation');
  if (!panel) return;

  const COUNT_ERROR = '请输入 1 至 64 个物理核心';
  const ui = {
    toggle: byId('policy-isolation-global'),
    count: byId('policy-isolation-global-count'),
    calibrate: byId('btn-isolation-calibrate'),
    status: byId('policy-isolation-calibration-status'),
    progress: byId('policy-isolation-calibration-progress'),
    result: byId('policy-isolation-result'),
    recommendation: byId('policy-isolation-recommendation'),
    globalStatus: byId('policy-isolation-global-status'),
  };
  const shared = () => window.GamePolicy;
  // The planner's commands: in a browser preview they answer from its samples.
  const invoke = (command, args) => (window.GamePolicy ? window.GamePolicy.invoke(command, args) : window.invoke(command, args));
  const toast = (message, type) => { if (typeof window.showToast === 'function') window.showToast(message, type); };
  const errorText = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error));
  const esc = (value) => window.escapeHtml(value === undefined || value === null ? '' : value);
  const list = (value) => (Array.isArray(value) ? value : []);
  const ids = (value) => [...new Set(list(value).filter(Number.isFinite))];
  const ascending = (values) => [...values].sort((a, b) => a - b);
  const sameSet = (a, b) => a.length === b.length && a.every((id) => b.includes(id));
  const fixed1 = (value) => (Number.isFinite(value) ? value.toFixed(1) : '--');

  let isolationSelectedCpuSetIds = [];
  let isolationSelectionTouched = false;
  let isolationCalibrationResult = null;
  let isolationCalibrationError = '';
  let isolationRecommendationRevision = 0;
  let isolationGlobalSaving = false;
  let isolationCalibrationRunning = false;

  // --- tabs
  const TABS = ['planning', 'isolation'];
  const showPolicyCoreTab = (tab) => {
    const chosen = TABS.includes(tab) ? tab : 'planning';
    for (const name of TABS) {
      const button = byId('policy-tab-' + name);
      const body = byId('policy-panel-' + name);
      if (button) {
        button.setAttribute('aria-selected', String(name === chosen));
        button.tabIndex = name === chosen ? 0 : -1;
      }
      if (body) body.hidden = name !== chosen;
    }
  };
  for (const name of TABS) {
    const button = byId('policy-tab-' + name);
    if (!button) continue;
    button.addEventListener('click', () => showPolicyCoreTab(name));
    button.addEventListener('keydown', (event) => {
      const target = { ArrowLeft: name === 'planning' ? 'isolation' : 'planning',
        ArrowRight: name === 'planning' ? 'isolation' : 'planning', Home: 'planning', End: 'isolation' }[event.key];
      if (!target) return;
      event.preventDefault();
      showPolicyCoreTab(target);
      byId('policy-tab-' + target).focus();
    });
  }

  const setIsolationCalibrationStatus = (message, progress) => {
    ui.status.textContent = message ? String(message) : '';
    ui.status.hidden = !message;
    const total = progress && Number.isFinite(progress.total) ? progress.total : 0;
    ui.progress.hidden = !(total > 0);
    if (total > 0) {
      ui.progress.max = total;
      ui.progress.value = Number.isFinite(progress.completed) ? progress.completed : 0;
    }
  };

  // The field is a number box: empty means the default of 2, anything else must be a
  // whole count the back end can take.
  const countValue = () => {
    const raw = ui.count.value.trim();
    if (raw === '') return { count: 2, valid: true, empty: true };
    const count = Number(raw);
    return { count, valid: Number.isInteger(count) && count >= 1 && count <= 64, empty: false };
  };

  // --- labels and cards
  const topologySets = () => (shared() ? shared().cpuSets() : []);
  const isolationCoreLabels = (cpuIds) => {
    const sets = topologySets();
    const groups = [];
    for (const id of cpuIds) {
      const cpu = sets.find((s) => s.id === id);
      const key = cpu ? cpu.group + ':' + cpu.core_index : 'missing:' + id;
      let group = groups.find((g) => g.key === key);
      if (!group) groups.push(group = { key, cpu, members: [] });
      if (cpu) group.members.push(cpu.logical_processor_index);
      else group.missing = id;
    }
    return groups.map((g) => (g.cpu
      ? '物理核心 ' + g.cpu.core_index + '（CPU ' + ascending(g.members).join('、') + '）'
      : 'CPU Set ' + g.missing)).join('、');
  };

  const isolationCoreGroups = (profile) => {
    const cores = list(profile && profile.cores).filter((c) => c && typeof c === 'object');
    const groups = [];
    for (const cpu of topologySets()) {
      const key = cpu.group + ':' + cpu.core_index;
      let group = groups.find((g) => g.key === key);
      if (!group) groups.push(group = { key, coreIndex: cpu.core_index, sets: [] });
      group.sets.push(cpu);
    }
    for (const group of groups) {
      group.ids = ascending(group.sets.map((s) => s.id));
      group.qualities = group.sets.map((s) => cores.find((c) => c.cpu_set_id === s.id)).filter(Boolean);
      group.complete = group.qualities.length === group.sets.length;
    }
    return groups;
  };

  const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : NaN);
  const threadLine = (count) => {
    if (count === 2) return 'SMT 双线程';
    if (count > 2) return 'SMT ' + count + ' 线程';
    return '单线程物理核心';
  };

  const coreCard = (group, chosen, recommended) => {
    const selected = group.ids.every((id) => chosen.includes(id));
    const isRecommended = recommended.length > 0 && group.ids.every((id) => recommended.includes(id));
    const indices = ascending(group.sets.map((s) => s.logical_processor_index)).join('、');
    const quality = mean(group.qualities.map((q) => Number(q.quality_score) * 100));
    const throughput = mean(group.qualities.map((q) => Number(q.throughput_score) * 100));
    return '<label class="isolation-core-card' + (selected ? ' selected' : '') + (isRecommended ? ' recommended' : '') + '">'
      + '<input type="checkbox" class="isolation-core-select" data-isolation-ids="' + esc(group.ids.join(',')) + '"'
      + (selected ? ' checked' : '') + ' aria-label="选择物理核心 ' + esc(group.coreIndex) + '">'
      + '<strong>物理核心 ' + esc(group.coreIndex) + (isRecommended ? '<span class="badge">推荐</span>' : '') + '</strong>'
      + '<span>CPU ' + esc(indices) + '</span><small>' + threadLine(group.sets.length) + '</small>'
      + '<small>质量 ' + fixed1(quality) + ' · 吞吐 ' + fixed1(throughput) + '</small>'
      + '<small class="isolation-core-state">' + (selected ? '已选择' : '未选择') + '</small></label>';
  };

  const resultProfile = () => (isolationCalibrationResult && isolationCalibrationResult.profile
    && typeof isolationCalibrationResult.profile === 'object' ? isolationCalibrationResult.profile : null);
  const recommendedIds = () => ids(isolationCalibrationResult && isolationCalibrationResult.preferred);

  const renderIsolationCalibrationResult = () => {
    const profile = resultProfile();
    const recommended = recommendedIds();
    const error = (isolationCalibrationResult && isolationCalibrationResult.recommendation_error) || isolationCalibrationError;
    if (!profile && !recommended.length && !isolationSelectedCpuSetIds.length && !error) {
      ui.result.replaceChildren();
      ui.result.hidden = true;
      return;
    }
    const chosen = isolationSelectedCpuSetIds.length ? isolationSelectedCpuSetIds : recommended;
    let primary = '主力核心：本次测试未生成安全推荐';
    if (chosen.length) primary = (isolationSelectionTouched ? '手动选择：' : '自动推荐：') + isolationCoreLabels(chosen);
    const count = countValue().count;
    const cores = list(profile && profile.cores).filter((c) => c && typeof c === 'object');
    const measuredCount = cores.filter((c) => Number.isFinite(c.sample_count) && c.sample_count > 0).length;
    const tested = profile
      ? '已测试 ' + measuredCount + ' / ' + cores.length + ' 个逻辑处理器 · 推荐 ' + count + ' 个物理核心'
      : '已读取最近一次校准推荐 · 推荐 ' + count + ' 个物理核心';
    const groups = isolationCoreGroups(profile).filter((g) => g.complete);
    const cards = groups.length
      ? '<div class="isolation-core-cards" role="group" aria-label="核心隔离目标核心">'
        + groups.map((g) => coreCard(g, chosen, recommended)).join('') + '</div>'
      : '<p class="dialog-note">暂无完整的已测试物理核心，请先完成核心测试。</p>';
    const fingerprint = (isolationCalibrationResult && isolationCalibrationResult.topology_fingerprint)
      || (profile && profile.topology_fingerprint) || '未知';
    const duration = profile ? '校准耗时 ' + (Number.isFinite(profile.duration_ms) ? profile.duration_ms : 0) + ' ms · ' : '';
    const scored = chosen.map((id) => cores.find((c) => c.cpu_set_id === id)).filter(Boolean);
    const scores = scored.length
      ? '<details><summary>查看主力核心评分</summary><ul>' + scored.map((c) => '<li>CPU ' + esc(c.logical_processor_index)
        + ' · 质量 ' + fixed1(Number(c.quality_score) * 100) + ' · 吞吐 ' + fixed1(Number(c.throughput_score) * 100) + '</li>').join('')
        + '</ul></details>'
      : '';
    ui.result.innerHTML = '<strong>核心测试结果 · 最近一次校准已保存</strong>'
      + '<p class="isolation-primary">' + esc(primary) + '</p>'
      + '<p>' + esc(tested) + '</p>'
      + '<p>勾选下方核心卡片可手动调整全局主力核心；游戏保留完整 CPU 规划范围，后台进程和策略线程避让已选核心。</p>'
      + '<p>本机同时存在 SMT 双线程性能核和单线程能效核：一个物理核心显示两个 CPU 属于正常拓扑，显示一个 CPU 也属于完整物理核心。</p>'
      + cards
      + (error ? '<p class="isolation-error" data-tone="warning">推荐暂不可用：' + esc(error) + '</p>' : '')
      + '<small>' + esc(duration + '拓扑指纹 ' + fingerprint) + '</small>'
      + scores;
    ui.result.hidden = false;
  };

  ui.result.addEventListener('change', (event) => {
    const box = event.target;
    if (!(box instanceof HTMLInputElement) || !box.classList.contains('isolation-core-select')) return;
    const group = box.dataset.isolationIds.split(',').map(Number);
    const start = isolationSelectedCpuSetIds.length ? isolationSelectedCpuSetIds : recommendedIds();
    const next = box.checked ? [...start, ...group] : start.filter((id) => !group.includes(id));
    isolationSelectedCpuSetIds = ascending(new Set(next));
    isolationSelectionTouched = true;
    renderIsolationCalibrationResult();
    refreshIsolationRecommendation().catch((e) => console.warn('核心隔离推荐失败', e));
  });

  // Asks the back end for whole cores for the count; a refusal comes back as text.
  const recommendFor = async (count) => {
    try {
      return { preferred: ids(await invoke('core_isolation_recommend', { physicalCores: count })), error: '' };
    } catch (e) {
      return { preferred: [], error: errorText(e) };
    }
  };

  const loadIsolationCalibrationResult = async () => {
    const policy = shared();
    if (!policy) return;
    const revision = policy.revision();
    try {
      const status = await invoke('cpu_intelligence', { request: 'status' });
      if (!policy.isCurrent(revision)) return;
      const profile = status && status.profile && typeof status.profile === 'object' ? status.profile : null;
      let recommendation = { preferred: recommendedIds(), error: '' };
      if (profile) {
        recommendation = await recommendFor(countValue().count);
        if (!policy.isCurrent(revision)) return;
      }
      if (!profile && !recommendation.preferred.length && !isolationSelectedCpuSetIds.length && !recommendation.error) {
        isolationCalibrationResult = null;
        renderIsolationCalibrationResult();
        return;
      }
      isolationCalibrationError = recommendation.error;
      if (!isolationSelectedCpuSetIds.length && !isolationSelectionTouched) isolationSelectedCpuSetIds = recommendation.preferred;
      if (isolationSelectedCpuSetIds.length && recommendation.preferred.length) {
        isolationSelectionTouched = !sameSet(isolationSelectedCpuSetIds, recommendation.preferred);
      }
      isolationCalibrationResult = { ...(status && typeof status === 'object' ? status : {}), profile,
        preferred: recommendation.preferred, recommendation_error: recommendation.error };
      renderIsolationCalibrationResult();
    } catch (e) {
      if (!policy.isCurrent(revision)) return;
      isolationCalibrationError = errorText(e);
      isolationCalibrationResult = { profile: null, preferred: [], recommendation_error: isolationCalibrationError };
      renderIsolationCalibrationResult();
      ui.recommendation.textContent = '核心测试结果读取失败：' + isolationCalibrationError;
    }
  };

  // Called after a planning calibration: the new profile refreshes the result, while a
  // selection the user made stays as it is.
  const refreshIsolationCalibrationResultAfterProfile = async (profile, status) => {
    const policy = shared();
    const revision = policy.revision();
    const recommendation = await recommendFor(countValue().count);
    if (!policy.isCurrent(revision)) return;
    isolationCalibrationError = recommendation.error;
    isolationCalibrationResult = { ...(status && typeof status === 'object' ? status : {}), profile,
      preferred: recommendation.preferred, recommendation_error: recommendation.error };
    renderIsolationCalibrationResult();
  };

  const refreshIsolationRecommendation = async (options) => {
    const policy = shared();
    if (!policy || !policy.loaded()) return;
    const revision = ++isolationRecommendationRevision;
    if (!ui.toggle.checked) {
      ui.recommendation.textContent = '核心隔离总开关已关闭，当前不对任何游戏启用核心隔离。';
      return;
    }
    ui.recommendation.textContent = '正在读取校准推荐…';
    const { count, valid } = countValue();
    let answer;
    try {
      if (!valid) throw new Error(COUNT_ERROR);
      answer = ids(await invoke('core_isolation_recommend', { physicalCores: count }));
    } catch (e) {
      if (revision !== isolationRecommendationRevision) return;
      isolationCalibrationError = errorText(e);
      ui.recommendation.textContent = '不可启用：' + isolationCalibrationError;
      if (isolationCalibrationResult) {
        isolationCalibrationResult.preferred = [];
        isolationCalibrationResult.recommendation_error = isolationCalibrationError;
        renderIsolationCalibrationResult();
      }
      return;
    }
    if (revision !== isolationRecommendationRevision || !policy.loaded()) return;
    if (options && options.resetSelection) {
      isolationSelectedCpuSetIds = ascending(answer);
      isolationSelectionTouched = false;
    }
    const manual = isolationSelectionTouched && isolationSelectedCpuSetIds.length > 0;
    ui.recommendation.textContent = (manual ? '手动选择 ' : '推荐 ') + count + ' 个完整物理核心：'
      + isolationCoreLabels(manual ? isolationSelectedCpuSetIds : answer)
      + '。这是游戏的主力核心偏好，不是游戏唯一允许范围；保存后受管理后台进程和策略线程避让。';
    if (isolationCalibrationResult) {
      isolationCalibrationResult.preferred = answer;
      isolationCalibrationResult.recommendation_error = '';
      isolationCalibrationError = '';
      if (!isolationSelectionTouched) isolationSelectedCpuSetIds = ascending(answer);
      renderIsolationCalibrationResult();
    }
  };

  ui.count.addEventListener('change', () => {
    refreshIsolationRecommendation({ resetSelection: true }).catch((e) => console.warn('核心隔离推荐失败', e));
  });
  ui.toggle.addEventListener('change', () => {
    const resetSelection = ui.toggle.checked && !isolationSelectedCpuSetIds.length;
    refreshIsolationRecommendation({ resetSelection }).catch((e) => console.warn('核心隔离推荐失败', e));
  });

  // --- isolation calibration
  const calibrateForIsolation = async () => {
    const policy = shared();
    if (!policy || isolationCalibrationRunning || !policy.loaded() || policy.calibration.revision !== null) return;
    if (policy.preview) return toast('设计预览：隔离核心测试流程已触发', 'info');
    isolationCalibrationRunning = true;
    const revision = policy.revision();
    policy.calibration.revision = revision;
    policy.calibration.owner = 'isolation';
    policy.setActions(false);
    setIsolationCalibrationStatus('正在测试本机核心，请勿启动游戏…');
    try {
      const profile = await invoke('cpu_intelligence', { request: 'calibrate' });
      const status = await invoke('cpu_intelligence', { request: 'status' });
      const recommendation = await recommendFor(countValue().count);
      if (!policy.isCurrent(revision)) return;
      isolationSelectedCpuSetIds = ascending(recommendation.preferred);
      isolationSelectionTouched = false;
      isolationCalibrationError = recommendation.error;
      isolationCalibrationResult = { ...(status && typeof status === 'object' ? status : {}),
        profile: profile && typeof profile === 'object' ? profile : null,
        preferred: recommendation.preferred, recommendation_error: recommendation.error };
      renderIsolationCalibrationResult();
      refreshIsolationRecommendation().catch((e) => console.warn('核心隔离推荐失败', e));
      const usable = recommendation.preferred.length > 0 && !recommendation.error;
      setIsolationCalibrationStatus(usable ? '核心测试完成，结果已显示在核心隔离页；保存策略后应用。'
        : '核心测试完成，但当前数量没有生成安全推荐；请查看下方原因。');
      showPolicyCoreTab('isolation');
      if (usable) toast('核心隔离测试完成；未修改 CPU 核心规划选择');
      else toast('核心测试完成，但未生成安全推荐', 'error');
    } catch (e) {
      if (!policy.isCurrent(revision)) return;
      setIsolationCalibrationStatus('核心校准失败（核心隔离）：' + errorText(e));
      if (typeof window.updateCpuSelectionStatus === 'function') window.updateCpuSelectionStatus('核心校准失败：' + errorText(e));
      toast('核心校准失败（核心隔离）：' + errorText(e), 'error');
    } finally {
      policy.calibration.owner = null;
      policy.calibration.revision = null;
      isolationCalibrationRunning = false;
      if (policy.isCurrent(revision) && policy.loaded()) policy.setActions(true);
    }
  };
  ui.calibrate.addEventListener('click', () => { calibrateForIsolation().catch((e) => console.warn('核心校准失败', e)); });

  // --- global save, the first step of the policy save
  const settingOf = (record, count) => {
    const stored = record && typeof record === 'object' ? record : {};
    return { enabled: stored.enabled === true,
      physicalCores: Number.isFinite(stored.physical_cores) && stored.physical_cores > 0 ? stored.physical_cores : count,
      preferredCpuSetIds: ascending(ids(stored.preferred_cpu_set_ids)) };
  };
  const sameSetting = (a, b) => a.enabled === b.enabled && a.physicalCores === b.physicalCores
    && sameSet(a.preferredCpuSetIds, b.preferredCpuSetIds);

  // The fields follow what the back end stored, and the recommendation follows them.
  const showGlobalSetting = (setting, status) => {
    ui.toggle.checked = setting.enabled;
    ui.count.value = String(setting.physicalCores);
    isolationSelectedCpuSetIds = [...setting.preferredCpuSetIds];
    const recommended = recommendedIds();
    isolationSelectionTouched = isolationSelectedCpuSetIds.length > 0 && recommended.length > 0
      && !sameSet(isolationSelectedCpuSetIds, recommended);
    if (isolationCalibrationResult) renderIsolationCalibrationResult();
    refreshIsolationRecommendation().catch((e) => console.warn('核心隔离推荐失败', e));
    ui.globalStatus.textContent = status(setting.enabled);
  };

  // Answers the way back: a function that stores the setting as it was before this save
  // and reads it back, or null when the save changed nothing. The policy save calls it
  // when the back end refuses the policy, so a refused save leaves every setting as it was.
  const saveIsolationGlobalSettings = async (policyRevision) => {
    const policy = shared();
    if (isolationGlobalSaving) throw new Error('核心隔离设置正在保存');
    const { count, valid, empty } = countValue();
    if (!valid || empty) throw new Error(COUNT_ERROR);
    const enabled = ui.toggle.checked;
    if (enabled && !isolationSelectedCpuSetIds.length) {
      const recommendation = await recommendFor(count);
      isolationSelectedCpuSetIds = ascending(recommendation.preferred);
      isolationSelectionTouched = false;
      if (!isolationSelectedCpuSetIds.length) throw new Error('总开关开启时未生成可用的完整物理核心推荐');
    }
    isolationGlobalSaving = true;
    try {
      const before = settingOf(await invoke('core_isolation_global_get'), count);
      await invoke('core_isolation_global_save', { enabled, physicalCores: count,
        preferredCpuSetIds: [...isolationSelectedCpuSetIds] });
      const saved = settingOf(await invoke('core_isolation_global_get'), count);
      const undo = sameSetting(before, saved) ? null : async () => {
        await invoke('core_isolation_global_save', before);
        const restored = settingOf(await invoke('core_isolation_global_get'), count);
        if (!sameSetting(restored, before)) throw new Error('撤回后回读与保存前的设置不一致');
        if (policy.isCurrent(policyRevision)) {
          showGlobalSetting(restored, (on) => (on ? '已撤回并回读确认：核心隔离总开关保持开启，设置与保存前相同。'
            : '已撤回并回读确认：核心隔离总开关保持关闭，所有游戏均不应用核心隔离。'));
        }
      };
      if (policy.isCurrent(policyRevision)) {
        showGlobalSetting(saved, (on) => (on ? '已保存并回读确认：核心隔离总开关已开启，对所有已启用游戏统一生效。'
          : '已保存并回读确认：核心隔离总开关已关闭，所有游戏均不应用核心隔离。'));
      }
      return undo;
    } finally {
      isolationGlobalSaving = false;
    }
  };

  // --- what the dialog's open and close call
  const applyIsolationGlobal = (global) => {
    const record = global && typeof global === 'object' ? global : {};
    ui.toggle.checked = record.enabled === true;
    ui.count.value = String(Number.isFinite(record.physical_cores) && record.physical_cores > 0 ? record.physical_cores : 2);
    isolationSelectedCpuSetIds = ascending(ids(record.preferred_cpu_set_ids));
    isolationSelectionTouched = false;
    ui.globalStatus.textContent = ui.toggle.checked
      ? '已回读确认：核心隔离总开关已开启，对所有已启用游戏统一生效。'
      : '核心隔离总开关当前关闭，所有游戏均不应用核心隔离。';
  };

  // "open" and "close" start clean; a dialog closed with Escape keeps the result and
  // the running flag for the next open.
  const resetIsolationState = (how) => {
    isolationSelectedCpuSetIds = [];
    isolationSelectionTouched = false;
    isolationCalibrationError = '';
    isolationRecommendationRevision++;
    if (how === 'escape') return;
    isolationCalibrationResult = null;
    if (how === 'close') isolationCalibrationRunning = false;
  };

  Object.assign(window, {
    showPolicyCoreTab, setIsolationCalibrationStatus, isolationCoreLabels, isolationCoreGroups,
    renderIsolationCalibrationResult, loadIsolationCalibrationResult, refreshIsolationRecommendation,
    refreshIsolationCalibrationResultAfterProfile, saveIsolationGlobalSettings, applyIsolationGlobal, resetIsolationState,
  });
  Object.defineProperty(window, 'isolationGlobalSaving', { get: () => isolationGlobalSaving, configurable: true });
})();

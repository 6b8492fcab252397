// The optimize page's modal dialog and the flows that open in it: entry details
// with their recovery and verification boundaries, the timer target editor, the
// single-entry tests, the batch status and the batch apply. Every flow honours the
// page's write protection and busy flag, and every write is read back.
(() => {
  'use strict';

  const dialog = document.getElementById('optimization-dialog');
  const P = window.OptimizationItems;
  if (!dialog || !P) return;

  const { opt, PROTECTION, TIMER_ID, call, errorText, finite, valueOf } = P;
  const byId = (id) => document.getElementById(id);
  const esc = P.optEscape;
  const TIMER_TOLERANCE_MS = 0.0001;
  const COMPARISON_SECONDS = 5;

  // --- the modal
  let version = 0;
  let opener = null;
  let openerKey = null;
  let pendingConfirm = null;

  const optOpen = (title, kicker, body, actions) => {
    if (!dialog.open) {
      // A page control that just lost the focus to a re-render still counts as the opener.
      opener = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
      openerKey = P.optFocusReturnKey();
    }
    version++;
    byId('optimization-dialog-title').textContent = title;
    byId('optimization-dialog-kicker').textContent = kicker;
    byId('optimization-dialog-body').innerHTML = body;
    const footer = byId('optimization-dialog-footer');
    footer.replaceChildren();
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'opt-text-button';
    close.textContent = '关闭';
    close.dataset.linkLocal = '';
    close.addEventListener('click', () => optClose());
    footer.appendChild(close);
    for (const action of actions || []) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = action.primary ? 'opt-primary' : 'opt-text-button';
      button.textContent = action.text;
      if (action.id) button.id = 'optimization-' + action.id;
      button.disabled = Boolean(action.disabled);
      button.addEventListener('click', () => {
        if (!button.disabled) action.onClick();
      });
      footer.appendChild(button);
    }
    if (!dialog.open) dialog.showModal();
    return version;
  };

  const optClose = () => {
    if (opt.busy) return;
    version++;
    if (dialog.open) dialog.close();
    if (pendingConfirm) {
      const answer = pendingConfirm;
      pendingConfirm = null;
      answer(false);
    }
    if (openerKey) P.optReturnFocus(openerKey);
    else if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    opener = null;
    openerKey = null;
  };

  const optConfirm = (title, kicker, message, action, body = '') => {
    if (dialog.open) return Promise.resolve(false);
    return new Promise((resolve) => {
      pendingConfirm = resolve;
      optOpen(title, kicker, `<p class="opt-dialog-text">${esc(message)}</p>${body}`, [{
        id: 'confirm',
        text: action,
        primary: true,
        onClick: () => {
          const answer = pendingConfirm;
          pendingConfirm = null;
          optClose();
          if (answer) answer(true);
        },
      }]);
    });
  };

  const optRows = (pairs) => '<dl class="opt-rows">' +
    pairs.map(([name, value]) => `<div><dt>${esc(name)}</dt><dd>${esc(value)}</dd></div>`).join('') + '</dl>';

  const optDialogResult = (message, tone) => {
    const line = byId('optimization-test-result');
    if (!dialog.open || !line || !dialog.contains(line)) return;
    line.textContent = message;
    line.className = 'opt-test-result' + (tone ? ' is-' + tone : '');
    line.setAttribute('data-tone', tone || '');
  };

  const optDialogBusy = (flag) => {
    opt.busy = flag;
    for (const control of dialog.querySelectorAll('button, input, select')) control.disabled = flag;
    P.renderTweakPage();
  };

  const current = (v) => v === version && dialog.open;

  // The close icon and Escape close the same way, so neither works while busy.
  byId('optimization-dialog-close').addEventListener('click', () => optClose());
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    optClose();
  });

  // --- shared texts
  const name = (item) => P.optCopy(item).name;
  const rejectedOrReadonly = (item) => item.readonly === true || P.optGroup(item) === 'rejected';

  const recoveryBoundary = (item) => {
    if (rejectedOrReadonly(item)) return '不执行写入。';
    if (item.can_revert === true) return '已有本工具原始快照；恢复时逐项回读。';
    if (item.applied === true) {
      return item.can_reset_to_default === true
        ? '无原始快照；只能明确确认后恢复 Windows 默认值。'
        : '无原始快照，禁止恢复，避免猜测原值。';
    }
    return '应用前保留原始快照；失败保留原因，恢复未完成时阻断后续写入。';
  };

  const VERIFICATION = {
    direct_measure: '计时器前后差异实验，结束后恢复原请求。',
    performance_comparison: '运行游戏后进行性能对比，结束后校验恢复。',
    state_validation: '只验证状态读回，不生成性能收益结论。',
    cross_reboot: '跨重启实验尚未开放；配置写入后仍待重启确认。',
  };
  const verification = (item) => (Object.prototype.hasOwnProperty.call(VERIFICATION, item.test_protocol)
    ? VERIFICATION[item.test_protocol] : '只展示状态或原因，不进行写入测试。');

  const optBatchReason = (item) => {
    if (typeof item.probe_error === 'string' && item.probe_error) return '状态读取失败，请重新读取';
    if (item.applied === null || item.applied === undefined) return '状态尚未确认';
    const v = valueOf(item);
    if (v.supported === false) return (typeof v.action_hint === 'string' && v.action_hint) || '当前设备不支持';
    if (item.applied === true) return opt.pending.has(item.id) ? '已写入，待重启确认' : '已符合目标，无需重复应用';
    const restriction = P.optRestriction(item);
    if (restriction) return restriction;
    return opt.blocked ? '失败保护中，暂停写入' : '可新增应用';
  };

  const optMetric = (value, decimals = 2) => (finite(value) ? value.toFixed(decimals) : '未返回');

  // --- details and the timer editor
  const optFillTimer = (config) => {
    const min = config ? config.min_ms : undefined;
    const max = config ? config.max_ms : undefined;
    if (!finite(min) || !finite(max) || min > max) throw new Error('系统未返回合法参数范围');
    const input = byId('optimization-timer-target');
    const range = byId('optimization-timer-range');
    if (!input || !range) return;
    input.min = String(min);
    input.max = String(max);
    input.value = finite(config.target_ms) ? String(config.target_ms) : '';
    input.disabled = false;
    const owned = finite(config.owned_ms) ? String(config.owned_ms) : '未知';
    range.textContent = `本机范围 ${min}–${max} ms · ` + (config.enabled === true ? `工具请求 ${owned} ms` : '当前未启用');
  };

  const optTimerValue = () => {
    const input = byId('optimization-timer-target');
    const raw = input ? String(input.value).trim() : '';
    const value = Number(raw);
    const min = input && input.min !== '' ? Number(input.min) : NaN;
    const max = input && input.max !== '' ? Number(input.max) : NaN;
    if (!raw || !Number.isFinite(value) || !Number.isFinite(min) || !Number.isFinite(max) || value < min || value > max) {
      throw new Error('请输入本机合法范围内的有效精度');
    }
    return value;
  };

  const optCopyTimer = async () => {
    const v = version;
    try {
      const value = optTimerValue();
      if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('剪贴板不可用');
      await navigator.clipboard.writeText(String(value));
      if (current(v)) optDialogResult('已复制当前数值。', 'success');
    } catch (error) {
      if (current(v)) optDialogResult('复制失败：' + errorText(error), 'error');
    }
  };

  const close = (value, target) => finite(value) && Math.abs(value - target) < TIMER_TOLERANCE_MS;

  const optSaveTimer = async () => {
    if (opt.busy || opt.loading || opt.blocked) return;
    const item = P.optItem(TIMER_ID);
    let target;
    try {
      target = optTimerValue();
    } catch (error) {
      optDialogResult(errorText(error), 'error');
      return;
    }
    optDialogBusy(true);
    optDialogResult('正在保存并回读参数…', '');
    try {
      await call('timer_precision', { request: { action: 'save_config', target_ms: target } });
      const config = await call('timer_precision', { request: { action: 'config' } });
      if (!config || !close(config.target_ms, target) || (config.enabled === true && !close(config.owned_ms, target))) {
        throw new Error('保存后的参数或工具请求与目标不一致');
      }
      optFillTimer(config);
      if (typeof window.refreshTimerSummary === 'function') window.refreshTimerSummary(config);
      if (item) await P.optProbe(item);
      optDialogResult(`已保存并回读 ${config.target_ms} ms。` +
        (config.enabled === true ? '工具请求已确认；不代表游戏收益。' : '当前未启用，开启优化后才会应用。'), 'success');
    } catch (error) {
      P.optMutationFailure(item, error);
      optDialogResult('保存失败：' + errorText(error), 'error');
    } finally {
      optDialogBusy(false);
      const save = byId('optimization-timer-save');
      if (save) save.disabled = Boolean(opt.blocked);
    }
  };

  const optShowDetails = async (id) => {
    const item = P.optItem(id);
    if (!item || opt.busy || opt.loading) return;
    const v = valueOf(item);
    const copy = P.optCopy(item);
    const candidate = P.optBatchCandidate(item);
    const service = typeof v.feature_tradeoff === 'string' && v.feature_tradeoff !== '';
    const pairs = [['当前状态', P.optStatus(item).label]];
    if ((typeof v.status_text === 'string' && v.status_text) || P.optUnmanagedRss(item)) {
      pairs.push(['实际回读', P.optReadbackText(item)]);
    }
    pairs.push(['参数', copy.parameter || copy.summary]);
    if (service) {
      pairs.push(['服务身份', v.service_name], ['功能影响', v.feature_tradeoff],
        ['修改范围', '禁用启动并停止该服务，不停止依赖服务、不删除数据；无快照不接管已有禁用状态。']);
    }
    const level = String(item.evidence_level === undefined || item.evidence_level === null ? '' : item.evidence_level)
      .toUpperCase();
    pairs.push(['证据等级', `${level} · ${candidate ? '目录允许批量候选' : '不进入批量应用'}；沿用源码目录分类，不代表本机收益。`]);
    if (candidate) pairs.push(['批量状态', (opt.blocked ? '失败保护中，暂停批量；' : '') + optBatchReason(item)]);
    pairs.push(['验证方式', verification(item)], ['恢复边界', recoveryBoundary(item)],
      ['来源索引', copy.source || (typeof item.source_url === 'string' && item.source_url) || '本地优化项目目录']);

    let body = optRows(pairs);
    if (service) {
      body += '<p class="opt-dialog-text">来源仅用于核对服务职责，不是 Windows 11 游戏性能收益证明；服务已停止时不代表仍有持续后台占用。</p>';
    }
    if (typeof v.action_hint === 'string' && v.action_hint) body += `<p class="opt-dialog-text">${esc(v.action_hint)}</p>`;
    const error = (typeof item.probe_error === 'string' && item.probe_error) ||
      (typeof item.action_error === 'string' && item.action_error);
    if (error) body += `<p class="opt-dialog-error">${esc(error)}</p>`;

    if (item.id !== TIMER_ID) {
      optOpen(copy.name, '项目详情', body, []);
      return;
    }
    body += '<hr class="opt-separator"><label class="opt-field"><span>目标计时器精度（ms）</span>' +
      '<input id="optimization-timer-target" type="number" step="0.0001" inputmode="decimal" disabled></label>' +
      '<p id="optimization-timer-range" class="opt-note">正在读取本机合法范围…</p>' +
      '<p id="optimization-test-result" class="opt-test-result" data-tweak-test-result aria-live="polite"></p>';
    const v0 = optOpen(copy.name, '项目详情', body, [
      { id: 'timer-copy', text: '复制数值', disabled: true, onClick: optCopyTimer },
      { id: 'timer-save', text: '保存参数', primary: true, disabled: true, onClick: optSaveTimer },
    ]);
    try {
      const config = await call('timer_precision', { request: { action: 'config' } });
      if (!current(v0)) return;
      optFillTimer(config);
      byId('optimization-timer-copy').disabled = false;
      // A missing or out-of-range target is what this editor is for; anything else blocks saving.
      const entry = P.optItem(TIMER_ID) || item;
      byId('optimization-timer-save').disabled = Boolean(opt.blocked) || Boolean(P.optRestriction(entry, false));
    } catch (error) {
      if (current(v0)) optDialogResult('参数读取失败：' + errorText(error), 'error');
    }
  };

  // --- single-entry tests
  const clock = () => {
    const t = new Date();
    return [t.getHours(), t.getMinutes(), t.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
  };

  const stateValidation = async (item) => {
    opt.busy = true;
    P.optFeedback(item, '正在读取系统状态，请稍候…', 'progress');
    P.renderTweakPage();
    try {
      await P.optProbe(item);
      P.optFeedback(item, `验证完成 · ${clock()}：${P.optReadbackText(item)}。本次仅检查状态，未修改设置或进行性能测试。` +
        (item.action_error ? '先前操作失败仍未解除。' : ''), 'success');
      P.optNotify(`${name(item)}：状态读取成功，结果已显示在对应卡片。未进行性能测试。`, 'success');
    } catch (error) {
      P.optFeedback(item, '验证失败：无法确认当前状态。本次没有修改设置，可重新验证。', 'error');
      P.optNotify('状态验证失败：' + errorText(error), 'error');
    } finally {
      opt.busy = false;
      P.renderTweakPage();
    }
  };

  const timerText = (answer, rounds) => {
    const before = answer.before || {};
    const after = answer.after || {};
    let message = `${rounds} 轮已完成并恢复原请求：Sleep(1) 中位偏差 ${optMetric(before.median_delta_ms, 3)} → ` +
      `${optMetric(after.median_delta_ms, 3)} ms；变化 ${optMetric(answer.median_improvement_ms, 3)} ms。`;
    message += answer.statistically_clear === true ? '差异超过本轮噪声。' : '差异未超过本轮噪声。';
    if (answer.external_pressure === true) message += '检测到外部高精度请求，基线可能受影响。';
    if (typeof answer.warning === 'string' && answer.warning) message += answer.warning;
    return message;
  };

  const comparisonText = (answer) => {
    const b = answer.before || {};
    const a = answer.after || {};
    return `中位 FPS ${optMetric(b.median_fps)} → ${optMetric(a.median_fps)}；` +
      `1% Low ${optMetric(b.fps_1pct_low)} → ${optMetric(a.fps_1pct_low)}；` +
      `P99 ${optMetric(b.p99_frame_ms)} → ${optMetric(a.p99_frame_ms)} ms。单次结果不证明长期收益。`;
  };

  const optTestItem = async (id) => {
    const item = P.optItem(id);
    if (!item || opt.busy || opt.loading || item.test_available !== true || item.implemented !== true) return;
    if (rejectedOrReadonly(item) || item.test_protocol === 'cross_reboot') return;
    // Reading back writes nothing, so it stays allowed under write protection.
    if (item.test_protocol === 'state_validation') {
      await stateValidation(item);
      return;
    }
    if (opt.blocked || P.optRestriction(item) || P.optParameterRestriction(item)) return;
    const timer = item.test_protocol === 'direct_measure' && item.id === TIMER_ID;
    if (!timer && item.test_protocol !== 'performance_comparison') return;

    const games = P.runningGames();
    if (!timer && games.length === 0) {
      optOpen('等待运行中的游戏', name(item),
        '<p class="opt-dialog-text">请先启动并保持已添加的游戏运行，再进行单项前后差异测试。</p>' +
        '<p class="opt-dialog-text">测试会采集 FPS、1% Low 和 P99，并验证测试后的恢复。</p>', []);
      return;
    }
    const game = timer ? null : games[0];
    let body = timer
      ? '<p class="opt-dialog-text">基准采样 → 目标精度 → 恢复原请求。使用当前已保存的计时器参数。</p>' +
        '<label class="opt-field"><span>实验轮次</span><select id="optimization-rounds">' +
        '<option value="1">1 轮</option><option value="3" selected>3 轮</option></select></label>'
      : '<p class="opt-dialog-text">基线采样 5 秒 → 应用单项 → 复测 5 秒 → 恢复原状态。请保持游戏场景一致。</p>';
    body += '<p id="optimization-test-result" class="opt-test-result" data-tweak-test-result aria-live="polite">' +
      '尚未开始采样，不生成性能结论。</p>';

    const start = async () => {
      if (opt.busy || opt.blocked) return;
      if (!timer && !P.runningGames().some((g) => g && g.id === game.id)) {
        optDialogResult('所选游戏已退出，请重新打开测试。', 'error');
        return;
      }
      const entry = P.optItem(id) || item;
      optDialogBusy(true);
      optDialogResult('正在采样并校验恢复，请勿同时运行其他调优操作…', '');
      try {
        if (timer) {
          const select = byId('optimization-rounds');
          const rounds = select && select.value === '1' ? 1 : 3;
          const answer = await call('timer_precision', { request: { action: 'experiment', rounds } });
          if (!answer || answer.restored !== true) throw new Error('计时器原请求恢复未确认');
          optDialogResult(timerText(answer, rounds), '');
        } else {
          const answer = await call('tweak_compare_performance',
            { id: entry.id, gameId: game.id, durationSeconds: COMPARISON_SECONDS });
          const measured = comparisonText(answer || {});
          if (!answer || answer.restored !== true) throw new Error(measured + ' 原状态恢复未确认，禁止后续写入。');
          optDialogResult(measured + ' 原状态已恢复。', '');
        }
        await P.optProbe(entry);
      } catch (error) {
        P.optMutationFailure(entry, error);
        optDialogResult(`测试未完整完成：${errorText(error)}。不生成成功或恢复结论。`, 'error');
      } finally {
        optDialogBusy(false);
        const button = byId('optimization-test-start');
        if (button) button.disabled = Boolean(opt.blocked);
      }
    };
    optOpen(timer ? '计时器前后差异' : '单项性能对比', name(item), body,
      [{ id: 'test-start', text: '开始测试', primary: true, onClick: start }]);
  };

  // --- batch
  const optShowBatchStatus = () => {
    if (opt.busy || opt.loading) return;
    const candidates = opt.items.filter(P.optBatchCandidate);
    const ready = candidates.filter((item) => !P.optRestriction(item) && item.applied === false);
    const others = opt.items.length - candidates.length;
    const parts = [];
    if (opt.blocked) {
      parts.push(`<p class="opt-dialog-error">${esc(opt.blocked)}</p>`);
      const failed = opt.items.filter((item) => typeof item.action_error === 'string' && item.action_error);
      if (failed.length) parts.push(optRows(failed.map((item) => [name(item), item.action_error])));
    }
    parts.push(`<p class="opt-dialog-text">目录允许批量 ${candidates.length} 项；${opt.blocked ? '状态与参数就绪' : '当前可新增'} ` +
      `${ready.length} 项。已符合目标的项目不重复写入。</p>`);
    parts.push('<p class="opt-note">仅 MEASURED、允许一键、已实现且非只读的项目可成为候选；还需状态读取成功、设备支持、参数合法且没有写入保护。' +
      'MEASURED 是目录证据分类，不代表已证明本机收益。</p>');
    parts.push(candidates.length
      ? optRows(candidates.map((item) => [name(item), optBatchReason(item)]))
      : '<p class="opt-dialog-text">尚无可确认的批量候选，请重新读取状态。</p>');
    parts.push(`<p class="opt-note">其余 ${others} 项不进入批量。执行时仍须通过权限、安全检查、原值快照和写后回读。</p>`);
    const timerItem = P.optItem(TIMER_ID);
    const actions = [];
    if (timerItem && P.optParameterRestriction(timerItem) && !opt.blocked) {
      actions.push({ id: 'batch-timer', text: '设置计时器参数', onClick: () => optShowDetails(TIMER_ID) });
    }
    optOpen(opt.blocked ? '批量应用已暂停' : '批量资格与当前状态', '当前可新增数量，不是支持项目总数',
      parts.join(''), actions);
  };

  const optShowBatch = async () => {
    if (opt.busy || opt.loading || opt.blocked || dialog.open) return;
    opt.busy = true;
    P.renderTweakPage();
    P.optNotify('正在检查批量候选的当前状态与参数，尚未写入…', 'progress');
    for (const item of opt.items.filter(P.optBatchCandidate)) {
      try {
        await P.optProbe(item);
      } catch (_) {}
    }
    opt.busy = false;
    P.renderTweakPage();

    const candidates = opt.items.filter(P.optBatchCandidate);
    const eligible = opt.items.filter(P.optEligible);
    const excluded = candidates.filter((item) => !P.optEligible(item));
    if (!eligible.length) {
      P.optNotify('没有可新增的批量项目，请查看逐项原因；本次未写入。', 'warning');
      optShowBatchStatus();
      return;
    }
    P.optNotify(`状态与参数检查完成：${eligible.length} 项可新增，${excluded.length} 项未参与。尚未写入。`, '');
    const timerItem = P.optItem(TIMER_ID);
    const timerTarget = timerItem ? valueOf(timerItem).target_ms : undefined;

    const note = (item) => (item.id === TIMER_ID ? `${valueOf(item).target_ms} ms`
      : item.requires_reboot === true ? '需重启' : '回读确认');
    let body = optRows(eligible.map((item) => [name(item), note(item)]));
    if (excluded.length) {
      body += `<h3 class="opt-dialog-subtitle">未参与 ${excluded.length} 项</h3>` +
        optRows(excluded.map((item) => [name(item), optBatchReason(item)]));
    }
    const accepted = await optConfirm(`批量应用 ${eligible.length} 项`, '仅 MEASURED 项',
      '已重新读取状态与参数，未执行写入。MEASURED 不代表本机收益；权限、安全和原值快照仍在执行时检查。任一写入或恢复失败即停止后续应用，保留已成功项及恢复快照。',
      '确认应用', body);
    if (!accepted || opt.busy || opt.loading || opt.blocked) return;

    opt.busy = true;
    P.renderTweakPage();
    optOpen('正在批量应用', '逐项写入与回读', '<p class="opt-dialog-text">正在处理，请等待结果…</p>', []);
    optDialogBusy(true);
    let succeeded = 0;
    let failed = 0;
    let skipped = 0;
    const results = [];
    try {
      for (const planned of eligible) {
        const item = P.optItem(planned.id);
        if (opt.blocked || !item || !P.optEligible(item)) {
          skipped++;
          results.push([name(planned), '条件已变化或前项失败，未写入']);
          P.optFeedback(item, '条件已变化或前项失败，未写入。', 'warning');
          continue;
        }
        try {
          await P.optProbe(item);
          if (!P.optEligible(item)) throw new Error(optBatchReason(item));
          if (item.id === TIMER_ID && valueOf(item).target_ms !== timerTarget) throw new Error('计时器目标已变化，请重新确认');
        } catch (error) {
          skipped++;
          results.push([name(item), '写前检查未通过，未写入：' + errorText(error)]);
          P.optFeedback(item, '写前检查未通过，未写入：' + errorText(error), 'warning');
          continue;
        }
        try {
          await P.optMutate(item, true);
          succeeded++;
          const done = item.requires_reboot === true ? '已写入并回读，待重启确认' : '已应用并回读';
          results.push([name(item), done]);
          P.optFeedback(item, done + '。', 'success');
        } catch (error) {
          failed++;
          results.push([name(item), '失败：' + errorText(error)]);
          // The extra read-back comes first, so the failure is the card's last word.
          try {
            await P.optProbe(item);
          } catch (_) {}
          P.optMutationFailure(item, error);
        }
      }
    } finally {
      optDialogBusy(false);
    }
    const summary = `成功 ${succeeded} 项 · 失败 ${failed} 项 · 跳过 ${skipped} 项`;
    optOpen('批量结果', '本次操作记录', `<p class="opt-batch-summary">${esc(summary)}</p>${optRows(results)}`, []);
    P.optNotify(summary + (opt.blocked ? '。' + PROTECTION : '；需要重启的项目仍待确认。'),
      failed ? 'error' : skipped ? 'warning' : 'success');
  };

  const oneClick = byId('btn-one-click');
  if (oneClick) oneClick.addEventListener('click', () => { if (!oneClick.disabled) optShowBatch(); });
  const batchStatus = byId('optimization-batch-status');
  if (batchStatus) batchStatus.addEventListener('click', () => { if (!batchStatus.disabled) optShowBatchStatus(); });

  window.OptimizationDialogs = Object.freeze({
    optOpen, optClose, optConfirm, optRows, optDialogResult, optDialogBusy,
    optBatchReason, optMetric, optShowDetails, optTestItem, optShowBatchStatus, optShowBatch,
  });
})();

// The multi-round evidence of the stutter diagnosis: the last three interrupt
// screenings and frame diagnostics, grouped by game and driver chain, graded by how
// often both kinds point at the same chain, and one controlled retest in which the
// user changes one thing by hand. Everything lives in local storage; nothing here
// changes the system.
(() => {
  'use strict';

  const HISTORY_KEY = 'brumel_diagnostic_history_v1';
  const SCREENINGS_KEY = 'brumel_dpc_screenings_v1';
  const RETEST_KEY = 'brumel_diagnostic_verification_v1';
  const BASELINE_KEY = 'brumel_baseline';
  const KEEP = 3;
  const RETEST_RUNS = 2;
  // A long-frame window whose interrupt density is this far above the baseline is correlated.
  const CORRELATED_RATIO = 1.2;
  const TITLE = '多轮证据与单项复测';

  const byId = (id) => document.getElementById(id);
  const historyButton = byId('btn-diagnostic-history-details');
  const bridge = window.__KOVA_SHELL__ && typeof window.__KOVA_SHELL__.invoke === 'function';
  if (!historyButton && !bridge) return;

  const finite = (value) => typeof value === 'number' && Number.isFinite(value);
  const orZero = (value) => (finite(value) ? value : 0);
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  const object = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});
  const list = (value) => (Array.isArray(value) ? value : []);
  const fmt = (value, decimals) => (finite(value) ? value.toFixed(decimals) : '—');
  const view = () => window.baselineView || null;
  const esc = (value) => (view() ? view().esc(value) : window.escapeHtml(text(value)));
  const rows = (pairs) => (view() ? view().rows(pairs)
    : pairs.map(([label, value]) => '<p>' + esc(label) + '：' + esc(value) + '</p>').join(''));
  const busy = () => Boolean(view() && view().isBusy());
  const when = (at) => (finite(at) ? new Date(at).toLocaleString('zh-CN', { hour12: false }) : '—');

  // --- storage: unreadable or mis-shaped content is empty; failed writes are dropped

  const read = (key) => {
    try {
      return JSON.parse(localStorage.getItem(key));
    } catch (_) {
      return null;
    }
  };
  const write = (key, value) => {
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, JSON.stringify(value));
    } catch (_) {}
  };
  const readList = (key) => list(read(key)).filter((entry) => entry && typeof entry === 'object' && !Array.isArray(entry));

  // --- drivers

  const normalize = (name) => {
    const path = text(name).trim().replace(/\//g, '\\').toLowerCase();
    return path.slice(path.lastIndexOf('\\') + 1);
  };
  const profile = (name) => {
    const groups = window.BrumelDriverGroups;
    if (groups && typeof groups.classify === 'function') {
      const found = groups.classify(text(name));
      return { id: text(found.id), label: text(found.label), advice: text(found.advice) };
    }
    const normalized = normalize(name);
    return {
      id: normalized ? 'driver:' + normalized : 'unknown',
      label: normalized || '未识别驱动',
      advice: '只完成一个与该驱动或设备有关的可恢复动作并复测。',
    };
  };
  const familyOf = (name) => profile(name).id;

  // The report's DPC entry with the highest maximum, or none.
  const topEntry = (entries) => list(entries)
    .filter((e) => e && typeof e === 'object' && finite(object(e.stats).max))
    .reduce((top, e) => (!top || e.stats.max > top.stats.max ? e : top), null);

  const driverPairs = (entry) => list(entry.drivers)
    .filter((pair) => Array.isArray(pair) && text(pair[0]).trim())
    .map((pair) => [text(pair[0]), orZero(pair[1])]);

  // --- entries

  const frameEntry = (report) => {
    const classification = object(report.candidate_classification);
    const correlation = object(report.system_correlation);
    const windows = list(correlation.incident_correlations).filter((c) => c && typeof c === 'object');
    const counts = new Map();
    for (const w of windows) {
      const driver = text(w.top_driver).trim();
      if (driver) counts.set(driver, (counts.get(driver) || 0) + 1);
    }
    const eventsLost = orZero(correlation.events_lost);
    return {
      at: Date.now(),
      game: text(report.game_name) || text(report.target) || '当前游戏',
      gameId: text(report.game_id),
      maxFrameMs: orZero(report.max_frame_ms),
      p99Ms: orZero(report.p99_frame_ms),
      p999Ms: orZero(report.p999_frame_ms),
      incidents: report.long_frame_incident_count,
      candidates: report.long_frame_candidate_count,
      status: text(classification.status) || text(report.attribution) || '已完成，等待关联证据',
      correlation: text(correlation.status) || '尚未关联',
      correlatedWindows: windows.filter((w) => (finite(w.dpc_density_ratio) && w.dpc_density_ratio >= CORRELATED_RATIO)
        || (finite(w.isr_density_ratio) && w.isr_density_ratio >= CORRELATED_RATIO)).length,
      eventsLost,
      reliable: eventsLost === 0 && classification.status !== '证据不足',
      drivers: [...counts].sort((a, b) => b[1] - a[1]).slice(0, 5),
    };
  };

  const screeningEntry = (report, context, at) => {
    const top = topEntry(object(report).dpc);
    const ctx = object(context);
    return {
      at,
      driver: top ? text(top.driver) || '未发现' : '未发现',
      maxUs: top ? top.stats.max : 0,
      contextMode: text(ctx.mode) || 'idle',
      gameId: text(ctx.gameId),
      game: text(ctx.game),
      pid: orZero(ctx.pid),
    };
  };

  const frames = () => readList(HISTORY_KEY);

  // An empty screening list is seeded once from the stored baseline's last screening.
  const screenings = () => {
    const stored = readList(SCREENINGS_KEY);
    if (stored.length) return stored;
    const saved = object(read(BASELINE_KEY));
    const report = saved.dpc;
    const entries = Array.isArray(report) ? report : Array.isArray(object(report).dpc) ? report.dpc : null;
    if (!entries) return stored;
    const entry = screeningEntry({ dpc: entries }, { mode: 'legacy' }, finite(saved.saved_at) ? saved.saved_at : Date.now());
    write(SCREENINGS_KEY, [entry]);
    return [entry];
  };

  const reliableEntry = (entry) => entry.reliable !== false && !(orZero(entry.eventsLost) > 0);

  // --- the retest

  const RETEST_STATES = new Set(['awaiting_action', 'collecting', 'complete']);
  const retest = () => {
    const stored = object(read(RETEST_KEY));
    if (stored.schemaVersion !== 1 || !RETEST_STATES.has(stored.status)) return null;
    const before = object(stored.baseline);
    const after = object(stored.after);
    return {
      ...stored,
      baseline: { long: list(before.long).map(object), dpc: list(before.dpc).map(object) },
      after: { long: list(after.long).map(object), dpc: list(after.dpc).map(object) },
    };
  };

  const frameMetric = (e) => ({ at: e.at, maxFrameMs: e.maxFrameMs, p99Ms: e.p99Ms, p999Ms: e.p999Ms, incidents: e.incidents });

  const completeIfFull = (r) => {
    if (r.after.long.length >= RETEST_RUNS && r.after.dpc.length >= RETEST_RUNS) r.status = 'complete';
    write(RETEST_KEY, r);
  };

  const offerScreening = (report, entry) => {
    const r = retest();
    if (!r || r.status !== 'collecting') return;
    if (entry.contextMode !== 'game' || entry.gameId !== text(r.gameId) || !(entry.at > r.collectingSince)) return;
    const inFamily = topEntry(list(object(report).dpc).filter((e) => e && familyOf(e.driver) === r.familyId));
    // The family missing from a screening is a measurement of zero, not a skipped round.
    const metric = inFamily
      ? { at: entry.at, maxUs: inFamily.stats.max, observed: true, driver: text(inFamily.driver) }
      : { at: entry.at, maxUs: 0, observed: false, driver: '' };
    r.after.dpc = [metric, ...r.after.dpc].slice(0, RETEST_RUNS);
    completeIfFull(r);
  };

  const offerFrame = (entry) => {
    const r = retest();
    if (!r || r.status !== 'collecting') return;
    if (entry.gameId !== text(r.gameId) || !reliableEntry(entry) || !(entry.at > r.collectingSince)) return;
    if (!driverPairs(entry).some(([d]) => familyOf(d) === r.familyId)) return;
    r.after.long = [frameMetric(entry), ...r.after.long].slice(0, RETEST_RUNS);
    completeIfFull(r);
  };

  const startRetest = (gameId, driver) => {
    const family = profile(driver);
    const allFrames = frames();
    const before = allFrames.filter((e) => reliableEntry(e) && text(e.gameId) === gameId
      && driverPairs(e).some(([d]) => familyOf(d) === family.id)).slice(0, RETEST_RUNS);
    const screens = screenings().filter((e) => e.contextMode === 'game' && text(e.gameId) === gameId
      && familyOf(e.driver) === family.id).slice(0, RETEST_RUNS);
    if (before.length < RETEST_RUNS || screens.length < RETEST_RUNS) return;
    const newest = allFrames.find((e) => text(e.gameId) === gameId);
    write(RETEST_KEY, {
      schemaVersion: 1,
      status: 'awaiting_action',
      createdAt: Date.now(),
      gameId,
      game: (newest && text(newest.game)) || '当前游戏',
      driver: text(driver),
      familyId: family.id,
      familyLabel: family.label,
      advice: family.advice,
      baseline: { long: before.map(frameMetric), dpc: screens.map((e) => ({ at: e.at, maxUs: e.maxUs })) },
      after: { long: [], dpc: [] },
    });
  };

  const markReady = () => {
    const r = retest();
    if (!r || r.status !== 'awaiting_action') return;
    write(RETEST_KEY, { ...r, status: 'collecting', collectingSince: Date.now(), after: { long: [], dpc: [] } });
  };

  const median = (values) => {
    const sorted = values.map((v) => (finite(v) ? v : NaN)).sort((a, b) => a - b);
    if (!sorted.length) return NaN;
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };

  const verdict = (r) => {
    const pair = (field, kind) => [median(r.baseline[kind].map((m) => m[field])), median(r.after[kind].map((m) => m[field]))];
    const measures = {
      p99: pair('p99Ms', 'long'), p999: pair('p999Ms', 'long'), max: pair('maxFrameMs', 'long'), dpc: pair('maxUs', 'dpc'),
    };
    const improved = Object.values(measures).every(([before, after]) => after < before);
    return { measures, improved };
  };

  // --- the evidence summary

  const groupKey = (gameId, familyId) => JSON.stringify([gameId, familyId]);
  const byCount = (counts) => [...counts].sort((a, b) => b[1] - a[1]).map(([name]) => name);

  const summarize = (frameList, screeningList) => {
    const reliable = frameList.filter(reliableEntry);
    const frameGroups = new Map();
    for (const entry of reliable) {
      const gameId = text(entry.gameId);
      if (!gameId) continue;
      const counted = new Set();
      for (const [driver, count] of driverPairs(entry)) {
        const family = profile(driver);
        const key = groupKey(gameId, family.id);
        const group = frameGroups.get(key) || { gameId, game: text(entry.game), family, runs: 0, drivers: new Map() };
        group.drivers.set(driver, (group.drivers.get(driver) || 0) + count);
        if (!counted.has(key)) {
          counted.add(key);
          group.runs += 1;
        }
        frameGroups.set(key, group);
      }
    }
    const screeningGroups = new Map();
    for (const entry of screeningList) {
      const gameId = text(entry.gameId);
      if (entry.contextMode !== 'game' || !gameId) continue;
      const family = profile(entry.driver);
      const key = groupKey(gameId, family.id);
      const group = screeningGroups.get(key) || { gameId, game: text(entry.game), family, runs: 0, maxUs: 0, drivers: new Map() };
      group.runs += 1;
      group.maxUs = Math.max(group.maxUs, orZero(entry.maxUs));
      group.drivers.set(text(entry.driver), (group.drivers.get(text(entry.driver)) || 0) + 1);
      screeningGroups.set(key, group);
    }
    const matches = [];
    for (const [key, f] of frameGroups) {
      const s = screeningGroups.get(key);
      if (!s) continue;
      const frameDrivers = byCount(f.drivers);
      const screeningDrivers = byCount(s.drivers);
      const screeningNames = new Set(screeningDrivers.map(normalize));
      const shared = frameDrivers.filter((d) => screeningNames.has(normalize(d)));
      matches.push({
        gameId: f.gameId, game: f.game || s.game, family: f.family, frameDrivers, screeningDrivers, shared,
        driver: shared[0] || screeningDrivers[0] || frameDrivers[0],
        frameRuns: f.runs, screeningRuns: s.runs, maxUs: s.maxUs, specificity: shared.length ? 'driver' : 'family',
      });
    }
    matches.sort((a, b) => Math.min(b.frameRuns, b.screeningRuns) - Math.min(a.frameRuns, a.screeningRuns)
      || (b.frameRuns + b.screeningRuns) - (a.frameRuns + a.screeningRuns));
    const correlated = reliable.filter((e) => orZero(e.correlatedWindows) >= 1).length;
    const repeated = (m, frameRuns, screeningRuns) => m.frameRuns >= frameRuns && m.screeningRuns >= screeningRuns;
    let level = '未关联';
    if (reliable.length >= 3 && correlated >= 2 && matches.some((m) => m.shared.length && repeated(m, 2, 2))) level = '具体驱动重复关联';
    else if (reliable.length >= 3 && correlated >= 2 && matches.some((m) => repeated(m, 2, 2))) level = '高可信链路方向';
    else if (correlated >= 2 && matches.some((m) => repeated(m, 2, 1))) level = '链路重复关联';
    else if (correlated >= 1 && matches.length) level = '单次链路候选';

    const gamesOf = (groups) => new Set([...groups.values()].map((g) => g.gameId));
    const labelsBeside = (groups, others) => {
      const games = gamesOf(others);
      return [...new Set([...groups.values()].filter((g) => games.has(g.gameId)).map((g) => g.family.label))];
    };
    const families = new Map();
    for (const entry of reliable) {
      for (const [driver, count] of driverPairs(entry)) {
        const family = profile(driver);
        const row = families.get(family.id) || { label: family.label, count: 0, drivers: new Map() };
        row.count += count;
        row.drivers.set(driver, (row.drivers.get(driver) || 0) + count);
        families.set(family.id, row);
      }
    }
    const ranking = [...families.values()].sort((a, b) => b.count - a.count).slice(0, 5)
      .map((row) => ({ label: row.label, count: row.count, drivers: byCount(row.drivers).slice(0, 3) }));
    const eligible = correlated >= 2 ? matches.find((m) => repeated(m, RETEST_RUNS, RETEST_RUNS)) : undefined;
    return {
      reliable, correlated, matches, level, ranking, eligible,
      screeningLabels: labelsBeside(screeningGroups, frameGroups), frameLabels: labelsBeside(frameGroups, screeningGroups),
    };
  };

  // --- the dialog

  const paragraph = (value, className) => '<p' + (className ? ' class="' + className + '"' : '') + '>' + esc(value) + '</p>';
  const action = (name, label, extra) => '<button type="button" data-diagnostic-verification="' + name + '"'
    + (extra || '') + '>' + esc(label) + '</button>';
  const arrow = (pair, decimals) => fmt(pair[0], decimals) + ' → ' + fmt(pair[1], decimals);

  const retestPanel = (r, summary) => {
    if (!r) {
      const m = summary.eligible;
      if (!m) return paragraph('尚无可进入复测的同游戏、同链路跨来源重复证据。当前只继续采样，不提供系统写入。');
      return paragraph('可建立受控复测', 'retest-title') + paragraph(m.family.label)
        + paragraph((m.game || '当前游戏') + ' · DPC ' + m.screeningRuns + ' 轮 · 长帧 ' + m.frameRuns + ' 轮。链路候选：DPC '
          + m.screeningDrivers.join('、') + '；长帧 ' + m.frameDrivers.join('、') + '。只允许用户手动完成一个可恢复动作。')
        + action('start', '建立单项复测', ' data-game-id="' + esc(m.gameId) + '" data-driver="' + esc(m.driver) + '"');
    }
    if (r.status === 'awaiting_action') {
      return paragraph('等待单项处理', 'retest-title') + paragraph(r.driver) + paragraph(r.advice)
        + action('ready', '我已完成一项处理，开始复测') + action('cancel', '取消验证');
    }
    if (r.status === 'collecting') {
      return paragraph('同场景复测中', 'retest-title') + paragraph(r.driver)
        + paragraph('请在 ' + text(r.game) + ' 的同一稳定场景中，再完成 2 轮 DPC/ISR 筛查和 2 轮游戏长帧采样。当前 DPC '
          + r.after.dpc.length + '/2 · 长帧 ' + r.after.long.length + '/2。')
        + action('cancel', '结束并清除');
    }
    const { measures, improved } = verdict(r);
    return paragraph('受控复测结果', 'retest-title') + paragraph(improved ? '已验证改善' : '未形成稳定改善', 'retest-verdict')
      + paragraph(text(r.driver) + ' · p99 ' + arrow(measures.p99, 2) + ' ms · p99.9 ' + arrow(measures.p999, 2)
        + ' ms · 最大帧 ' + arrow(measures.max, 2) + ' ms · DPC max ' + arrow(measures.dpc, 1)
        + ' µs。四项都下降才标记为已验证改善。')
      + action('cancel', '清除本次结果');
  };

  const item = (cells) => '<li>' + cells.map(([tag, value]) => '<' + tag + '>' + esc(value) + '</' + tag + '>').join('') + '</li>';
  const section = (title, items, empty) => '<h3>' + esc(title) + '</h3>'
    + (items.length ? '<ul class="history-list">' + items.join('') + '</ul>' : paragraph(empty, 'muted'));

  const contextLabel = (entry) => {
    if (entry.contextMode === 'game') return '游戏场景 · ' + (text(entry.game) || '当前游戏');
    if (entry.contextMode === 'ambiguous') return '多游戏场景（不参与归因）';
    if (entry.contextMode === 'idle') return '空闲系统基线（不参与归因）';
    return '未标记场景（不参与归因）';
  };

  const content = () => {
    const frameList = frames();
    const screeningList = screenings();
    const summary = summarize(frameList, screeningList);
    const gameRounds = screeningList.filter((e) => e.contextMode === 'game').length;
    const parts = [rows([
      ['关联等级', summary.level + ' · 不等于确定原因'],
      ['有效来源', '游戏 DPC ' + gameRounds + ' 轮 / 可靠长帧 ' + summary.reliable.length + '/' + frameList.length + ' 轮'],
      ['匹配范围', '同游戏与同链路；DPC 每轮起止 PID 一致。每类仅展示最近 3 轮'],
    ])];
    parts.push('<h3>单项复测</h3><div class="retest">' + retestPanel(retest(), summary) + '</div>');
    parts.push(section('最近 DPC/ISR 筛查（最多 3 次）', screeningList.map((e) => item([
      ['span', when(e.at)], ['strong', text(e.driver) || '未发现'], ['span', contextLabel(e) + ' · max ' + fmt(e.maxUs, 1) + ' µs'],
    ])), '暂无 DPC/ISR 筛查记录。'));
    parts.push(section('最近长帧窗口关联（最多 3 次）', frameList.map((e) => item([
      ['span', when(e.at)], ['strong', text(e.game)],
      ['span', (reliableEntry(e) ? '窗口 ' + orZero(e.correlatedWindows) + ' 次' : '证据降级') + ' · max ' + fmt(e.maxFrameMs, 2) + ' ms'],
    ])), '暂无长帧诊断记录。'));
    let crossEmpty = '同一游戏场景尚未形成跨来源链路命中；空闲系统基线不会参与游戏归因。';
    if (summary.screeningLabels.length && summary.frameLabels.length) {
      crossEmpty = '同一游戏场景已对齐，但命中的是不同链路：DPC/ISR 为 ' + summary.screeningLabels.join('、') + '；长帧候选为 '
        + summary.frameLabels.join('、') + '。当前只并列排查，不能合并为同一原因。';
    }
    parts.push(section('跨来源重复命中', summary.matches.map((m) => item([
      ['strong', m.family.label],
      ['span', (m.game || '同一游戏会话') + ' · ' + (m.specificity === 'driver' ? '具体驱动重复命中' : '链路级命中') + ' · DPC '
        + m.screeningRuns + ' 轮 · 长帧窗口 ' + m.frameRuns + ' 轮 · DPC max ' + fmt(m.maxUs, 1) + ' µs'],
      ['small', 'DPC：' + m.screeningDrivers.join('、') + '；长帧：' + m.frameDrivers.join('、')],
    ])), crossEmpty));
    parts.push(section('高频相关链路', summary.ranking.map((row) => item([
      ['strong', row.label], ['span', row.count + ' 次 · ' + row.drivers.join('、')],
    ])), '暂无重复链路。'));
    parts.push(paragraph('同一游戏的 DPC/ISR 与可靠长帧窗口先按驱动链路归组；同一具体驱动重复命中时可信度更高，但链路关联仍只是排查方向。'
      + '只有 DPC/ISR 采集开始和结束都对应同一个游戏 PID，才允许参与该游戏的跨来源匹配；空闲、多游戏、场景变更和旧版未标记记录只保留查看，不参与游戏归因。'
      + '跨来源命中仍只是排查方向；不会自动修改驱动、设备或中断模式。', 'boundary'));
    return parts.join('');
  };

  const openHistory = () => {
    if (typeof window.openDiagnosticDetails !== 'function') return;
    window.openDiagnosticDetails(content(), TITLE);
    const modal = byId('diagnostic-detail-modal');
    const body = byId('diagnostic-detail-content');
    if (!modal || !body) return;
    for (const row of body.querySelectorAll('li')) row.classList.add('history-item');
    const footer = modal.querySelector('footer');
    if (!footer) return;
    const close = footer.querySelector('[data-diagnostic-close]');
    const buttons = Array.from(body.querySelectorAll('[data-diagnostic-verification]'));
    if (!buttons.length) {
      const placeholder = document.createElement('button');
      placeholder.type = 'button';
      placeholder.textContent = '建立单项复测';
      placeholder.setAttribute('data-diagnostic-verification', 'unavailable');
      placeholder.disabled = true;
      buttons.push(placeholder);
    }
    for (const b of buttons) {
      const cancel = b.getAttribute('data-diagnostic-verification') === 'cancel';
      b.className = cancel ? 'btn secondary' : 'btn';
      if (!cancel && busy()) b.disabled = true;
      footer.insertBefore(b, close);
    }
  };

  const refreshButton = () => {
    if (historyButton) historyButton.disabled = !(frames().length || screenings().length);
  };

  const perform = (element) => {
    const name = element.getAttribute('data-diagnostic-verification');
    if (name === 'unavailable') return;
    if (name === 'start') startRetest(text(element.getAttribute('data-game-id')), text(element.getAttribute('data-driver')));
    else if (name === 'ready') markReady();
    else if (name === 'cancel') write(RETEST_KEY, null);
    else return;
    refreshButton();
    openHistory();
  };

  document.addEventListener('click', (e) => {
    const element = e.target instanceof Element ? e.target.closest('[data-diagnostic-verification]') : null;
    if (element && !element.disabled) perform(element);
  });
  if (historyButton) historyButton.addEventListener('click', openHistory);

  window.recordDiagnosticHistory = (report) => {
    if (!report || typeof report !== 'object') return;
    const entry = frameEntry(report);
    write(HISTORY_KEY, [entry, ...frames()].slice(0, KEEP));
    offerFrame(entry);
    refreshButton();
  };

  window.recordDpcScreening = (report, context) => {
    const entry = screeningEntry(report, context, Date.now());
    write(SCREENINGS_KEY, [entry, ...screenings()].slice(0, KEEP));
    offerScreening(report, entry);
    refreshButton();
  };

  refreshButton();
})();

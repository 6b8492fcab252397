// Every text from the back end carries markup; none of it may become an element.
import assert from 'node:assert/strict';
import { waitUntil } from './expect.mjs';

const test = globalThis.e2eTest;
const HOSTILE = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">"\'&';

test('hostile back-end texts reach the page as text only', async ({ open }) => {
  const { page } = await open.fake({
    script: {
      answers: {
        startup_recovery_status: { error: HOSTILE },
        resident_status: { error: HOSTILE },
        hardware_tuning_recovery_status: { value: { pl1_recorded: true, pl2_recorded: true, startup_status: 1 } },
        hardware_tuning_sensor_backend_action: { sequence: [{ value: HOSTILE }, { error: HOSTILE }] },
      },
      window: { fail: { minimize: HOSTILE, close: HOSTILE } },
    },
    beforeScripts: () => {
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toasts.push(n.textContent);
      }).observe(document, { childList: true, subtree: true });
    },
  });
  await waitUntil(page, () => !document.getElementById('hardware-recovery').hidden, null, 'the banner');
  await page.evaluate((h) => window.__fakeShell.push('background-restore-error', h), HOSTILE);
  await page.click('#window-minimize');
  await page.click('#hardware-recovery-pl1');
  await waitUntil(page, () => window.__toasts.length >= 3, null, 'the toasts');
  await page.click('#hardware-recovery-refresh');
  await page.waitForFunction(() => !document.getElementById('hardware-recovery-pl1').disabled);
  await page.click('#hardware-recovery-pl1');
  await waitUntil(page, () => document.getElementById('hardware-recovery-message').textContent.startsWith('恢复未完成'),
    null, 'the failed restore');
  await page.evaluate((h) => {
    window.requestAppConfirmation(h, h, h, { kicker: h, icon: h });
    window.showToast(h, h);
    window.setStatus(h);
    window.BrumelDriverGroups.classify(h);
  }, HOSTILE);
  await page.waitForSelector('#app-confirm-modal[open]');
  await page.keyboard.press('Escape');
  await page.evaluate((h) => window.openDiagnosticDetails('<p>' + window.escapeHtml(h) + '</p>', h), HOSTILE);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    toasts: window.__toasts,
    message: document.getElementById('hardware-recovery-message').textContent,
    detail: document.getElementById('diagnostic-detail-content').textContent,
    title: document.getElementById('diagnostic-detail-title').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.ok(seen.toasts.includes('退出前恢复失败，工具已保持运行：' + HOSTILE), JSON.stringify(seen.toasts));
  assert.ok(seen.toasts.includes('窗口操作失败：' + HOSTILE));
  assert.ok(seen.toasts.includes(HOSTILE));
  assert.equal(seen.message, '恢复未完成：' + HOSTILE + '；请刷新状态后检查。');
  assert.equal(seen.detail, HOSTILE);
  assert.equal(seen.title, HOSTILE);
  assert.equal(await page.evaluate(() => window.escapeHtml('&<>"\'')), '&amp;&lt;&gt;&quot;&#039;');
});

test('hostile texts on the baseline page and in its evidence history stay text', async ({ open }) => {
  const { openBaseline, scanResult, point, dpcReport, driver, frameReport } = await import('./baseline_fixture.mjs');
  const entry = { at: 1, game: HOSTILE, gameId: HOSTILE, maxFrameMs: 1, p99Ms: 1, p999Ms: 1, incidents: 1, status: HOSTILE,
    correlation: HOSTILE, correlatedWindows: 2, eventsLost: 0, reliable: true, drivers: [[HOSTILE, 2]] };
  const screening = { at: 2, driver: HOSTILE, maxUs: 5, contextMode: 'game', gameId: HOSTILE, game: HOSTILE, pid: 1 };
  const { page } = await openBaseline(open, {
    timer: { config: { error: HOSTILE }, snapshot: { error: HOSTILE }, sleep_baseline: { error: HOSTILE },
      scan: { sequence: [{ value: scanResult({ points: [point(0.5036, 0.5, 0.01, HOSTILE)] }) }, { error: HOSTILE }] } },
    answers: { measure_dpc_isr: { sequence: [{ value: dpcReport({ dpc: [driver(HOSTILE, 1, 2, 3)], isr: [driver(HOSTILE, 1, 1, 1)] }) },
      { error: HOSTILE }] } },
    clipboard: { refuse: HOSTILE },
    storage: { brumel_diagnostic_history_v1: JSON.stringify([entry, entry, entry]),
      brumel_dpc_screenings_v1: JSON.stringify([screening, screening]) },
  });
  assert.equal(await page.textContent('#baseline-notice'), 'Sleep(1) 基线读取失败：' + HOSTILE);
  await page.evaluate((h) => {
    window.getCurrentRunningGames = () => [{ id: h, name: h, pid: h }];
    window.baselineView.games([{ name: h, pid: h }]);
    window.baselineView.ready(false, false, false, h);
    window.baselineView.button('btn-presentmon-details', h, h);
    window.baselineView.notice(h, h);
  }, HOSTILE);
  await page.click('#btn-timer-scan');
  await page.waitForFunction(() => document.getElementById('baseline-timer-state').textContent === '扫描完成');
  await page.click('#btn-timer-details');
  await page.keyboard.press('Escape');
  await page.click('#btn-copy-timer-optimal');
  await page.waitForFunction(() => document.getElementById('btn-copy-timer-optimal').textContent === '复制失败');
  await page.click('#btn-dpc-scan');
  await page.waitForFunction(() => document.getElementById('baseline-dpc-state').textContent === '筛查完成');
  await page.click('#btn-dpc-details');
  const details = await page.textContent('#diagnostic-detail-content');
  await page.keyboard.press('Escape');
  await page.evaluate(([h, report]) => {
    window.baselineView.frame({ ...report, candidate_classification: { status: h } });
    window.baselineView.detailTabs([{ key: h, label: h, html: window.baselineView.rows([[h, h]]) + window.baselineView.stat(h, h, h) }], h);
    window.recordDiagnosticHistory({ ...report, game_id: h, game_name: h,
      system_correlation: { status: h, incident_correlations: [{ top_driver: h, dpc_density_ratio: 2 }] } });
    localStorage.setItem('brumel_diagnostic_verification_v1', JSON.stringify({ schemaVersion: 1, status: 'awaiting_action', gameId: h,
      game: h, driver: h, familyId: h, familyLabel: h, advice: h, baseline: { long: [], dpc: [] }, after: { long: [], dpc: [] } }));
  }, [HOSTILE, frameReport()]);
  await page.keyboard.press('Escape');
  await page.click('#btn-diagnostic-history-details');
  const history = await page.textContent('#diagnostic-detail-content');
  await page.keyboard.press('Escape');
  await page.click('#btn-timer-scan');
  await page.waitForFunction(() => document.getElementById('baseline-timer-state').textContent === '扫描失败');
  await page.click('#btn-dpc-scan');
  await page.waitForFunction(() => document.getElementById('baseline-dpc-state').textContent === '采集失败');
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    games: document.getElementById('baseline-game-state').textContent,
    summary: document.getElementById('dpc-summary').textContent,
    note: document.getElementById('baseline-frame-note').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.equal(seen.games, HOSTILE + ' · PID ' + HOSTILE);
  assert.equal(seen.summary, 'DPC/ISR 采集失败: ' + HOSTILE);
  assert.equal(seen.note, HOSTILE);
  assert.ok(details.includes(HOSTILE + '1.02.03.0'), details);
  assert.ok(history.includes('等待单项处理' + HOSTILE + HOSTILE), history);
  assert.equal(await page.textContent('#baseline-notice'), 'DPC/ISR 采集失败：' + HOSTILE);
});

test('hostile texts on the power plan page stay text', async ({ open }) => {
  const { openPower, profileRoutes, settings, setting, inventory, settingsAnswer, statusView, plan, settled }
    = await import('./power_fixture.mjs');
  const h = HOSTILE;
  const list = [
    ...settings().map((s) => ({ ...s, name: s.name + h, description: h, subgroup_name: h, units: h, manual_reason: h,
      interface_source: h, options: s.options.map((o) => ({ ...o, name: h })) })),
    setting('bbbbbbbb-0000-4000-8000-00000000000b', { name: h, error: h, metadata_error: h, applicability_reason: h }),
  ];
  const view = statusView({ active_name: h, message: h, phase: 'failed', progress_detail: h,
    profiles: { revision: 1, recovery_required: false, profiles: [plan({ name: h })] } });
  const { page } = await openPower(open, { routes: {
    status: { value: view },
    inspect_settings: { value: settingsAnswer(inventory(list, { errors: [h] }), { active_name: h }) },
    set_setting_visibility: { error: h },
    manage_profiles: profileRoutes({ list: { error: h }, save: { error: h } }),
  } });
  await settled(page);
  for (const row of await page.$$('.power-setting-row')) {
    await row.click();
    for (const summary of await page.$$('.power-setting-inspector summary')) await summary.click();
  }
  await page.click('.power-setting-row >> nth=1');
  await page.click('#power-setting-hidden-box');
  await page.waitForFunction(() => document.getElementById('power-plan-inventory-status').textContent.startsWith('隐藏属性未修改'));
  await page.click('.power-setting-row >> nth=0');
  await page.fill('[data-power-edit="core_parking_min_cores:ac"]', '50');
  await page.click('#btn-power-plan-save');
  await page.click('#btn-power-plan-custom');
  await page.waitForSelector('#app-confirm-modal[open]');
  const message = await page.textContent('#app-confirm-message');
  await page.click('#app-confirm-accept');
  await page.waitForFunction(() => document.getElementById('power-plan-save-feedback').textContent.startsWith('未完成'));
  await page.click('[aria-label="关闭保存窗口"]');
  // Community cards: every text of the service.
  await page.evaluate((text) => window.__fakeShell.answer('power_plan_community', { route: 'request.action', routes: {
    list: { value: { plans: [{ id: text, name: text, author: text, settingsCount: text, description: text, likes: 1, dislikes: 0 }] } },
    detail: { error: text } } }), h);
  await page.click('#power-tab-community');
  await page.waitForSelector('.power-community-card');
  await page.click('.power-community-preview');
  await page.waitForFunction(() => document.getElementById('power-plan-community-status').textContent.startsWith('预览未完成'));
  const community = await page.$eval('.power-community-card', (c) => c.textContent);
  assert.ok(community.includes(h + ' · ') && community.includes(h), community);
  assert.equal(await page.textContent('#power-plan-community-status'), '预览未完成：' + h);
  await page.click('#power-tab-editor');
  await page.click('#btn-power-plan-info');
  const seen = await page.evaluate(() => ({
    // The library's delete buttons carry the trash icon as an image of their own.
    images: document.querySelectorAll('img:not(.logo-icon img):not(.power-profile-delete img)').length,
    pwned: window.__pwned || 0,
    name: document.getElementById('power-plan-active-name').textContent,
    line: document.getElementById('power-plan-status').textContent,
    feedback: document.getElementById('power-plan-save-feedback').textContent,
    info: document.getElementById('power-plan-info-body').textContent,
    library: document.querySelector('#power-plan-profile-list .power-profile-name').textContent,
    picker: document.getElementById('power-plan-edit-source').options[0].textContent,
    libraryStatus: document.getElementById('power-plan-profile-status').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.equal(seen.name, h);
  assert.equal(seen.line, h);
  assert.equal(seen.feedback, '未完成：' + h);
  assert.ok(seen.info.includes(h), seen.info);
  assert.deepEqual([seen.library, seen.picker], [h, h + ' · 当前生效']);
  assert.ok(seen.libraryStatus.includes(h), seen.libraryStatus);
  assert.ok(message.startsWith('处理器性能核心放置最小核心数' + h + ' AC：100 → 50'), message);
});

test('hostile names in the game library, its process candidates and the policy dialog stay text', async ({ open }) => {
  const { openGames, libraryGame, candidate, cpuTopology, quality, profile } = await import('./games_fixture.mjs');
  const { status, game, push } = await import('./monitor_fixture.mjs');
  const h = HOSTILE;
  const named = (id, extra = {}) => libraryGame(id, { name: h, process_name: h, exe_path: h, icon_data_url: h, ...extra });
  const { page } = await openGames(open, { answers: {
    game_list: { value: [named('g1'), named(h)] },
    game_list_processes: { value: [candidate(1, { display_name: h, process_name: h, exe_path: h, reasons: [h, h], icon_data_url: h }),
      candidate(2, { display_name: h, exe_path: '', path_error: h, recommended: false })] },
    game_add: { error: h },
    game_remove: { error: h },
    cpu_topology: { value: cpuTopology(4) },
    cpu_intelligence: { route: 'request', routes: { status: { value: { profile: profile([quality(256), quality(257)],
      { topology_fingerprint: h, candidates: [{ id: h, label: h, cpu_set_ids: [256, 257], background_cpu_set_ids: [] }], recommended_candidate_id: h }),
    topology_fingerprint: h, topology_only_candidates: [], history: null } }, calibrate: { error: h } } },
    core_isolation_recommend: { error: h },
    core_isolation_global_save: { error: h },
    background_list: { sequence: [{ value: { auto_manage_enabled: false, candidates: [{ process_name: h, action: h }] } }, { error: h }] },
    background_selection_save: { value: null },
  } });
  await page.click('#game-library-list .game:nth-child(2) .game-remove');
  await page.click('#app-confirm-accept');
  await page.waitForFunction(() => window.__toasts.length >= 1);
  await page.click('#btn-game-detect');
  await page.waitForSelector('#game-process-picker .game-process-row');
  await page.click('[data-process-mode="all"]');
  await page.click('#btn-game-process-confirm');
  await page.waitForFunction(() => !document.getElementById('game-add-error').hidden);
  const addError = await page.textContent('#game-add-error');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.openGamePolicy(window.gameLibraryCache[1]));
  await page.waitForFunction(() => !document.getElementById('btn-policy-save').disabled);
  await page.click('#policy-tab-isolation');
  await page.click('label:has(#policy-isolation-global)');
  await page.click('#btn-policy-save');
  await page.waitForFunction(() => !document.getElementById('policy-save-status').hidden);
  await page.click('#btn-isolation-calibrate');
  await page.waitForFunction(() => !document.getElementById('btn-isolation-calibrate').disabled);
  await push(page, status({ games: [game({ id: 'g1', name: h })] }));
  const audit = await page.textContent('#cpu-intelligence-audit');
  await page.waitForFunction((t) => document.getElementById('policy-isolation-recommendation').textContent === '不可启用：' + t, h);
  const box = await page.textContent('#policy-isolation-result');
  await page.click('#game-policy-modal [data-policy-close]');
  await page.click('.monitor-advanced summary');
  await page.click('label:has(#background-auto-toggle)');
  await page.waitForFunction(() => !document.getElementById('background-selection-status').hidden);
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img):not(.game-icon-image)').length,
    icons: [...document.querySelectorAll('img.game-icon-image')].every((i) => !i.hasAttribute('onerror')),
    pwned: window.__pwned || 0,
    save: document.getElementById('policy-save-status').textContent,
    background: document.getElementById('background-selection-status').textContent,
    title: document.getElementById('policy-game-name').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.icons, true);
  assert.equal(seen.pwned, 0);
  assert.equal(addError, '添加失败：' + h);
  assert.equal(seen.title, h);
  assert.equal(seen.save, '保存失败：全局核心隔离保存失败或回读失败：总开关开启时未生成可用的完整物理核心推荐');
  assert.ok(box.includes('推荐暂不可用：' + h) && box.includes('拓扑指纹 ' + h), box);
  assert.ok(audit.includes('当前推荐：' + h) && audit.includes('拓扑指纹：' + h), audit);
  assert.equal(seen.background, '更新失败：' + h);
  assert.equal(await page.textContent('#game-library-list .game:first-child .game-path'), h);
  assert.equal(await page.textContent('#runtime-active-session .session-name strong'), h);
});

test('hostile texts in the frame-capture controller and the game-performance report stay text', async ({ open }) => {
  const fixture = await import('./frame_capture_fixture.mjs');
  const { timerAnswers } = await import('./baseline_fixture.mjs');
  const h = HOSTILE;
  // Every text of a full report replaced by the hostile one.
  const hostile = (value) => (typeof value === 'string' ? h : Array.isArray(value) ? value.map(hostile)
    : value && typeof value === 'object' ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, hostile(v)])) : value);
  const report = hostile(fixture.diagnosticReport({
    long_frame_windows: [{ rank: 1, frame_ms: 30, relative_start_ms: 2, above_boundary: true }],
    capture_profile: 'x', gpu_latency_ms: 1,
  }));
  report.system_correlation.scheduler_correlation = hostile({ status: 'x', reasons: ['x'], incident_correlations: [{ incident_rank: 1 }] });
  report.system_correlation.disk_io_correlation = hostile({ status: 'x', reasons: ['x'], incident_correlations: [{ incident_rank: 1,
    background_contributors: [{ process_name: 'x', identity_confirmed: true, read_bytes: 1 }, { pid: 'x', identity_confirmed: false }] }] });
  report.system_correlation.tool_activity_correlation = hostile({ status: 'x', incident_correlations: [{ incident_rank: 1, actions: ['x'] }] });
  report.candidate_classification.candidates[0].confidence = h;
  const { page } = await fixture.openCapture(open, {
    pageName: 'baseline',
    script: { dialogs: { save: [h] } },
    answers: {
      timer_precision: timerAnswers(),
      measure_presentmon_capability: { value: fixture.capabilityReport({ api_handshake: false, message: h }) },
      presentmon_installer_status: { value: fixture.idleStatus({ message: h }) },
      resident_status: fixture.residentWith([fixture.runningGame({ id: h, name: h, pid: h })]),
      measure_presentmon_conformance: { error: h },
      measure_presentmon_diagnostic: { sequence: [{ error: h }, { value: report }] },
      export_presentmon_diagnostic: { error: h },
    },
  });
  assert.equal(await page.textContent('#presentmon-sample-game option'), h + ' · PID ' + h);
  assert.equal(await page.textContent('#baseline-frame-note'), '游戏表现检测还需要 PresentMon Service/API 就绪，请在资源基线中检查服务连接。');
  // Ready and connected from here on, so the chain check and the runs can go.
  await page.evaluate((r) => window.__fakeShell.answer('measure_presentmon_capability', { value: r }), fixture.capabilityReport({ message: h }));
  await page.evaluate(() => window.loadPage('review'));
  await fixture.redetect(page);
  await page.click('#btn-presentmon-conformance');
  await page.waitForFunction(() => document.getElementById('review-chain-state').textContent === '检查失败');
  await page.evaluate(() => window.loadPage('baseline'));
  // The first run fails with the hostile text, the second answers the hostile report.
  for (const runs of [1, 2]) {
    await page.selectOption('#presentmon-sample-duration', '5');
    await page.click('#btn-presentmon-diagnostic');
    await page.waitForFunction((n) => document.getElementById('btn-presentmon-diagnostic').textContent === '开始检测游戏表现'
      && window.__fakeShell.callsOf('measure_presentmon_diagnostic').length === n, runs);
    if (runs === 1) assert.equal(await page.textContent('#presentmon-diagnostic-result'), '卡顿原因诊断失败：' + h);
  }
  assert.equal(await page.textContent('#presentmon-diagnostic-result').then((t) => t.startsWith('最长帧')), true);
  await page.click('#btn-presentmon-details');
  await page.waitForSelector('#diagnostic-detail-modal[open]');
  const texts = [];
  for (const label of ['长帧事件', '候选与反证', '系统关联', '采集质量']) {
    await page.evaluate((l) => Array.from(document.querySelectorAll('#baseline-detail-tabs button')).find((b) => b.textContent === l).click(), label);
    texts.push(await page.textContent('#diagnostic-detail-content'));
  }
  await page.keyboard.press('Escape');
  await page.click('#btn-export-presentmon-diagnostic');
  await page.waitForFunction(() => document.getElementById('presentmon-diagnostic-export-path').textContent.startsWith('导出失败'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    path: document.getElementById('presentmon-diagnostic-export-path').textContent,
    notice: document.getElementById('review-notice').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.equal(seen.path, '导出失败：' + h);
  assert.equal(seen.notice, h);
  assert.ok(texts[0].includes('最大 41.235 ms'), texts[0]);
  assert.ok(texts[1].includes('可信度 ' + h) && texts[1].includes('可复测后台贡献者 ' + h), texts[1]);
  assert.ok(texts[2].includes('身份未确认 PID — 0 B') && texts[2].includes('Ready-Wait — ms'), texts[2]);
  assert.ok(texts[3].includes('Present 模式' + h), texts[3]);
});

test('hostile texts on the review page, its resource card and its dialog stay text', async ({ open }) => {
  const { openResources, resourceReport, resourceProcess, resourceStatus, capabilityReport, chainReport, installerStatus } =
    await import('./review_fixture.mjs');
  const h = HOSTILE;
  const report = resourceReport({ scenario: h, interpretation: [h],
    processes: [resourceProcess({ name: h, role: h, private_working_set_error: h })],
    presentmon_service: { name: h, installed: true, running: false, start_mode: h, dependency: h } },
  { reason: h, comparison_eligible: false, initial: h, final_state: h });
  const { page } = await openResources(open, {
    status: { value: resourceStatus({ revision: 1, last_report: report, reports: [report], return_timing_error: h,
      completion_warning: h, window_return: { pending: false, error: h } }) },
    answers: { measure_runtime_resource_baseline: { error: h } },
  });
  await waitUntil(page, () => document.getElementById('review-notice').textContent.includes('自动返回'), null, 'the status');
  await page.click('#review-process-details');
  const drawn = await page.evaluate(() => document.getElementById('review-dialog-body').textContent);
  await page.keyboard.press('Escape');
  await page.click('#btn-runtime-resource-baseline');
  await waitUntil(page, () => document.getElementById('review-resource-state').textContent === '测量失败', null, 'the refusal');
  const answered = await page.evaluate(([hostile, capability, chain, status]) => {
    const v = window.reviewView;
    v.capability(capability);
    v.capability(null, hostile);
    v.chain(chain);
    v.chain(null, hostile);
    document.getElementById('review-chain-details').click();
    v.text('review-install-state', hostile, hostile);
    v.button('btn-presentmon-download', hostile, hostile);
    v.notice(hostile, hostile);
    v.details(hostile, v.rows([[hostile, hostile]]) + v.escape(hostile) + v.icon(hostile), hostile);
    window.__installAnswer = v.confirmInstall(status);
    return document.getElementById('review-dialog-body').textContent;
  }, [h, capabilityReport({ message: h, api_version: h, api_status: h, api_handshake: false }),
    chainReport({ supported: false, message: h, provider: h, official_etw_passed: false, official_etw_status: h, metric_source: h }),
    installerStatus({ version: h, package_path: h })]);
  await page.keyboard.press('Escape');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    context: document.getElementById('review-sample-context').textContent,
    row: document.querySelector('#review-resource-comparison tr').textContent,
  }));
  assert.equal(seen.images, 0);
  assert.equal(seen.pwned, 0);
  assert.ok(drawn.includes(h + ' / ' + h) && drawn.includes('PID 4200' + h), drawn);
  assert.ok(seen.context.startsWith('测量失败：' + h), seen.context);
  assert.ok(answered.includes('固定版本' + h), answered);
  assert.equal(await page.evaluate(() => window.__installAnswer), false);
});

test('hostile texts in the account and recovery dialogs stay text', async ({ open }) => {
  const { frameAnswers, signedOut, signedIn } = await import('./account_fixture.mjs');
  const h = HOSTILE;
  const { page } = await open.fake({ script: { answers: {
    ...frameAnswers,
    account: { route: 'request.action', routes: {
      status: { sequence: [{ value: signedOut({ message: h, savedAccount: h }) }, { value: signedOut({ message: h, savedAccount: h }) },
        { value: signedIn(h, { message: h }) }] },
      login: { error: h },
    } },
    tweak_snapshots: { value: [{ id: h, tweak_id: h, kind: h, timestamp: 1, valid: true }] },
    power_plan: { value: { message: h } },
  } } });
  await waitUntil(page, () => window.accountAccess.isReady(), null, 'the account reading');
  await page.click('#account-open');
  await page.fill('#account-password', 'secret-1');
  await page.click('#account-submit');
  await waitUntil(page, () => !document.getElementById('account-form-error').hidden, null, 'the error box');
  await page.click('#account-recovery-open');
  await waitUntil(page, () => document.getElementById('account-recovery-snapshot').options.length === 2, null, 'the list');
  await page.locator('#account-recovery-dialog button', { hasText: '取消电源校准' }).click();
  await waitUntil(page, () => document.getElementById('account-recovery-message').textContent !== '正在处理…' &&
    document.getElementById('account-recovery-message').textContent !== '恢复记录已读取。', null, 'the action');
  const out = await page.evaluate(() => ({
    line: document.getElementById('account-dialog-status').textContent,
    error: document.getElementById('account-form-error').textContent,
    name: document.getElementById('account-name').value,
    record: document.getElementById('account-recovery-snapshot').options[1].textContent,
    message: document.getElementById('account-recovery-message').textContent,
  }));
  await page.click('#account-recovery-close');
  await page.evaluate(() => window.accountAccess.refresh());
  const seen = await page.evaluate(() => ({
    images: document.querySelectorAll('img:not(.logo-icon img)').length,
    pwned: window.__pwned || 0,
    label: document.getElementById('account-sidebar-label').textContent,
    current: document.getElementById('account-current-name').textContent,
  }));
  assert.deepEqual(seen, { images: 0, pwned: 0, label: h, current: h });
  assert.deepEqual(out, { line: h, error: h, name: h, record: `${h} · 应用前 · ${new Date(1000).toLocaleString('zh-CN')}`, message: h });
});

test('hostile texts in the update dialog stay text', async ({ open }) => {
  const { frameAnswers, signedOut } = await import('./account_fixture.mjs');
  const h = HOSTILE;
  const { page } = await open.fake({ script: { answers: {
    ...frameAnswers, account: { value: signedOut() },
    app_update: { route: 'request.action', routes: {
      status: { value: { phase: 'available', currentVersion: h, version: h, notes: h, message: h } },
      check: { error: h },
    } },
  } } });
  await page.click('#app-update-open');
  await waitUntil(page, () => document.getElementById('app-update-target').textContent !== '', null, 'the record');
  const first = await page.evaluate(() => ['app-update-version', 'app-update-target', 'app-update-notes', 'app-update-message', 'app-version']
    .map((id) => document.getElementById(id).textContent));
  await page.click('#app-update-check');
  await waitUntil(page, () => document.getElementById('app-update-message').dataset.error === 'true', null, 'the failed check');
  assert.deepEqual(first, ['当前版本 ' + h, '可用版本 ' + h, h, h, 'v' + h.trim()]);
  assert.equal(await page.textContent('#app-update-message'), h);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('img:not(.logo-icon img)').length, window.__pwned || 0]), [0, 0]);
});

test('hostile texts on the live player page stay text', async ({ open }) => {
  const { frameAnswers, signedOut } = await import('./account_fixture.mjs');
  const h = HOSTILE;
  const { page } = await open.fake({ script: { answers: {
    ...frameAnswers, account: { value: signedOut() },
    live_player_check_installation: { value: { installed: true, version: h, running: false,
      runtime: { installed: false, canInstall: false, message: h }, update: { phase: 'error', message: h } } },
    live_player_update_check: { error: h },
    live_player_launch: { route: 'request.action', routes: { start: { error: h } } },
  } } });
  await page.evaluate(() => window.refreshLivePlayerStatus());
  const first = await page.evaluate(() => [document.getElementById('live-player-status').textContent,
    document.getElementById('live-player-runtime-status').textContent]);
  await page.evaluate(() => document.getElementById('live-player-update-check-btn').click());
  await waitUntil(page, (t) => document.getElementById('live-player-status').textContent === t && window.__fakeShell.callsOf('live_player_check_installation').length === 2, h, 'the failed check');
  await page.evaluate((t) => window.__fakeShell.push('live-player-state', { type: 'close_cancelled', error: t }), h);
  assert.deepEqual(first, [h, h]);
  assert.equal(await page.textContent('#live-player-status'), h);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('img:not(.logo-icon img)').length, window.__pwned || 0]), [0, 0]);
});

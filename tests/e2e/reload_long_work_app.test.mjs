// The real executable's long work seen from a page that did not start it: a page
// reloaded while a game-performance diagnostic, a CPU calibration or the WebView2
// runtime's download runs on, and a tab already open while another tab starts each long
// work. Such a page shows the work going on with its start held, and then its result,
// as if it had started it itself. And eight tabs of one browser all answer.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitUntil, text } from './expect.mjs';
import { machineControl, repoRoot } from './harness.mjs';
import { countSamples, moreSamples, openRealApp, openRealAppWithServices } from './real_app.mjs';

const test = globalThis.e2eTest;

const GAME_PATH = 'C:\\Games\\Arena\\Arena.exe';

// A library game whose executable is on the machine; `frames` starts it first, at
// 120 fps with a 60 ms frame every 2 s.
async function addArena(app, page, { frames }) {
  mkdirSync(join(app.root, 'Games', 'Arena'), { recursive: true });
  writeFileSync(join(app.root, 'Games', 'Arena', 'Arena.exe'), 'MZ');
  if (frames) {
    await machineControl(app.url)({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH, session_id: 1,
      threads: [{ workload: { load: 50 } }] },
    frames: { frame_ms: 8.333333, jitter_ms: 0.3, stutters: [{ every_s: 2, ms: 60 }], seed: 3 } });
  }
  await page.evaluate((path) => window.invoke('game_add', { req: { name: 'Arena', exe_path: path } }), GAME_PATH);
}

// On the baseline page, a diagnostic of the running game pressed and running in the
// back end. The resident status starts afresh with each shown window, so for a moment
// the page may list no game and a press finds none: the list is read again, as the
// page does when its window returns, and pressed whenever it offers the game, until
// the back end runs the diagnostic.
async function startDiagnosticOfTheGame(page) {
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => typeof window.refreshBaselineGames === 'function'
    && window.invoke('presentmon_diagnostic_status').then((status) => status.running === true
      || window.refreshBaselineGames().then(() => {
        const button = document.getElementById('btn-presentmon-diagnostic');
        if (!button.disabled) button.click();
        return false;
      })), null, 'the diagnostic of the running game', 60000);
}

test('real app: a reload in the middle of a game-performance diagnostic follows it, and its report appears', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  // The console's offline parse takes a few seconds before it reads the capture: the
  // run lasts long enough for a reload whatever the machine's clock does.
  await machineControl(app.url)({ op: 'presentmon', state: 'installed', console_faults: { delay_ms: 8000 } });
  await addArena(app, page, { frames: true });
  await page.reload();
  await startDiagnosticOfTheGame(page);
  await page.reload();
  await page.click('.nav-btn[data-page="baseline"]');
  await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent === '采集中', null,
    'the reloaded page follows the run', 20000);
  assert.equal(await page.isDisabled('#btn-presentmon-diagnostic'), true);
  assert.match(await text(page, '#btn-presentmon-diagnostic'), /^(诊断中 \d+ \/ 10 秒|正在离线解析…)$/);
  await waitUntil(page, () => document.getElementById('baseline-frame-state').textContent !== '采集中', null,
    'the run ends', 120000);
  const kept = await page.evaluate(() => window.invoke('presentmon_diagnostic_status'));
  assert.equal(kept.finished_runs, 1, kept.last_error);
  assert.equal(kept.running, false);
  assert.ok(['采集完成', '关联受限'].includes(await text(page, '#baseline-frame-state')), await text(page, '#baseline-notice'));
  const report = kept.last_report;
  const shown = await page.$$eval('#presentmon-diagnostic-result .stat strong', (s) => s.map((e) => e.textContent));
  assert.equal(shown[0], report.max_frame_ms.toFixed(3) + ' / ' + report.p99_frame_ms.toFixed(3) + ' ms');
  assert.equal(await page.isEnabled('#btn-presentmon-details'), true);
  assert.equal(await page.isEnabled('#btn-export-presentmon-diagnostic'), true);
  assert.equal(await text(page, '#btn-presentmon-diagnostic'), '开始检测游戏表现');
}, { needsKova: true });

// The dialog of the one library game, opened on the monitor page.
async function openArenaPolicy(page) {
  await page.click('.nav-btn[data-page="monitor"]');
  await waitUntil(page, () => typeof window.openGamePolicy === 'function', null, 'the monitor page', 20000);
  await page.evaluate(async () => {
    await window.loadGameLibrary();
    await window.openGamePolicy(window.gameLibraryCache[0]);
  });
  await waitUntil(page, () => window.GamePolicy.loaded() && window.GamePolicy.intelligence() !== null, null, 'the policy dialog', 20000);
}

test('real app: a reload in the middle of a CPU calibration follows it in the reopened dialog, and its profile appears', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova);
  await addArena(app, page, { frames: false });
  await openArenaPolicy(page);
  assert.equal(await text(page, '#cpu-intelligence-summary'), '尚未完成本机校准 · 当前仅依据 Windows 拓扑');
  await waitUntil(page, () => !document.getElementById('btn-cpu-calibrate').disabled, null, 'the calibration offered', 20000);
  const started = page.waitForRequest((r) => r.url().endsWith('/__bridge/invoke/cpu_intelligence'));
  await page.click('#btn-cpu-calibrate');
  await started;
  await waitUntil(page, () => window.invoke('cpu_intelligence', { request: 'status' }).then((s) => s.calibration.running === true),
    null, 'the running calibration', 20000);
  await page.reload();
  await openArenaPolicy(page);
  const during = await page.evaluate(() => window.invoke('cpu_intelligence', { request: 'status' }));
  // A calibration of 16 CPU Sets outlasts the reload: the dialog shows it running, as
  // far as it is, and offers no second one.
  assert.equal(during.calibration.running, true);
  assert.equal(during.calibration_available, false);
  assert.deepEqual(await page.evaluate(() => ['btn-cpu-calibrate', 'btn-policy-save', 'btn-isolation-calibrate']
    .map((id) => document.getElementById(id).disabled)), [true, true, true]);
  await waitUntil(page, () => /^(正在测试 CPU Set \d+ 的吞吐与唤醒抖动（\d+ \/ 16）|CPU Set \d+ 测试完成（\d+ \/ 16）)$/
    .test(document.getElementById('cpu-selection-status').textContent), null, 'the progress in the dialog', 20000);
  assert.equal(await page.isHidden('#cpu-calibration-progress'), false);
  await waitUntil(page, () => !document.getElementById('btn-cpu-calibrate').disabled, null, 'the calibration ends', 120000);
  const after = await page.evaluate(() => window.invoke('cpu_intelligence', { request: 'status' }));
  assert.equal(after.calibration.running, false);
  assert.equal(after.calibration.finished_runs, 1, after.calibration.last_error);
  assert.ok(after.profile, 'the stored profile');
  assert.equal(await text(page, '#cpu-intelligence-summary'), '本机核心画像已完成 · 评分不代表游戏收益');
  assert.equal(await text(page, '#policy-isolation-calibration-status'), '核心测试完成，已按所选数量更新推荐；保存策略后应用。');
  assert.equal(await page.isEnabled('#btn-policy-save'), true);
}, { needsKova: true });

// A tab already open when another tab starts long work: the desktop tells every tab,
// so this one shows the work running (its start held) and then its true result, the
// one the starting tab shows. One desktop for the table: a timer that scans a few
// candidates, the official capture component installed. `start` runs in the starting
// tab (on `page`); `running` holds in the other tab while the work runs; `result`
// reads the outcome both tabs must show alike.
const SECOND_TAB = [
  {
    work: 'a system interrupt screening', page: 'baseline', control: '#btn-dpc-scan',
    ready: () => document.getElementById('timer-baseline').textContent !== '读取中',
    start: (page) => page.click('#btn-dpc-scan'),
    running: () => document.getElementById('baseline-dpc-state').textContent === '采集中',
    ended: () => document.getElementById('baseline-dpc-state').textContent !== '采集中',
    result: () => [document.getElementById('baseline-dpc-state').textContent,
      ...[...document.querySelectorAll('#dpc-summary .stat strong')].slice(0, 2).map((e) => e.textContent)],
  },
  {
    work: 'a timer scan', page: 'baseline', control: '#btn-timer-scan',
    ready: () => document.getElementById('timer-baseline').textContent !== '读取中',
    start: (page) => page.click('#btn-timer-scan'),
    running: () => document.getElementById('baseline-timer-state').textContent === '扫描中',
    ended: () => document.getElementById('baseline-timer-state').textContent !== '扫描中',
    result: () => [document.getElementById('baseline-timer-state').textContent.startsWith('扫描完成'),
      document.getElementById('timer-optimal').textContent],
  },
  {
    work: 'a capture-chain check', page: 'review', control: '#btn-presentmon-conformance',
    // The component was installed after the tabs first looked: they look again.
    prepare: (tab) => tab.click('#btn-presentmon-capability'),
    ready: () => document.getElementById('review-component-state').textContent === '就绪'
      && !document.getElementById('btn-presentmon-conformance').disabled,
    start: (page) => page.click('#btn-presentmon-conformance'),
    running: () => document.getElementById('review-chain-state').textContent === '检查中…',
    ended: () => !['检查中…', '尚未检查'].includes(document.getElementById('review-chain-state').textContent),
    result: () => document.getElementById('review-chain-state').textContent,
  },
  {
    work: 'a resource measurement', page: 'review', control: '#btn-runtime-resource-baseline',
    ready: () => !document.getElementById('btn-runtime-resource-baseline').disabled,
    start: (page) => page.click('#btn-runtime-resource-baseline'),
    running: () => document.getElementById('btn-runtime-resource-baseline').textContent === '测量中…',
    ended: () => !['测量中…', '尚未测量'].includes(document.getElementById('review-resource-state').textContent),
    result: () => document.getElementById('review-resource-state').textContent,
  },
  {
    work: 'a CPU calibration', page: 'monitor', control: '#btn-policy-save', dialog: true,
    ready: () => window.GamePolicy.loaded() && !document.getElementById('btn-cpu-calibrate').disabled,
    start: (page) => page.click('#btn-cpu-calibrate'),
    running: () => document.getElementById('btn-cpu-calibrate').disabled && !document.getElementById('cpu-calibration-progress').hidden,
    ended: () => !document.getElementById('btn-cpu-calibrate').disabled,
    result: () => document.getElementById('cpu-intelligence-summary').textContent,
  },
  {
    // Last: the game it measures runs from here on.
    work: 'a game-performance diagnostic', page: 'baseline', control: '#btn-presentmon-diagnostic',
    setup: async (app) => {
      await machineControl(app.url)({ op: 'start', process: { exe_name: 'Arena.exe', image_path: GAME_PATH, session_id: 1,
        threads: [{ workload: { load: 50 } }] },
      frames: { frame_ms: 8.333333, jitter_ms: 0.3, stutters: [{ every_s: 2, ms: 60 }], seed: 3 } });
    },
    ready: () => typeof window.refreshBaselineGames === 'function',
    start: (page) => startDiagnosticOfTheGame(page),
    running: () => document.getElementById('baseline-frame-state').textContent === '采集中',
    ended: () => document.getElementById('baseline-frame-state').textContent !== '采集中'
      && document.getElementById('btn-presentmon-diagnostic').textContent === '开始检测游戏表现',
    result: () => [document.getElementById('baseline-frame-state').textContent,
      ...[...document.querySelectorAll('#presentmon-diagnostic-result .stat strong')].slice(0, 1).map((e) => e.textContent)],
  },
];

const openPolicy = async (page) => {
  await page.evaluate(async () => {
    await window.loadGameLibrary();
    await window.openGamePolicy(window.gameLibraryCache[0]);
  });
};

test('real app: a tab already open follows each long work another tab starts, holds its start, and shows the same result', async ({ open, startKova }) => {
  const { app, page } = await openRealApp(open, startKova, { prepare: (root) => {
    const machine = JSON.parse(readFileSync(join(repoRoot, 'src', 'platform', 'sim', 'profiles', 'default-gaming-pc.json'), 'utf8'));
    machine.timer = { ...machine.timer, minimum: 5000, maximum: 5100, default_resolution: 5100 };
    writeFileSync(join(root, 'machine-state.json'), JSON.stringify(machine));
  } });
  await machineControl(app.url)({ op: 'presentmon', state: 'installed' });
  await addArena(app, page, { frames: false });
  const [other] = await Promise.all([page.waitForEvent('popup', { timeout: 20000 }), page.evaluate(() => { window.open(location.href); })]);
  await other.waitForLoadState('load');
  for (const row of SECOND_TAB) {
    if (row.setup) await row.setup(app);
    for (const tab of [page, other]) {
      await tab.click(`.nav-btn[data-page="${row.page}"]`);
      if (row.dialog) await openPolicy(tab);
      if (row.prepare) await row.prepare(tab);
      await waitUntil(tab, row.ready, null, `${row.work} offered`, 30000);
    }
    await row.start(page);
    await waitUntil(other, row.running, null, `the other tab shows ${row.work} running`, 30000);
    assert.equal(await other.isDisabled(row.control), true, `the other tab holds ${row.work}'s control`);
    for (const tab of [page, other]) await waitUntil(tab, row.ended, null, `${row.work} ends`, 120000);
    const [started, followed] = await Promise.all([page.evaluate(row.result), other.evaluate(row.result)]);
    assert.deepEqual(followed, started, `the other tab's result of ${row.work}`);
    if (row.dialog) for (const tab of [page, other]) await tab.evaluate(() => window.closeGamePolicy());
  }
  await other.close({ runBeforeUnload: false });
}, { needsKova: true });

// A reloaded live player page while the WebView2 runtime downloads: it shows the
// download going on, its controls held, and then the verified installer, which the
// page before the reload asked for.
test('real app: a live player page reloaded during the WebView2 runtime download follows it to the verified installer', async ({ open, startKova, kova }) => {
  const { app, page, services } = await openRealAppWithServices(open, startKova, kova);
  const shownAndOn = (id) => {
    const b = document.getElementById(id);
    return !b.hidden && !b.disabled;
  };
  try {
    // The runtime is asked for by an installed component: the published one, signed in.
    services.control({ op: 'publish', channel: 'component', version: '1.4.0' });
    services.control({ op: 'account', create: { account: 'ann', password: 'secret-1' } });
    await waitUntil(page, () => window.accountAccess && window.accountAccess.isReady(), null, 'the first account reading', 60000);
    await page.click('#account-open');
    await waitUntil(page, () => !document.getElementById('account-submit').disabled, null, 'the form enabled', 60000);
    await page.fill('#account-name', 'ann');
    await page.fill('#account-password', 'secret-1');
    await page.click('#account-submit');
    await waitUntil(page, () => document.getElementById('account-sidebar-status').textContent === '已登录', null, 'the sign-in', 60000);
    await page.click('.nav-btn[data-page="live-player"]');
    await waitUntil(page, () => document.getElementById('app-confirm-modal').open
      && document.getElementById('app-confirm-title').textContent === '下载竹影鲸之争', null, 'the download offered', 60000);
    await page.click('#app-confirm-accept');
    await waitUntil(page, shownAndOn, 'live-player-update-install-btn', 'the install button', 120000);
    await page.click('#live-player-update-install-btn');
    await waitUntil(page, () => document.getElementById('live-player-update-check-btn').textContent === '检查更新',
      null, 'the installed component', 120000);
    await machineControl(app.url)({ op: 'webview2', runtime: null });
    await page.click('.nav-btn[data-page="monitor"]');
    await page.click('.nav-btn[data-page="live-player"]');
    await waitUntil(page, shownAndOn, 'live-player-runtime-download', 'the runtime download offered', 60000);
    // The download's answer waits until the test lets it go: the reload comes meanwhile.
    services.control({ op: 'fault', path: '/filestreamingservice/*', times: 1, answer: { held_until: 'runtime' } });
    await page.click('#live-player-runtime-download');
    await waitUntil(page, () => window.invoke('live_player_check_installation', {})
      .then((info) => ['checking', 'downloading'].includes(info.runtime && info.runtime.phase)), null, 'the download under way', 60000);
    await page.reload();
    await page.click('.nav-btn[data-page="live-player"]');
    await waitUntil(page, () => !document.getElementById('live-player-runtime-status').hidden
      && document.getElementById('live-player-runtime-download').disabled, null, 'the reloaded page shows the download', 60000);
    assert.deepEqual(await page.evaluate(() => ['live-player-update-check-btn', 'live-player-uninstall-btn']
      .map((id) => document.getElementById(id).disabled)), [true, true]);
    services.control({ op: 'release', name: 'runtime' });
    await waitUntil(page, shownAndOn, 'live-player-runtime-install', 'the verified installer offered', 240000);
    assert.equal(await page.textContent('#live-player-runtime-status'), 'WebView2 完整安装包已校验，请点击安装。');
  } finally {
    await services.stop();
  }
}, { needsKova: true });

// Eight tabs of one browser on one desktop: the browser keeps only a few connections to
// one host, so the tabs share one event stream. The eighth loads, every tab is answered
// and hears the desktop's events, the first as well as the last.
test('real app: eight tabs of one browser each load, are answered and hear the desktop', async ({ open, startKova }) => {
  const { page } = await openRealApp(open, startKova);
  const tabs = [page];
  try {
    while (tabs.length < 8) {
      const [tab] = await Promise.all([page.waitForEvent('popup', { timeout: 20000 }),
        page.evaluate(() => { window.open(location.href); })]);
      await tab.waitForLoadState('load', { timeout: 20000 });
      tabs.push(tab);
    }
    for (const [at, tab] of tabs.entries()) {
      await waitUntil(tab, () => window.__KOVA_SHELL__.link().state === 'open', null, `tab ${at + 1} reaches the desktop`, 20000);
      const status = await Promise.race([tab.evaluate(() => window.invoke('resident_status').then(() => 'answered', String)),
        new Promise((done) => setTimeout(() => done('no answer within 10 s'), 10000))]);
      assert.equal(status, 'answered', `a call of tab ${at + 1}`);
    }
    for (const [at, tab] of [[0, tabs[0]], [7, tabs[7]]]) {
      await tab.evaluate(countSamples);
      await moreSamples(tab, `samples in tab ${at + 1}`);
    }
  } finally {
    for (const tab of tabs.slice(1)) await tab.close({ runBeforeUnload: false });
  }
}, { needsKova: true });

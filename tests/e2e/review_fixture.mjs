// Answers shaped as the back end gives them for the review page, and a helper that
// opens the page in the fake shell.
import { waitUntil } from './expect.mjs';
import { frameAnswers } from './baseline_fixture.mjs';

export { toned } from './baseline_fixture.mjs';

// Every component present, verified and connected.
export const capabilityReport = (over = {}) => ({
  ready: true, headless_ready: true, api_version: '2.4.1', version_verified: true, service_installed: true,
  service_running: true, api_handshake: true, api_status: '已连通', message: '采集组件就绪。',
  service_name: 'PresentMonService', api_dll: 'C:\\Program Files\\PresentMon\\PresentMonAPI2.dll',
  headless_console: 'C:\\Program Files\\PresentMon\\PresentMon-2.4.1-x64.exe', ...over,
});

// A check whose test process was cleaned up and whose frames all arrived.
export const chainReport = (over = {}) => ({
  supported: true, process_cleaned_up: true, sample_count: 412, median_frame_ms: 16.6667, capture_seconds: 7,
  message: '采集链路检查通过。', provider: 'Microsoft-Windows-DxgKrnl', official_etw_passed: true,
  official_etw_status: '通过', probe_pid: 4120, target_fps: 60, expected_frames: 420, sample_ratio: 0.981,
  median_fps: 60.02, metric_source: 'Headless ETW', ...over,
});

export const installerStatus = (over = {}) => ({
  phase: 'downloaded', progress_percent: 100, message: '官方组件已下载并通过校验。', version: '2.4.1',
  package_path: 'C:\\ProgramData\\Kova\\PresentMon-v2.4.1.msi', hash_verified: true, signature_verified: true, ...over,
});

// Opens the review page; the page modules may ask for more through `answers`.
export async function openReview(open, { answers = {}, ...options } = {}) {
  const session = await open.fake({ ...options, script: { ...(options.script || {}), answers: { ...frameAnswers, ...answers } } });
  const { page } = session;
  await waitUntil(page, () => typeof window.loadPage === 'function' && window.reviewView, null, 'the page scripts');
  await page.evaluate(() => window.loadPage('review'));
  return session;
}

// The open review dialog: title, the rows of its first list, its footer buttons.
export const dialogShown = (page) => page.evaluate(() => {
  const dialog = document.getElementById('review-dialog');
  return {
    open: dialog.open,
    title: document.getElementById('review-dialog-title').textContent,
    rows: Array.from(dialog.querySelectorAll('.details-row')).map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]),
    buttons: Array.from(document.getElementById('review-dialog-footer').querySelectorAll('button')).map((b) => b.textContent),
  };
});

// One process of the application's tree; any number may be null.
export const resourceProcess = (over = {}) => ({
  name: 'kova.exe', role: 'main', pid: 4200, parent_pid: 812, thread_count: 38, handle_count: 640,
  private_working_set_mb: 52.25, private_mb: 88.5, working_set_mb: 120.75, cpu_percent: 0.412, private_working_set_error: null, ...over,
});

// An eligible visible-mode report: two processes, the service running.
export const resourceReport = (over = {}, context = {}) => ({
  captured_at_unix_ms: Date.UTC(2026, 2, 1, 8, 0, 0), sample_duration_ms: 15000, scenario: '前台窗口 · 0 个游戏会话',
  running_game_count: 0, logical_processor_count: 16, app_process_count: 2, webview_process_count: 1,
  total_private_working_set_mb: 84.5, total_private_mb: 140.25, total_working_set_mb: 201.5, total_cpu_percent: 0.6184,
  total_handle_count: 1040,
  processes: [resourceProcess(), resourceProcess({ name: 'msedgewebview2.exe', role: 'webview', pid: 4260, parent_pid: 4200,
    thread_count: 21, handle_count: 400, private_working_set_mb: 32.25, private_mb: 51.75, working_set_mb: 80.75, cpu_percent: 0.2064 })],
  presentmon_service: { name: 'PresentMonService', installed: true, running: true, pid: 1880, start_mode: '自动',
    dependency: '无', working_set_mb: 24.5, private_mb: 12.25, private_working_set_mb: 9.75, cpu_percent: 0.0512 },
  interpretation: ['前台窗口保持不变。', '主指标为真实私有工作集。'],
  ...over,
  context: { mode: 'visible', initial: 'foreground', final_state: 'foreground', window_changed: false, games_changed: false,
    games: { readable: true, pids: [], sessions: [] }, games_unreadable: false, comparison_eligible: true,
    reason: '状态稳定，可纳入对照', ...context },
});

export const trayReport = (over = {}, context = {}) => resourceReport({ sample_duration_ms: 40000, scenario: '隐藏到托盘 · 0 个游戏会话',
  total_private_working_set_mb: 61.5, total_cpu_percent: 0.1042, captured_at_unix_ms: Date.UTC(2026, 2, 1, 8, 5, 0), ...over },
{ mode: 'tray', initial: 'tray', final_state: 'tray', ...context });

// The back end's status snapshot.
export const resourceStatus = (over = {}) => ({
  revision: 0, busy: false, mode: null, reports: [], last_report: null, error: null, completion_warning: null,
  check_progress: null, return_latency_ms: null, return_timing_error: null, window_return: null, ...over,
});

// The review page with the resource module loaded and its first status drawn.
export async function openResources(open, { status = { value: resourceStatus() }, answers = {}, ...options } = {}) {
  const session = await openReview(open, { ...options, answers: { runtime_resource_baseline_status: status, ...answers } });
  await waitUntil(session.page, () => document.querySelectorAll('#review-resource-comparison tr').length === 2, null,
    'the resource module draws its table');
  // Entering the page is announced on the next animation frame.
  if (options.clock) await session.page.clock.runFor(20);
  await waitUntil(session.page, () => window.__fakeShell.callsOf('runtime_resource_baseline_status').length > 0, null,
    'the first status read');
  return session;
}

// The comparison table as shown: per row, its cells' texts.
export const comparisonRows = (page) => page.$$eval('#review-resource-comparison tr',
  (trs) => trs.map((tr) => [tr.dataset.resourceMode, ...Array.from(tr.cells).slice(0, 4).map((td) => td.textContent)]));

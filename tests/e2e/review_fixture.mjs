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
  package_path: 'C:\\ProgramData\\Kova\\PresentMon-2.4.1-x64.msi', hash_verified: true, signature_verified: true, ...over,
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

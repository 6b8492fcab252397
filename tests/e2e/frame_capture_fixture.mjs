// The frame-capture controller in the fake shell: component reports, installer
// statuses and game-performance reports as the back end gives them, and a helper that
// opens a page once the controller's first detection has settled.
import { waitUntil } from './expect.mjs';
import { frameAnswers } from './baseline_fixture.mjs';
import { capabilityReport } from './review_fixture.mjs';

export { capabilityReport, chainReport, installerStatus, dialogShown } from './review_fixture.mjs';
export { toned } from './baseline_fixture.mjs';

// A machine without any part of PresentMon.
export const absentCapability = (over = {}) => capabilityReport({
  ready: false, headless_ready: false, api_version: null, version_verified: false, service_installed: false,
  service_running: false, api_handshake: false, api_status: '', message: '未发现 PresentMon 组件。', service_name: null,
  api_dll: null, headless_console: null, ...over,
});

export const idleStatus = (over = {}) => ({
  phase: 'idle', progress_percent: 0, message: '', version: '2.4.1', package_path: null, hash_verified: false,
  signature_verified: false, ...over,
});

export const runningGame = (over = {}) => ({ id: 'g-1', name: '游戏甲', process_name: 'a.exe', pid: 4242, ...over });
export const residentWith = (games) => ({ value: { monitoring: true, running_games: games } });

// A report with every tab filled: two incidents, one candidate, all four correlations.
export const diagnosticReport = (over = {}) => ({
  max_frame_ms: 41.2346, p99_frame_ms: 18.5, p999_frame_ms: 33.25, timeline_sample_count: 1200, qpc_frequency_hz: 10000000,
  long_frame_boundary_ms: 24.125, long_frame_candidate_count: 7, long_frame_incident_count: 2,
  long_frame_incidents: [
    { rank: 1, max_frame_ms: 41.2346, frame_count: 4, duration_ms: 96.44, total_frame_time_ms: 120.06, start_ms: 5120.25, contains_obvious_long_frame: true },
    { rank: 2, max_frame_ms: 26.5, frame_count: 3, duration_ms: 60, total_frame_time_ms: 70.5, start_ms: 8000, contains_obvious_long_frame: false },
  ],
  long_frame_windows: [],
  cpu_busy_ms: 6.25, cpu_wait_ms: 10.5, gpu_time_ms: null, gpu_busy_ms: 9.125, gpu_wait_ms: 1.5, gpu_latency_ms: null,
  display_latency_ms: null, present_mode: 'Hardware: Independent Flip', capture_profile: null,
  available_metrics: ['CPU 工作', 'GPU 工作'], unavailable_metrics: [], capture_elapsed_ms: 10412, sidecar_cpu_ms: 812.34,
  sidecar_peak_working_set_mb: null, cleanup_completed: true, residual_csv_files: 0, stale_files_removed: 2,
  evidence_note: '同一场景重复采样后再比较。', attribution: '证据不足',
  candidate_classification: {
    status: '候选：图形链路', insufficient_reasons: [],
    candidates: [{
      category: '图形驱动', summary: '长帧与 DPC 峰值同窗', confidence: '中', support_evidence: ['DPC 峰值同窗'],
      counter_evidence: ['仅一轮'], data_sources: ['ETW', 'DPC'], background_contributors: ['updater.exe', 'indexer.exe'],
      suggested_validation: null,
    }],
  },
  system_correlation: {
    status: '已关联', unavailable_reasons: ['磁盘事件未开启'], total_dpc_events: 1520, total_isr_events: 230,
    baseline_dpc_per_second: 152.04, baseline_isr_per_second: 23, events_lost: 0,
    incident_correlations: [{ incident_rank: 1, dpc_count: 12, isr_count: 3, dpc_total_us: 812.25, isr_total_us: 40, max_dpc_us: 412.36,
      max_isr_us: 18.5, dpc_density_ratio: 2.5, isr_density_ratio: null, top_driver: 'nvlddmkm.sys' }],
    scheduler_correlation: null, disk_io_correlation: null, tool_activity_correlation: null,
  },
  ...over,
});

// Opens `pageName` once the controller's first detection and installer read have settled.
export async function openCapture(open, { answers = {}, pageName = 'review', ...options } = {}) {
  const session = await open.fake({
    ...options,
    script: {
      ...(options.script || {}),
      answers: {
        ...frameAnswers, measure_presentmon_capability: { value: capabilityReport() },
        presentmon_installer_status: { value: idleStatus() }, resident_status: residentWith([]), ...answers,
      },
    },
  });
  const { page } = session;
  await waitUntil(page, () => typeof window.loadPage === 'function' && window.reviewView, null, 'the page scripts');
  await page.evaluate((name) => window.loadPage(name), pageName);
  await settled(page);
  return session;
}

// The controller is idle again after a detection.
export const settled = (page) => waitUntil(page, () => typeof window.refreshBaselineGames === 'function'
  && window.__fakeShell.callsOf('presentmon_installer_status').length > 0
  && !document.getElementById('presentmon-capability-result').hasAttribute('aria-busy'), null, 'the detection settles');

export const redetect = async (page) => {
  const before = await page.evaluate(() => window.__fakeShell.callsOf('measure_presentmon_capability').length);
  await page.click('#btn-presentmon-capability');
  await waitUntil(page, (n) => window.__fakeShell.callsOf('measure_presentmon_capability').length > n
    && !document.getElementById('presentmon-capability-result').hasAttribute('aria-busy'), before, 'the re-detection');
};

// What the installer panel shows: hidden flags, labels, message and bar.
export const installer = (page) => page.evaluate(() => {
  const get = (id) => document.getElementById(id);
  const shown = (id) => (get(id).hidden ? null : get(id).textContent + (get(id).disabled ? ' (disabled)' : ''));
  const bar = get('presentmon-progress-bar');
  return {
    panel: !get('presentmon-installer-panel').hidden,
    state: [get('review-install-state').textContent, get('review-install-state').getAttribute('data-tone')],
    message: [get('presentmon-installer-message').textContent, get('presentmon-installer-message').getAttribute('data-tone')],
    bar: bar.hidden ? null : bar.hasAttribute('value') ? bar.value : 'indeterminate',
    download: shown('btn-presentmon-download'), cancel: shown('btn-presentmon-cancel'), install: shown('btn-presentmon-install'),
  };
});

export const callCount = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).length, command);

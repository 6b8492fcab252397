// Answers shaped as the back end gives them for the baseline page, and a helper that
// opens the page in the fake shell.
import { waitUntil } from './expect.mjs';

export const frameAnswers = {
  startup_recovery_status: { value: 1 },
  resident_status: { value: { monitoring: true } },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } },
};

export const timerConfig = (over = {}) => ({
  enabled: false, target_ms: 0.5, source: 'scan', min_ms: 0.5, max_ms: 15.625, current_ms: 15.625,
  owned_ms: null, scan_ms: 0.5, ...over,
});

export const sleepBaseline = (over = {}) => ({
  max_delta_ms: 1.9876, median_delta_ms: 0.5124, note: '未改变任何设置。', sample_count: 149, stdev_ms: 0.0421, ...over,
});

export const point = (requested, actual, median, stage) => ({
  requested_ms: requested, actual_ms: actual, block_medians_ms: [median],
  stats: { median, stdev: 0.0213, max: median + 0.4, p99: median + 0.2 }, stage,
});

// A scan with a tied platform, stable blocks and no outside pressure.
export const scanResult = (over = {}) => ({
  best_ms: 0.5036, legal_min_ms: 0.5, legal_max_ms: 15.625, noise_floor_ms: 0.0123, statistically_unique: false,
  tied_range: [0.5036, 0.5102], requested_value_count: 14, actual_value_count: 9, platform_collapsed: false,
  points: [point(1, 0.9766, 0.0712, 'coarse'), point(0.5036, 0.5, 0.0154, 'fine'), point(0.5102, 0.5, 0.0161, 'fine')],
  scan_passes: 3, selection_policy: '粗扫后精扫', external_pressure: false, stable_across_blocks: true, elapsed_ms: 84250,
  ...over,
});

// One driver's durations as the back end summarises them: microseconds, with the
// events above 100 µs counted.
export const latencyStats = (median, p99, max, count) => ({
  count, mean: median * 1.1, median, p1_low: median / 2, p99, p99_9: max, p25: median * 0.8, p75: median * 1.2,
  max, min: median / 4, iqr: median * 0.4, stdev: median / 3, over_threshold: max > 100 ? 1 : 0, threshold: 100,
});
export const driver = (name, median, p99, max, count = 50) => ({ driver: name, count, stats: latencyStats(median, p99, max, count) });

// A screening answer, each list ordered by how often the driver ran, so the largest
// DPC maximum is not first.
export const dpcReport = (over = {}) => ({
  duration_s: 10,
  events_lost: 0,
  dpc: [driver('ndis.sys', 3.2, 18.4, 40.25, 1480), driver('nvlddmkm.sys', 12.5, 88.44, 412.36, 912),
    driver('storport.sys', 2.1, 9.9, 20, 40)],
  isr: [driver('USBXHCI.SYS', 1.5, 4.04, 7.96, 230), driver('HDAudBus.sys', 0.8, 2.2, 3.3, 64)],
  isr_msi: [driver('stornvme.sys', 0.9, 2.5, 6.1, 310), driver('<unresolved>', 0.4, 0.9, 1.2, 3)],
  ...over,
});
// A screening in which the session delivered no driver events.
export const emptyDpcReport = (over = {}) => dpcReport({ dpc: [], isr: [], isr_msi: [], ...over });

export const frameReport = (over = {}) => ({
  cleanup_completed: true, residual_csv_files: 0, max_frame_ms: 41.2346, p99_frame_ms: 18.5, p999_frame_ms: 33.25,
  long_frame_incident_count: 4, candidate_classification: { status: '候选：图形链路' },
  system_correlation: { status: '已关联', events_lost: 0, incident_correlations: [] }, ...over,
});

// timer_precision answered by the request's action.
export const timerAnswers = (routes = {}) => ({
  route: 'request.action',
  routes: {
    config: { value: timerConfig() }, snapshot: { value: { current_ms: 15.625, max_ms: 15.625, min_ms: 0.5 } },
    sleep_baseline: { value: sleepBaseline() }, scan: { value: scanResult() }, ...routes,
  },
});

// Opens the baseline page; unless `settle` is false, waits until the Sleep(1)
// reading has been shown (or refused).
export async function openBaseline(open, { timer = {}, answers = {}, settle = true, clipboard = {}, ...options } = {}) {
  const session = await open.fake({
    ...options,
    script: {
      answers: { ...frameAnswers, timer_precision: timerAnswers(timer), measure_dpc_isr: { value: dpcReport() }, ...answers },
      clipboard,
    },
  });
  const { page } = session;
  await waitUntil(page, () => typeof window.loadPage === 'function' && window.baselineView, null, 'the page scripts');
  await page.evaluate(() => window.loadPage('baseline'));
  if (settle) {
    await waitUntil(page, () => document.getElementById('timer-baseline').textContent !== '读取中', null,
      'the first readings settle');
  }
  return session;
}

// Text and tone of an element.
export const toned = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return [el.textContent, el.getAttribute('data-tone')];
}, id);

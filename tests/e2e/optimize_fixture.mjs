// A small tweak catalogue shaped like the back end's tweak_list rows, and helpers
// to open the optimize page on it in the fake shell.
import { waitUntil } from './expect.mjs';

// One row with every key the back end sends; `over` replaces any of them.
export function row(id, over = {}) {
  return {
    id, name: `后端名称 ${id}`, summary: `后端摘要 ${id}`, source_url: `https://example.test/${id}`,
    evidence_level: 'Theorized', one_click: false, implemented: true, applied: false,
    current_value: { supported: true }, probe_error: null, risk: 'Low', requires_reboot: false,
    anti_cheat_safe: true, readonly: false, test_protocol: 'state_validation', test_available: true,
    test_button_label: '验证状态', test_hint: '只读取并回读当前系统状态，不会修改设置。',
    can_revert: false, can_reset_to_default: true, default_reset_label: 'Windows 默认值', ...over,
  };
}

export const timerValue = (over = {}) => ({
  target_ms: 0.5, min_ms: 0.5, max_ms: 15.625, apply_ready: true, current_ms: 15.625, enabled: false,
  owned_ms: null, ...over,
});

// The catalogue most tests start from: a few entries of every group.
export const catalogue = () => [
  row('timer_precision', { evidence_level: 'Measured', one_click: true, current_value: timerValue(),
    test_protocol: 'direct_measure', test_button_label: null, test_hint: null, can_reset_to_default: false }),
  row('pointer_accel_off', { evidence_level: 'Measured', one_click: true }),
  row('raw_mouse_throttle', { evidence_level: 'Measured', one_click: true }),
  row('audio_enhance_off', { evidence_level: 'Measured', one_click: true }),
  row('game_dvr_capture_off'),
  row('hags_detect', { readonly: true, applied: true, test_protocol: 'unavailable', test_available: false,
    current_value: { status_text: '已显式启用' } }),
  row('mpo_off', { requires_reboot: true, test_protocol: 'cross_reboot', test_button_label: '重启后验证' }),
  row('sysmain_off', { current_value: { supported: true, status_text: '启动类型：自动；服务正在运行' } }),
  row('visual_effects_perf', { test_protocol: 'performance_comparison', can_reset_to_default: false }),
  row('windows_search_off', { name: '禁用 Windows Search', summary: '停止内容索引',
    current_value: { supported: true, service_name: 'WSearch', feature_tradeoff: '索引搜索受影响。' } }),
  row('netbios_off', { requires_reboot: true, test_protocol: 'cross_reboot' }),
  row('debunked_tcp_ack', { evidence_level: 'Debunked', implemented: false, applied: null, current_value: null,
    can_reset_to_default: false }),
];

export const ready = {
  startup_recovery_status: { value: 1 },
  resident_status: { value: { monitoring: true } },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 1 } },
};

// Opens the page in the fake shell with `answers` over the frame's and waits for
// the first list read to end; `link` offers the bridge's link state (fake_shell.js).
export async function openOptimize(open, { rows = catalogue(), answers = {}, clock = false, beforeScripts, link } = {}) {
  const session = await open.fake({
    script: { answers: { ...ready, tweak_list: { value: rows }, ...answers }, ...(link ? { link } : {}) }, clock, beforeScripts,
  });
  const { page } = session;
  await page.evaluate(() => window.loadPage('optimize'));
  if (!clock) await settled(page);
  return session;
}

export const settled = (page) => waitUntil(page, () => {
  const o = window.OptimizationItems && window.OptimizationItems.opt;
  return o && !o.loading && !o.busy && o.request === null && document.getElementById('page-optimize').dataset.ready;
}, null, 'the optimize page settles');

export const card = (id) => `#tweak-list-container [data-tweak-id="${id}"]`;

// The ids of the cards shown, in order.
export const shownIds = (page) => page.$$eval('#tweak-list-container .tweak', (all) => all.map((c) => c.dataset.tweakId));

export const notice = (page) => page.evaluate(() => {
  const n = document.getElementById('optimization-notice');
  return { text: n.textContent, tone: n.getAttribute('data-tone') };
});

export const dialogText = (page) => page.evaluate(() => ({
  open: document.getElementById('optimization-dialog').open,
  title: document.getElementById('optimization-dialog-title').textContent,
  kicker: document.getElementById('optimization-dialog-kicker').textContent,
  body: document.getElementById('optimization-dialog-body').textContent,
  actions: [...document.querySelectorAll('#optimization-dialog-footer button')].map((b) => b.textContent),
}));

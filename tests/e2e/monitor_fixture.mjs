// Resident statuses as the back end sends them, built from small parts so each test
// states only what it is about; and the helpers that read the monitor page back.

export const HOSTILE = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">"\'&';

// A running library game whose every policy is applied at its target.
export function game(overrides = {}) {
  return {
    id: 'g1', name: '测试游戏', pid: 4100, started_unix_ms: 1772352000000,
    process_priority_phase: 'applied', process_priority_target: 'High', process_priority_current: 'High', process_priority_error: null,
    cpu_schedule_phase: 'applied', cpu_schedule_target: 'CPU Sets', cpu_schedule_current: 'CPU Sets', cpu_schedule_error: null,
    io_priority_phase: 'applied', io_priority_target: 'High', io_priority_current: 'High', io_priority_error: null,
    gpu_priority_phase: 'applied', gpu_priority_target: 'High', gpu_priority_current: 'High', gpu_priority_error: null,
    thread_priority_phase: 'applied', thread_priority_target: 'AboveNormal', thread_priority_current: 'AboveNormal',
    thread_priority_error: null, thread_priority_tid: 5120,
    game_memory_priority_phase: 'applied', game_memory_priority_target: '最高保护 (P5)', game_memory_priority_current: '最高保护 (P5)',
    game_memory_priority_error: null,
    core_isolation_global_enabled: true, core_isolation_phase: 'applied', core_isolation_preferred_cpu_set_ids: [256, 257],
    core_isolation_error: null,
    thread_stable_parallelism_estimate: 6, thread_observed_threads: 48,
    ...overrides,
  };
}

export function background(overrides = {}) {
  return {
    auto_manage_enabled: true, game_active: true, applied_instances: 3, active_instances: 3, history_tuning_events: 127,
    errors: [], auto_candidate_instances: 2, auto_applied_instances: 2, auto_rejected_instances: 0, ...overrides,
  };
}

export function status({ games = [], ...overrides } = {}) {
  return {
    monitoring: true,
    scan_interval_ms: 2000,
    running_games: games,
    background: background({ game_active: games.length > 0 }),
    governor_shadow: { game_active: games.length > 0, persist_error: null, phase: 'warming', samples_collected: 0,
      auto_hot_frames_required: 5, auto_max_hot_frames: 0, auto_candidates: [], suggested_tuning_instances: 0 },
    process_lasso: { detected: false, closeable: false, components: [] },
    worker_cpu: { error: null, cpu_set_ids: [], logical_cpu_indices: [] },
    ...overrides,
  };
}

// CPU Set ids 256 + n for logical processors n.
export const topology = (count) => ({
  cpu_sets: Array.from({ length: count }, (_, n) => ({ id: 256 + n, logical_processor_index: n })),
});

export const push = (page, value) => page.evaluate((s) => window.__fakeShell.push('resident-status', s), value);

// Every policy group as rows of [label, value, data-state, tooltip].
export const policyGroups = (page) => page.$$eval('#runtime-session-content .policy-group', (groups) => groups.map((g) => ({
  name: g.querySelector('.policy-game strong').textContent,
  rows: [...g.querySelectorAll('.policy-row')].map((r) => {
    const value = r.querySelector('.policy-value');
    return [r.querySelector('.policy-label').textContent, value.textContent, value.dataset.state, value.getAttribute('data-tip')];
  }),
})));

// The session log as rows of [time, dot, text].
export const logRows = (page) => page.$$eval('#runtime-session-log li', (rows) => rows.map((r) => [
  r.querySelector('time').textContent, r.querySelector('.log-dot').dataset.dot, r.lastElementChild.textContent]));

// Records every toast as it appears: [type, text].
export function recordToasts() {
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.classList?.contains('toast')) window.__toasts.push([n.className.replace(/.*toast-/, ''), n.textContent]);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

export const READY = { startup_recovery_status: { value: 1 } };

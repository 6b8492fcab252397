// The game library's answers as the back end sends them, built from small parts, and
// the page opened on the monitor with those answers.
import { waitUntil } from './expect.mjs';
import { READY, recordToasts } from './monitor_fixture.mjs';

export const libraryGame = (id, overrides = {}) => ({
  id, name: '游戏 ' + id, exe_path: 'D:\\Games\\' + id + '\\' + id + '.exe', process_name: id + '.exe',
  enable_prelaunch: false, is_running: false, ...overrides,
});

export const candidate = (pid, overrides = {}) => ({
  pid, process_name: 'p' + pid + '.exe', exe_path: 'D:\\Games\\p' + pid + '.exe', display_name: '进程 ' + pid,
  already_added: false, recommended: true, confidence: 'high', reasons: ['安装目录含 Games'], ...overrides,
});

// CPU Sets 256 + n; `perCore` logical processors share a physical core; the first
// `fast` processors are of the higher efficiency class (all when omitted).
export const cpuTopology = (count, { perCore = 2, fast = count } = {}) => {
  const cpu_sets = Array.from({ length: count }, (_, n) => ({
    id: 256 + n, group: 0, logical_processor_index: n, core_index: Math.floor(n / perCore), last_level_cache_index: 0,
    efficiency_class: n < fast ? 1 : 0,
  }));
  return { cpu_sets, efficiency_classes: fast < count ? [0, 1] : [1] };
};

export const quality = (cpuSetId, overrides = {}) => ({
  cpu_set_id: cpuSetId, logical_processor_index: cpuSetId - 256, efficiency_class: 1, quality_score: 0.95, throughput_score: 0.95,
  throughput_variation_pct: 2, repeat_variation_pct: 1, throughput_rounds: 5, wake_p50_us: 40, wake_p99_us: 90,
  anomaly_count: 0, sample_count: 24, ...overrides,
});

export const profile = (cores, overrides = {}) => ({
  duration_ms: 4200, cores, candidates: [], recommended_candidate_id: null, historical_risk_cpu_set_ids: [],
  topology_fingerprint: 'fp-1', ...overrides,
});

export const runtimePolicy = (overrides = {}) => ({
  schema_version: 3, revision: 7, updated_at: 1772352000, enabled: true, game_id: 'g1', process_priority: 'high',
  io_priority: 'high', gpu_priority: 'high', thread_mode: 'auto', thread_selection: null, core_selection_mode: 'manual',
  core_schedule_mode: 'cpu_sets', cpu_set_ids: [256, 257, 258, 259], disable_fullscreen_optimizations: false,
  game_memory_priority: 'p5', game_memory_priority_enabled: true, core_isolation_mode: 'off', isolation_physical_cores: 2,
  policy_source: 'user', ...overrides,
});

export const isolationOff = { enabled: false, physical_cores: 2, preferred_cpu_set_ids: [] };

// Everything the monitor entry and the policy dialog read, answered quietly unless a
// test says otherwise.
export const gameAnswers = (overrides = {}) => ({
  ...READY,
  resident_status: { pending: true },
  hardware_tuning_recovery_status: { value: { pl1_recorded: false, pl2_recorded: false, startup_status: 0 } },
  game_list: { value: [libraryGame('g1')] },
  cpu_topology: { value: cpuTopology(8) },
  background_list: { value: { auto_manage_enabled: false, candidates: [] } },
  game_policy_get: { value: runtimePolicy() },
  core_isolation_global_get: { value: isolationOff },
  core_isolation_global_save: { value: null },
  core_isolation_recommend: { value: [256, 257] },
  cpu_intelligence: { route: 'request', routes: { status: { value: { profile: null, topology_fingerprint: 'fp-1',
    topology_only_candidates: [], history: null } } } },
  game_policy_save: { value: null },
  ...overrides,
});

// The monitor page with the library read once.
export async function openGames(open, { answers = {}, clock = false } = {}) {
  const session = await open.fake({ clock, script: { answers: gameAnswers(answers) }, beforeScripts: recordToasts });
  await waitUntil(session.page, () => window.__fakeShell.callsOf('background_list').length > 0
    && typeof window.openGamePolicy === 'function', null, 'the monitor entry');
  return session;
}

export const toasts = (page) => page.evaluate(() => window.__toasts);
export const sent = (page, command) => page.evaluate((c) => window.__fakeShell.callsOf(c).map((call) => call.args), command);

// Opens a game's policy dialog and waits until it is editable.
export async function openPolicy(page, id = 'g1') {
  await page.evaluate((gameId) => window.openGamePolicy(window.gameLibraryCache.find((g) => g.id === gameId)), id);
  await waitUntil(page, () => !document.getElementById('btn-policy-save').disabled, null, 'the loaded policy');
}

#include "games/governor/shadow_observation.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/text.h"
#include "games/games_context.h"
#include "games/governor/governor_history.h"
#include "games/governor/process_names.h"
#include "platform/paths.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

using storage::ProcessListEntry;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Never opened by the observation: system processes, the shell, security, anti-cheat
// clients, recorders and overlays.
// clang-format off
constexpr std::array<std::string_view, 41> kShadowProtectedNames = {
    "system", "registry", "smss.exe", "csrss.exe", "wininit.exe", "services.exe", "lsass.exe", "winlogon.exe",
    "fontdrvhost.exe", "dwm.exe", "explorer.exe", "svchost.exe", "audiodg.exe", "sihost.exe", "taskhostw.exe",
    "searchhost.exe", "startmenuexperiencehost.exe", "securityhealthservice.exe", "securityhealthsystray.exe",
    "msmpeng.exe", "vgc.exe", "vgtray.exe", "faceit.exe", "faceitclient.exe", "easyanticheat.exe",
    "easyanticheat_eos.exe", "beservice.exe", "sguard64.exe", "sguardsvc64.exe", "ace-tray.exe",
    "aclosgameproxy.exe", "crossproxy.exe", "taslogin64.exe", "无畏契约登录器.exe", "recorder.exe",
    "nvcontainer.exe", "nvdisplay.container.exe", "nvsphelper64.exe", "obs64.exe", "streamlabs obs.exe",
    "nvidia overlay.exe"};
// clang-format on

// Thresholds over one tick's figures.
constexpr std::uint64_t kActiveIoKib = 511;  // above: the process counts as busy
constexpr std::uint32_t kActiveCpuMilli = 74;
constexpr std::uint64_t kHotIoKib = 4096;    // at or above: hot
constexpr std::uint32_t kHotCpuMilli = 149;  // above: hot
constexpr std::uint8_t kSuggestAfter = 3, kUnsuggestAfter = 8, kAutoAfter = 5, kUnautoAfter = 10;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax64 / b ? kMax64 : a * b;
}
std::uint64_t sub_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint8_t inc8(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }
std::uint32_t to_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

bool is_shadow_protected_name(const std::string& normalized) {
  return std::ranges::find(kShadowProtectedNames, normalized) != kShadowProtectedNames.end();
}

// Busiest first, then by name; the pid only settles exact ties.
bool display_before(const ShadowProcessSample& a, const ShadowProcessSample& b) {
  if (a.cpu_milli_cores != b.cpu_milli_cores) return a.cpu_milli_cores > b.cpu_milli_cores;
  if (a.io_kib_per_second != b.io_kib_per_second) return a.io_kib_per_second > b.io_kib_per_second;
  if (a.process_name != b.process_name) return a.process_name < b.process_name;
  return a.pid < b.pid;
}

void clear_observation(ShadowObservation& state) {
  state.counter_samples.clear();
  state.samples_collected = 0;
  state.running_pids.clear();
  state.running_game_ids.clear();
  state.cache_recorded = false;
  state.candidates.clear();
}

// A new game set starts a new observation; the first one of a run resets nothing.
void follow_game_set(GamesContext& context, ShadowObservation& state,
                     const ShadowTickInputs& inputs, std::uint64_t now_ms) {
  if (inputs.game_pids == state.running_pids && inputs.game_ids == state.running_game_ids) return;
  if (!state.running_pids.empty() || state.session_started_unix_ms != 0) {
    clear_observation(state);
    state.session_started_unix_ms = state.last_flush_unix_ms = 0;
    state.frames_persisted = 0;
    state.capture_file.reset();
    state.persist_error.reset();
    state.history.clear();
  }
  state.session_started_unix_ms = now_ms;
  state.running_pids = inputs.game_pids;
  state.cache_recorded = all_games_verified(context, inputs.game_ids);
  if (state.cache_recorded) state.samples_collected = kShadowWarmupSamples;
  state.running_game_ids = inputs.game_ids;
}

struct SweepContext {
  std::uint32_t own_pid = 0;
  std::optional<std::uint32_t> own_session;
  std::optional<std::uint32_t> foreground_pid;
  std::unordered_set<std::uint32_t> game_pids;
  std::unordered_set<std::string> foreground_names;
  std::uint64_t now_ms = 0;
};

struct Sweep {
  std::uint64_t sampled_at_unix_ms = 0;  // the one sample time of the tick
  std::uint64_t candidate_instances = 0;
  std::uint64_t protected_instances = 0;
  std::uint64_t unreadable_instances = 0;
  std::vector<ShadowProcessSample> active;
  std::unordered_map<std::uint32_t, ProcessCounterSample> samples;
};

bool is_protected(const SweepContext& c, const ProcessListEntry& process) {
  if (process.pid == 0 || process.pid == c.own_pid || c.game_pids.contains(process.pid))
    return true;
  if (c.foreground_pid == process.pid) return true;
  const std::string name = normalize_rule_name(process.exe_name);
  return is_shadow_protected_name(name) || c.foreground_names.contains(name);
}

// The process's totals, read through one limited handle closed at once.
std::optional<ProcessCounterSample> read_counters(platform::Processes& processes, std::uint32_t pid,
                                                  std::uint64_t now_ms) {
  auto handle = processes.open_process(pid, platform::kProcessQueryLimitedInformation);
  if (!handle) return std::nullopt;
  auto times = processes.process_times(*handle);
  auto io = times ? processes.io_counters(*handle) : platform::SysResult<platform::IoCounters>{};
  (void)processes.close_handle(*handle);
  if (!times || !io) return std::nullopt;
  return ProcessCounterSample{times->creation, add_sat(times->kernel, times->user),
                              add_sat(add_sat(io->read_bytes, io->write_bytes), io->other_bytes),
                              now_ms};
}

void measure(const ShadowObservation& state, const ProcessListEntry& process,
             const ProcessCounterSample& now, Sweep& sweep) {
  auto previous = state.counter_samples.find(process.pid);
  if (previous == state.counter_samples.end()) return;
  const ProcessCounterSample& before = previous->second;
  if (before.creation_time != now.creation_time ||
      before.sampled_at_unix_ms >= now.sampled_at_unix_ms)
    return;
  const std::uint64_t elapsed_ms = now.sampled_at_unix_ms - before.sampled_at_unix_ms;
  const std::uint64_t cpu_scaled = mul_sat(sub_or_zero(now.cpu_time, before.cpu_time), 1000);
  const std::uint64_t elapsed_scaled = mul_sat(elapsed_ms, 10'000);
  const std::uint64_t io_bytes_per_s =
      mul_sat(sub_or_zero(now.io_bytes, before.io_bytes), 1000) / elapsed_ms;
  if (cpu_scaled < elapsed_scaled && io_bytes_per_s < 1024) return;
  sweep.active.push_back({process.exe_name, process.pid, now.creation_time,
                          to_u32(cpu_scaled / elapsed_scaled), io_bytes_per_s / 1024});
}

Sweep sweep_processes(GamesContext& context, const ShadowObservation& state,
                      const ShadowTickInputs& inputs) {
  platform::Platform& p = context.platform;
  SweepContext c;
  c.own_pid = p.processes.current_process_id();
  if (auto session = storage::process_session_id(p.processes, c.own_pid)) c.own_session = *session;
  c.foreground_pid = storage::interactive_process_ids(p.windows).foreground_pid;
  c.game_pids.insert(inputs.game_pids.begin(), inputs.game_pids.end());
  for (const ProcessListEntry& process : inputs.processes)
    if (c.foreground_pid == process.pid)
      c.foreground_names.insert(normalize_rule_name(process.exe_name));
  c.now_ms = p.clock.unix_ms_or_zero();

  Sweep sweep{.sampled_at_unix_ms = c.now_ms};
  for (const ProcessListEntry& process : inputs.processes) {
    if (c.own_session) {
      auto session = storage::process_session_id(p.processes, process.pid);
      if (!session || *session != *c.own_session) continue;
    }
    if (is_protected(c, process)) {
      ++sweep.protected_instances;
      continue;
    }
    ++sweep.candidate_instances;
    auto counters = read_counters(p.processes, process.pid, c.now_ms);
    if (!counters) {
      ++sweep.unreadable_instances;
      continue;
    }
    measure(state, process, *counters, sweep);
    sweep.samples[process.pid] = *counters;
  }
  std::ranges::sort(sweep.active, display_before);
  return sweep;
}

void reset_candidate(ShadowCandidate& entry, std::uint64_t creation_time) {
  entry = ShadowCandidate{.pid = entry.pid, .creation_time = creation_time};
}

void zero_streaks(ShadowCandidate& entry) {
  entry.suggested = entry.automatic = false;
  entry.active_streak = entry.idle_streak = entry.hot_streak = entry.cool_streak = 0;
}

void count_idle(ShadowCandidate& entry) {
  entry.active_streak = 0;
  entry.idle_streak = inc8(entry.idle_streak);
  if (entry.idle_streak >= kUnsuggestAfter) entry.suggested = false;
}

void count_cool(ShadowCandidate& entry) {
  entry.hot_streak = 0;
  entry.cool_streak = inc8(entry.cool_streak);
  if (entry.cool_streak >= kUnautoAfter) entry.automatic = false;
}

void count_active(ShadowCandidate& entry) {
  if (entry.io_kib_per_second > kActiveIoKib || entry.cpu_milli_cores > kActiveCpuMilli) {
    entry.active_streak = inc8(entry.active_streak);
    entry.idle_streak = 0;
    if (entry.active_streak >= kSuggestAfter) entry.suggested = true;
  } else {
    count_idle(entry);
  }
  if (entry.cpu_milli_cores > kHotCpuMilli || entry.io_kib_per_second >= kHotIoKib) {
    entry.hot_streak = inc8(entry.hot_streak);
    entry.cool_streak = 0;
    if (entry.hot_streak >= kAutoAfter) entry.automatic = true;
  } else {
    count_cool(entry);
  }
}

void update_candidates(ShadowObservation& state, const Sweep& sweep) {
  std::erase_if(state.candidates,
                [&](const auto& item) { return !sweep.samples.contains(item.first); });
  const bool warmed_up = state.samples_collected > kShadowWarmupSamples;
  for (const auto& [pid, sample] : sweep.samples) {
    ShadowCandidate& entry =
        state.candidates.try_emplace(pid, ShadowCandidate{.pid = pid}).first->second;
    if (entry.creation_time != sample.creation_time) reset_candidate(entry, sample.creation_time);
    auto active = std::ranges::find(sweep.active, pid, &ShadowProcessSample::pid);
    if (active != sweep.active.end()) {
      entry.process_name = active->process_name;
      entry.cpu_milli_cores = active->cpu_milli_cores;
      entry.io_kib_per_second = active->io_kib_per_second;
    }
    if (!warmed_up) {
      zero_streaks(entry);
    } else if (active != sweep.active.end()) {
      count_active(entry);
    } else {
      count_idle(entry);
      count_cool(entry);
    }
  }
  state.counter_samples = sweep.samples;
}

std::uint32_t suggested_count(const ShadowObservation& state) {
  return to_u32(std::ranges::count_if(state.candidates,
                                      [](const auto& item) { return item.second.suggested; }));
}

std::vector<ShadowProcessSample> automatic_candidates(const ShadowObservation& state) {
  std::vector<ShadowProcessSample> out;
  for (const auto& [pid, entry] : state.candidates)
    if (entry.automatic && !entry.process_name.empty())
      out.push_back({entry.process_name, pid, entry.creation_time, entry.cpu_milli_cores,
                     entry.io_kib_per_second});
  std::ranges::sort(out, display_before);
  return out;
}

}  // namespace

GovernorShadowStatus build_governor_shadow_status(const ShadowObservation& state,
                                                  bool game_active) {
  GovernorShadowStatus status;
  status.phase = !game_active                                     ? "idle"
                 : state.samples_collected < kShadowWarmupSamples ? "warming"
                                                                  : "observing";
  status.game_active = game_active;
  status.samples_collected = state.samples_collected;
  for (const auto& [pid, entry] : state.candidates)
    status.auto_max_hot_frames = std::max<std::uint32_t>(
        status.auto_max_hot_frames, std::min<std::uint32_t>(entry.hot_streak, kAutoAfter));
  status.suggested_tuning_instances = suggested_count(state);
  status.frames_buffered = to_u32(state.history.size());
  status.frames_persisted = state.frames_persisted;
  status.last_flush_unix_ms = state.last_flush_unix_ms;
  // The page shows the export's name, not where on the machine it lies.
  if (state.capture_file) {
    if (auto name = platform::paths::file_name(*state.capture_file)) status.capture_file = text::sanitize_utf8(*name);
  }
  status.persist_error = state.persist_error;
  return status;
}

GovernorShadowStatus observe_background_processes(GamesContext& context, ShadowObservation& state,
                                                  const ShadowTickInputs& inputs) {
  if (inputs.game_pids.empty()) {
    clear_observation(state);
    return build_governor_shadow_status(state, false);
  }
  follow_game_set(context, state, inputs, context.platform.clock.unix_ms_or_zero());
  Sweep sweep = sweep_processes(context, state, inputs);

  if (state.samples_collected != std::numeric_limits<std::uint32_t>::max())
    ++state.samples_collected;
  if (state.samples_collected >= kShadowWarmupSamples && !state.cache_recorded) {
    (void)record_verified_games(context, inputs.game_ids);
    state.cache_recorded = true;
  }
  update_candidates(state, sweep);

  const std::uint32_t suggested = suggested_count(state);
  std::vector<ShadowLeader> leaders;
  for (const ShadowProcessSample& s : sweep.active) {
    if (leaders.size() == 5) break;
    leaders.push_back({s.process_name, s.pid, s.cpu_milli_cores, s.io_kib_per_second});
  }
  state.history.push_back({2, state.session_started_unix_ms, sweep.sampled_at_unix_ms,
                           state.samples_collected, sweep.candidate_instances,
                           sweep.protected_instances, sweep.unreadable_instances, suggested,
                           sweep.active});
  while (state.history.size() > kShadowHistoryRows) state.history.pop_front();

  GovernorShadowStatus status = build_governor_shadow_status(state, true);
  status.candidate_instances = to_u32(sweep.candidate_instances);
  status.active_candidates = to_u32(sweep.active.size());
  status.suggested_tuning_instances = suggested;
  status.protected_instances = to_u32(sweep.protected_instances);
  status.unreadable_instances = to_u32(sweep.unreadable_instances);
  status.leaders = std::move(leaders);
  status.auto_candidates = automatic_candidates(state);
  return status;
}

}  // namespace kova::games::governor

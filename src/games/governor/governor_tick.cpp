/*
 * Runs one governor tick, from a process snapshot to a complete status. Running processes are
 * matched with library entries, logged as sessions and given targets from their policies; the
 * maintainers of each kind then work on those targets, and their outcomes are copied back by game
 * id, pid and creation time. In `Found`, `statuses[i]` and `games[i]` describe the same entry, so
 * the statuses may be sorted only after the last step that walks both. GovernorState carries
 * caches, analysis slots and maintainer states to the next tick.
 */
#include "games/governor/governor_tick.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/sort_unique.h"
#include "games/background/isolation_step.h"
#include "games/core_isolation/global_core_isolation.h"
#include "games/games_context.h"
#include "games/governor/governor_status_values.h"
#include "games/governor/process_lasso.h"
#include "games/governor/tick_selections.h"
#include "games/governor/worker_cpu_status.h"
#include "games/gpu_priority/gpu_priority_maintainer.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/process_priority_kind.h"
#include "platform/clock.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

using runtime::PriorityInstanceKey;

constexpr const char* kUnsupportedSchedule = "不支持的 CPU 调度方式";
constexpr const char* kSnapshotFailed = "读取进程快照失败，本轮未作任何更改: ";

// Changes A to Z alone and ignores the locale, so the bytes of a multi-byte character pass through
// untouched. Names that differ in the case of a non-ASCII letter therefore stay different.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

// `lowered` is already lower-cased; lengths first.
bool same_exe_name(std::string_view name, std::string_view lowered) {
  if (name.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(name[i]) != lowered[i]) return false;
  return true;
}

// Per session status, what the later steps need beside it.
struct TickGame {
  // The first library entry to claim this instance; another entry whose path names
  // the same file gets its status but no targets, so no instance has two owners.
  bool owner = true;
  // An empty optional here and below means there is nothing to ask for in this tick;
  // maintain_kinds and copy_outcomes skip the step it belongs to.
  std::optional<RuntimePolicy> policy;
  std::optional<AutoSessionKey> auto_session;
  std::optional<runtime::ProcessPriorityTarget> process_target;
  std::optional<runtime::CpuScheduleRequest> cpu_request;
};

// `pids` has the processes of all matched entries and can hold repeats until the tick sorts it.
// `instances` has just the processes with a readable identity, each under the one entry that
// claimed it.
struct Found {
  std::vector<resident::RuntimeSessionStatus> statuses;
  std::vector<TickGame> games;
  std::vector<std::uint32_t> pids;
  std::vector<GameInstance> instances;
};

// From the last tick's cache, else one query of each: a running game is not opened
// every tick. Nothing when either cannot be read.
std::optional<ProcessIdentity> identity_of(GovernorState& state, platform::Platform& platform,
                                           const CreationTimeKey& key) {
  // The cache holds the names and pids matched in the last completed scan, so a pid that was
  // missing from that scan is queried afresh.
  if (auto cached = state.creation_times.find(key); cached != state.creation_times.end()) return cached->second;
  auto created = storage::process_creation_time(platform.processes, key.pid);
  if (!created) return std::nullopt;
  auto image = storage::query_process_image_path(platform.processes, key.pid);
  if (!image) return std::nullopt;
  return ProcessIdentity{*created, runtime::normalize_path_for_compare(platform.files, *image)};
}

// A process of the entry's executable name belongs to the entry when it runs from the
// entry's own path; one whose identity cannot be read may be any install of the name,
// so it is listed with each, without a creation time (and so without targets).
struct Matched {
  // Points into the snapshot list of the caller, which must stay unchanged while the matches are
  // in use.
  const storage::ProcessListEntry* process = nullptr;
  std::optional<ProcessIdentity> identity;
};

Found find_running_games(GovernorState& state, GamesContext& context,
                         const std::vector<storage::ProcessListEntry>& processes,
                         const std::vector<GameEntry>& library) {
  platform::Platform& platform = context.platform;
  Found found;
  // Filled during the scan and put in place of the old cache at its end, which is how ended
  // processes drop out.
  CreationTimeCache seen;
  // Pairs of pid and creation time already claimed by an entry. The pid alone would not do, since
  // the system reuses pids.
  std::set<std::pair<std::uint32_t, std::uint64_t>> owned;
  for (const GameEntry& entry : library) {
    // The library stores the name without its extension: "Game" becomes "game.exe", the
    // lower-cased form same_exe_name expects as its second argument.
    const std::string exe = lower_ascii(entry.process_name + ".exe");
    std::optional<std::string> entry_key;
    std::vector<Matched> matched;
    for (const auto& process : processes) {
      if (!same_exe_name(process.exe_name, exe)) continue;
      CreationTimeKey key{exe, process.pid};
      auto identity = identity_of(state, platform, key);
      // Remembered before the path is compared, so a process of another install with the same name
      // is not opened again on the next tick either.
      if (identity) seen.emplace(key, *identity);
      // Worked out at the first process with the right name, so an entry that is not running costs
      // no path normalisation.
      if (!entry_key) entry_key = runtime::normalize_path_for_compare(platform.files, entry.exe_path);
      if (identity && identity->path_key != *entry_key) continue;
      matched.push_back({&process, std::move(identity)});
    }
    if (matched.empty()) continue;
    // The status speaks for the first matched process. Its time stays 0 when that identity could
    // not be read, and the later steps take 0 as an instance they must not act on.
    std::uint64_t primary_time = 0;
    bool claimed_here = true;
    for (const Matched& m : matched) {
      found.pids.push_back(m.process->pid);
      if (!m.identity) continue;
      const std::uint64_t time = m.identity->creation_time;
      // Comparing addresses picks out the first element, which works because `m` is a reference
      // into `matched`.
      if (&m == &matched.front()) primary_time = time;
      // The first entry to insert the pair wins. With entries A and B on one path and pid 100, A
      // inserts (100, t) and becomes its owner; the insert of B fails, so B gets a status with
      // `owner` false and adds no second instance.
      if (!owned.insert({m.process->pid, time}).second) {
        if (&m == &matched.front()) claimed_here = false;
        continue;
      }
      found.instances.push_back({entry.id, exe, time, m.process->pid});
    }
    resident::RuntimeSessionStatus status;
    status.id = entry.id;
    status.name = entry.name;
    status.process_name = entry.process_name;
    status.pid = matched.front().process->pid;
    status.creation_time = primary_time;
    status.started_unix_ms = started_unix_ms(primary_time);
    found.statuses.push_back(std::move(status));
    found.games.push_back({.owner = claimed_here});
  }
  // Replaces the whole cache, so this must come after the last identity_of of the scan.
  state.creation_times = std::move(seen);
  return found;
}

void record_sessions(GovernorState& state, GamesContext& context, Found& found,
                     std::optional<std::string>& session_error) {
  // Without a log no session is recorded, and the error kept from the start is reported again on
  // each such tick.
  if (!state.session_log) {
    session_error = state.session_error;
    return;
  }
  std::vector<runtime::ObservedGameInstance> live;
  for (std::size_t i = 0; i < found.statuses.size(); ++i) {
    const auto& s = found.statuses[i];
    // A session is keyed by id, creation time and pid. A process without a readable time has no
    // such key, and a second entry for the same file would open a second session for one process.
    if (s.creation_time != 0 && found.games[i].owner)
      live.push_back({s.id, s.creation_time, s.pid, s.name, s.process_name});
  }
  auto summaries = runtime::record_runtime_session(context, *state.session_log, live);
  if (!summaries) {
    session_error = summaries.error().message;
    return;
  }
  for (auto& s : found.statuses) {
    auto summary = summaries->find({s.id, s.creation_time, s.pid});
    // Statuses left out of `live` above have no summary and keep their defaults.
    if (summary == summaries->end()) continue;
    s.session_id = summary->second.session_id;
    s.policy_revision = summary->second.policy_revision;
    s.policy_enabled = summary->second.policy_enabled;
    s.policy_error = summary->second.policy_error;
  }
}

// The CPU schedule is built from the core isolation plan, so when there is no usable plan both
// show the same error.
void degrade_cpu(resident::RuntimeSessionStatus& s, const std::string& text) {
  s.core_isolation_phase = "degraded";
  s.core_isolation_error = text;
  s.cpu_schedule_phase = "degraded";
  s.cpu_schedule_error = text;
}

void plan_cpu_schedule(GamesContext& context, const Result<GlobalCoreIsolation>& global,
                       resident::RuntimeSessionStatus& s, TickGame& game) {
  const RuntimePolicy& policy = *game.policy;
  // The global setting was loaded once for all games, so if that failed each active game is marked
  // degraded with the same text.
  if (!global) return degrade_cpu(s, global.error().message);
  auto plan = resolve_game_core_isolation(context, *global, policy.cpu_set_ids);
  if (!plan) return degrade_cpu(s, plan.error().message);
  // With isolation ids {8, 9} the mode is "global" and the phase "waiting" until copy_outcomes
  // learns how the schedule went. With none the mode is "off" and the phase "disabled".
  const bool isolating = !plan->isolation_cpu_set_ids.empty();
  s.core_isolation_mode = isolating ? "global" : "off";
  s.core_isolation_preferred_cpu_set_ids = plan->isolation_cpu_set_ids;
  s.core_isolation_phase = isolating ? "waiting" : "disabled";
  s.core_isolation_error.reset();
  runtime::CpuScheduleMode mode;
  // An unknown mode overwrites the phases set just above with "degraded" and returns before a
  // request is made, so the CPU maintainer gets no target for this game.
  if (policy.core_schedule_mode == "cpu_sets")
    mode = runtime::CpuScheduleMode::cpu_sets;
  else if (policy.core_schedule_mode == "affinity")
    mode = runtime::CpuScheduleMode::affinity;
  else
    return degrade_cpu(s, kUnsupportedSchedule);
  // Made even when isolation is off: the game's own CPU set still has to be scheduled.
  game.cpu_request =
      runtime::CpuScheduleRequest{s.id, s.pid, s.creation_time, plan->game_cpu_set_ids, mode, policy.revision};
}

void read_policies(GamesContext& context, Found& found, MemoryPriorityLevels& memory_levels) {
  // Loaded once, so all games of this tick are planned against the same global setting.
  const auto global = load_global_core_isolation(context);
  for (std::size_t i = 0; i < found.statuses.size(); ++i) {
    auto& s = found.statuses[i];
    TickGame& game = found.games[i];
    s.core_isolation_global_enabled = global && global->enabled;
    // When the policy cannot be read, the `continue` leaves the process target, CPU request,
    // memory level and automatic session empty. The other games go on as usual.
    auto policy = load_game_policy(context, s.id);
    if (!policy) {
      s.policy_error = policy.error().message;
      s.process_priority_phase = "degraded";
      s.process_priority_error = policy.error().message;
      continue;
    }
    game.policy = std::move(*policy);
    const RuntimePolicy& p = *game.policy;
    // record_sessions has already filled these three from the session log. The policy just read is
    // the current one and replaces them, so the two steps must keep this order.
    s.policy_revision = p.revision;
    s.policy_enabled = p.enabled;
    s.policy_error.reset();
    // An entry that does not own its instance drives nothing: each of its kinds shows
    // "disabled" rather than a "pending" that no tick would ever change.
    const bool active = p.enabled && s.creation_time != 0 && game.owner;
    // The same three values, in the same order, are what outcome_of later looks up.
    const PriorityInstanceKey key{s.id, s.pid, s.creation_time};

    // Empty when the policy's value names no priority class to set; the kind then shows
    // "disabled", as for an inactive game.
    const auto priority_class = process_priority_class(p.process_priority);
    if (!active || !priority_class)
      s.process_priority_phase = "disabled";
    else
      game.process_target = runtime::ProcessPriorityTarget{s.id, s.pid, s.creation_time, p.revision, *priority_class};

    if (active)
      if (auto level = memory_priority_level(p.game_memory_priority)) memory_levels[key] = *level;

    if (!active) {
      s.cpu_schedule_phase = "disabled";
      s.core_isolation_phase = "disabled";
    } else {
      plan_cpu_schedule(context, global, s, game);
    }

    // "auto_analyzing" is a first value. copy_thread_status replaces it once the analysis has a
    // status for this session, and a hot thread outcome replaces that in turn.
    if (p.enabled && p.thread_mode == "auto" && game.owner) {
      game.auto_session = AutoSessionKey{s.id, s.creation_time, p.revision, s.pid};
      s.thread_priority_phase = "auto_analyzing";
    } else {
      s.thread_priority_phase = "disabled";
    }
  }
}

// Indexes a maintainer's outcomes for outcome_of. If two outcomes carried the same key, emplace
// would keep the first.
template <class Outcome>
std::map<PriorityInstanceKey, Outcome> by_instance(std::vector<Outcome> outcomes) {
  std::map<PriorityInstanceKey, Outcome> map;
  for (auto& o : outcomes) {
    PriorityInstanceKey key{o.game_id, o.pid, o.creation_time};
    map.emplace(std::move(key), std::move(o));
  }
  return map;
}

// Null means the maintainer reported nothing for this instance. The pointer leads into `map` and
// is valid as long as the map is.
template <class Map>
const typename Map::mapped_type* outcome_of(const Map& map, const resident::RuntimeSessionStatus& s) {
  auto found = map.find({s.id, s.pid, s.creation_time});
  return found == map.end() ? nullptr : &found->second;
}

// Clears the tid when the analysis has no selection, so an earlier thread is not shown beside a
// new phase.
void copy_thread_status(resident::RuntimeSessionStatus& s, const ThreadStatus& thread) {
  s.thread_priority_phase = thread.phase;
  s.thread_priority_error = thread.error;
  s.thread_priority_tid = thread.selection ? std::optional(thread.selection->tid) : std::nullopt;
  s.thread_observed_threads = thread.observed_threads;
  s.thread_stable_parallelism_estimate = thread.stable_parallelism_estimate;
}

struct KindOutcomes {
  std::map<PriorityInstanceKey, runtime::GameMemoryPriorityOutcome> memory;
  std::map<PriorityInstanceKey, runtime::CpuScheduleOutcome> cpu;
  std::map<PriorityInstanceKey, runtime::HotThreadOutcome> hot_thread;
  std::map<PriorityInstanceKey, runtime::RuntimeKindOutcome> gpu;
  std::map<PriorityInstanceKey, runtime::RuntimeKindOutcome> io;
  std::map<PriorityInstanceKey, runtime::RuntimeKindOutcome> process;
};

// The memory, GPU and I/O targets are collected from statuses and not from TickGame, so the
// `owner` flag has to be applied here. Otherwise two entries on one file would both ask for the
// same process.
std::vector<resident::RuntimeSessionStatus> owned_statuses(const Found& found) {
  std::vector<resident::RuntimeSessionStatus> owned;
  for (std::size_t i = 0; i < found.statuses.size(); ++i)
    if (found.games[i].owner) owned.push_back(found.statuses[i]);
  return owned;
}

// The kinds run as memory, GPU, CPU, hot thread, I/O, process. release_errors lists its texts in
// this order, so a change here belongs there too.
KindOutcomes maintain_kinds(GovernorState& state, GovernorTickServices& services, Found& found,
                            const MemoryPriorityLevels& memory_levels, const std::vector<AutoSessionKey>& sessions) {
  GamesContext& context = services.context;
  KindOutcomes outcomes;
  const auto thread_statuses = collect_thread_statuses(state.thread_slots, sessions);
  // Copies taken at this point: what the loop below writes into found.statuses does not reach
  // them.
  const auto owned = owned_statuses(found);
  outcomes.memory = by_instance(runtime::maintain_game_memory_priority(
      context, state.memory_priority, collect_memory_priority_targets(owned, memory_levels)));

  // A game adds a target only once its analysis has selected a thread. Until then just the phase
  // and the counts of observed threads reach the status.
  std::vector<runtime::HotThreadTarget> hot_threads;
  for (std::size_t i = 0; i < found.statuses.size(); ++i) {
    const TickGame& game = found.games[i];
    if (!game.auto_session) continue;
    for (const ThreadStatus& thread : thread_statuses) {
      // Matched by the whole session key and not by pid, so the result of another session is not
      // given to this game.
      if (thread.key != *game.auto_session) continue;
      copy_thread_status(found.statuses[i], thread);
      if (thread.selection) {
        const ThreadSelection& t = *thread.selection;
        hot_threads.push_back({{t.game_id, t.pid, t.creation_time, t.tid, t.thread_creation_time},
                               game.auto_session->policy_revision});
      }
    }
  }
  outcomes.gpu = by_instance(gpu_priority::maintain_game_gpu_priority(context, state.gpu_priority,
                                                                      collect_gpu_priority_targets(context, owned)));
  // Ownership and policy were checked when these optionals were filled, so they need no second
  // test. The maintainers are called even with empty lists, because their work includes releasing
  // games that have ended.
  std::vector<runtime::CpuScheduleRequest> cpu_requests;
  std::vector<runtime::ProcessPriorityTarget> process_targets;
  for (const TickGame& game : found.games) {
    if (game.cpu_request) cpu_requests.push_back(*game.cpu_request);
    if (game.process_target) process_targets.push_back(*game.process_target);
  }
  outcomes.cpu = by_instance(runtime::maintain_game_cpu_schedule(context, state.cpu_schedule, cpu_requests));
  outcomes.hot_thread = by_instance(runtime::maintain_hot_thread_priority(context, state.hot_thread, hot_threads));
  outcomes.io = by_instance(
      runtime::maintain_game_io_priority(context, state.io_priority, collect_io_priority_targets(context, owned)));
  outcomes.process =
      by_instance(runtime::maintain_game_process_priority(context, state.process_priority, process_targets));
  return outcomes;
}

// What each kind could not release of the games that ended, in the order they ran.
std::optional<std::string> release_errors(const GovernorState& state) {
  // Pointers to the optionals avoid copying the texts; hence `*error` is the optional and
  // `**error` the text in it.
  const std::pair<const char*, const std::optional<std::string>*> kinds[] = {
      {"游戏内存优先级", &state.memory_priority.release_error}, {"GPU 优先级", &state.gpu_priority.release_error},
      {"CPU 调度", &state.cpu_schedule.release_error},          {"线程优先级", &state.hot_thread.release_error},
      {"I/O 优先级", &state.io_priority.release_error},         {"进程优先级", &state.process_priority.release_error}};
  std::string joined;
  for (const auto& [kind, error] : kinds) {
    if (!*error) continue;
    // The separator goes in front of all but the first text, so two failures read "I/O 优先级释放失败: a;
    // 进程优先级释放失败: b" and one has no trailing mark.
    if (!joined.empty()) joined += "; ";
    joined += std::string(kind) + "释放失败: " + **error;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Must run while `statuses` and `games` still line up. Within a game, the hot thread outcome has
// to be copied before the reanalysis test, which reads the phase it leaves.
void copy_outcomes(GovernorState& state, GovernorTickServices& services, Found& found, const KindOutcomes& outcomes) {
  for (std::size_t i = 0; i < found.statuses.size(); ++i) {
    auto& s = found.statuses[i];
    const TickGame& game = found.games[i];
    // No else branch is needed here or for the CPU: read_policies has already given both a phase
    // for the case without an outcome.
    if (const auto* o = outcome_of(outcomes.process, s)) {
      s.process_priority_phase = o->phase;
      s.process_priority_target = o->target;
      s.process_priority_current = o->current;
      s.process_priority_error = o->error;
    }
    if (const auto* o = outcome_of(outcomes.cpu, s)) {
      s.cpu_schedule_phase = o->phase;
      s.cpu_schedule_target = o->target;
      s.cpu_schedule_current = o->current;
      s.cpu_schedule_error = o->error;
      // Either the write succeeded or the process already had the target; in both cases the game
      // runs on the planned CPU sets.
      const bool holds = o->phase == runtime::phase::kApplied || o->phase == runtime::phase::kAlreadyTarget;
      if (holds && game.cpu_request) s.confirmed_plan_cpu_set_ids = game.cpu_request->cpu_set_ids;
      // An empty list means isolation is off, so its phase stays "disabled" whatever the schedule
      // did. With ids, a schedule phase that is neither holding, degraded nor externally owned
      // leaves the "waiting" from the plan.
      if (!s.core_isolation_preferred_cpu_set_ids.empty()) {
        if (holds) {
          s.core_isolation_phase = "applied";
          s.core_isolation_error.reset();
        } else if (o->phase == runtime::phase::kDegraded || o->phase == runtime::phase::kExternalOwner) {
          s.core_isolation_phase = "degraded";
          s.core_isolation_error = o->error;
        }
      }
    }
    // read_policies sets no phase for GPU, I/O and memory priority, so a missing outcome has to be
    // written as "disabled" in these branches.
    if (const auto* o = outcome_of(outcomes.gpu, s)) {
      s.gpu_priority_phase = o->phase;
      s.gpu_priority_target = o->target;
      s.gpu_priority_current = o->current;
      s.gpu_priority_error = o->error;
    } else {
      s.gpu_priority_phase = "disabled";
    }
    if (const auto* o = outcome_of(outcomes.hot_thread, s)) {
      s.thread_priority_phase = o->phase;
      s.thread_priority_target = o->target;
      s.thread_priority_current = o->current;
      s.thread_priority_error = o->error;
      s.thread_priority_tid = o->tid;
    }
    // The call stands last because it starts work: it is reached only for an automatic session
    // that is degraded. When it answers false, the degraded phase and its error stay visible.
    if (game.auto_session && s.thread_priority_phase == runtime::phase::kDegraded &&
        start_thread_reanalysis(state.thread_slots, *game.auto_session, services.workers)) {
      s.thread_priority_phase = "auto_analyzing";
      // These values belonged to the thread that was given up, so they must not stand beside the
      // new analysis.
      s.thread_priority_target.reset();
      s.thread_priority_current.reset();
      s.thread_priority_error = thread_text::kReanalysing;
      s.thread_priority_tid.reset();
    }
    if (const auto* o = outcome_of(outcomes.io, s)) {
      s.io_priority_phase = o->phase;
      s.io_priority_target = o->target;
      s.io_priority_current = o->current;
      s.io_priority_error = o->error;
    } else {
      s.io_priority_phase = "disabled";
    }
    if (const auto* o = outcome_of(outcomes.memory, s)) {
      s.game_memory_priority_phase = o->phase;
      s.game_memory_priority_target = o->target;
      s.game_memory_priority_current = o->current;
      s.game_memory_priority_error = o->error;
    } else {
      s.game_memory_priority_phase = "disabled";
      s.game_memory_priority_target.reset();
      s.game_memory_priority_current.reset();
      s.game_memory_priority_error.reset();
    }
  }
}

}  // namespace

// Creation times count units of 100 ns, so 10,000 make one millisecond: 15,000,000 units past the
// Unix epoch give 1500. An earlier time, and the 0 of an unread identity, give 0, as the unsigned
// subtraction would wrap to a huge number.
std::uint64_t started_unix_ms(std::uint64_t creation_time) {
  return creation_time < platform::kFiletimeUnixEpoch ? 0 : (creation_time - platform::kFiletimeUnixEpoch) / 10'000;
}

// The shadow observation comes first because its automatic candidates are an input of the
// isolation step in the same tick.
BackgroundStepResults run_background_steps(GamesContext& context, GovernorState& state,
                                           const BackgroundStepInputs& inputs) {
  const GovernorShadowStatus shadow = observe_background_processes(
      context, state.shadow, {.game_pids = inputs.game_pids, .game_ids = inputs.game_ids, .processes = inputs.processes});
  std::vector<ObservedProcess> observed;
  for (const ShadowProcessSample& c : shadow.auto_candidates) observed.push_back({c.process_name, c.creation_time, c.pid});
  // The set drops repeated instances and gives the isolation step an ordered lookup.
  const std::set<GameInstance> games(inputs.game_instances.begin(), inputs.game_instances.end());
  const background::BackgroundStatus isolation =
      background::apply_background_isolation(context, {.processes = inputs.processes, .games = games, .observed = observed});
  return {json::encode(shadow), json::encode(isolation)};
}

// Steps that ignore their inputs and answer with the values from before the first tick, so
// background processes are neither observed nor isolated.
BackgroundSteps idle_background_steps() {
  return [](const BackgroundStepInputs&) {
    // Built anew on each call, since the return below moves two members out.
    auto values = initial_governor_status_values();
    return BackgroundStepResults{std::move(values.governor_shadow), std::move(values.background)};
  };
}

resident::ResidentStatus governor_shadow_tick(GovernorState& state, GovernorTickServices& services) {
  GamesContext& context = services.context;
  platform::Platform& platform = context.platform;
  resident::ResidentStatus status;
  status.monitoring = true;

  // An empty list from a failed snapshot would read as "every game ended": sessions
  // closed, policies restored and applied again under new sessions two seconds later.
  auto listed = storage::list_processes_checked(platform.processes);
  // Returns before any state is changed. The error goes into a copy, so last_status stays free of
  // it and the next good tick starts without it. Before the first good tick there is nothing to
  // repeat, and a new status is used.
  if (!listed) {
    resident::ResidentStatus unchanged = state.last_status ? *state.last_status : resident::new_resident_status();
    unchanged.monitoring = true;
    unchanged.scan_error = kSnapshotFailed + listed.error().message;
    return unchanged;
  }
  const std::vector<storage::ProcessListEntry>& processes = *listed;
  auto library = load_game_library(context);
  if (!library) status.library_error = library.error().message;
  Found found = find_running_games(state, context, processes, library ? *library : std::vector<GameEntry>{});

  record_sessions(state, context, found, status.session_error);

  MemoryPriorityLevels memory_levels;
  read_policies(context, found, memory_levels);

  std::vector<AutoSessionKey> sessions;
  for (const TickGame& game : found.games)
    if (game.auto_session) sessions.push_back(*game.auto_session);
  // Slots are first reduced to the sessions of this tick, then analyses are started, then polled.
  // maintain_kinds reads the slots after that, so it works with what this poll found.
  prune_thread_analysis_slots(state.thread_slots, sessions);
  start_thread_analyses(state.thread_slots, sessions, services.workers);
  poll_thread_analyses(state.thread_slots);

  const KindOutcomes outcomes = maintain_kinds(state, services, found, memory_levels, sessions);
  copy_outcomes(state, services, found, outcomes);
  // Read after maintain_kinds, which hands each kind's state to the maintainer that runs in this
  // tick.
  status.release_error = release_errors(state);

  // From here on the statuses no longer line up with found.games, so nothing below may use the two
  // by index.
  sort_running_games(found.statuses);
  // Two library entries on one file each add its pid, so repeats are removed before the list goes
  // out.
  sort_unique(found.pids);
  std::vector<std::string> game_ids;
  for (const auto& s : found.statuses) game_ids.push_back(s.id);
  sort_unique(game_ids);

  const BackgroundStepInputs inputs{
      .processes = processes, .game_pids = found.pids, .game_ids = game_ids, .game_instances = found.instances};
  // Steps supplied by the caller replace both the observation and the isolation; there is no
  // mixing of the two.
  auto background = services.background_steps ? services.background_steps(inputs)
                                              : run_background_steps(context, state, inputs);
  status.governor_shadow = std::move(background.governor_shadow);
  status.background = std::move(background.background);
  status.last_scan_unix_ms = platform.clock.unix_ms_or_zero();
  status.process_lasso = process_lasso_status_value(detect_process_lasso(platform));
  // A blank value: the tick does not place the policy thread.
  // DesktopGovernor::maintain_policy_thread_affinity does, and returns its own JSON.
  status.worker_cpu = json::encode(WorkerCpuStatus{});
  // Moved out only now, as the background steps above still needed the pids.
  status.running_games = std::move(found.statuses);
  status.game_process_ids = std::move(found.pids);
  // Kept whole, with any library or session errors it carries, for a later tick whose snapshot
  // fails.
  state.last_status = status;
  return status;
}

}  // namespace kova::games::governor

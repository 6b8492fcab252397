#pragma once
// What background isolation keeps between governor ticks, and the process-wide values
// that order the tick against the rule commands and the exit restore.
//
// Lock order: the governor state lock, then `operation_lock`, then `state_lock`, then
// `runtime_write_lock`; the activity timeline's lock is taken only inside them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "games/governor/process_instance_key.h"

namespace kova::games::background {

using governor::ProcessInstanceKey;
using governor::ProcessInstanceKeyHash;
using InstanceKeys = std::unordered_set<ProcessInstanceKey, ProcessInstanceKeyHash>;

// One running instance of a library game as the tick sees it.
struct GameInstance {
  std::string game_id;
  std::string exe_name;  // lower-cased
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  auto operator<=>(const GameInstance&) const = default;
  bool operator==(const GameInstance&) const = default;
};

struct BackgroundRuntimeState {
  std::vector<std::uint32_t> plan;  // CPU Sets left to background processes; empty: none
  std::optional<std::string> plan_error;
  std::optional<std::string> history_error;
  // The reason is a write's: statuses then keep saying the save failed.
  bool history_error_from_write = false;
  std::optional<std::set<GameInstance>> last_game_instances;  // nullopt: not recorded yet
  std::unordered_set<std::string> selected;                   // without the protected names
  std::unordered_set<std::string> excluded;
  std::unordered_map<ProcessInstanceKey, bool, ProcessInstanceKeyHash> eligibility;
  InstanceKeys failed_candidates;
  std::unordered_map<ProcessInstanceKey, std::string, ProcessInstanceKeyHash>
      isolated;  // normalised names
  InstanceKeys auto_applied;
  std::uint64_t rules_generation_seen = 0;
  std::uint64_t cpu_plan_generation_seen = 0;
  std::uint64_t selected_count = 0;
  std::uint64_t excluded_count = 0;
  std::uint64_t revision = 0;
  bool auto_manage_enabled = false;
  bool migration_pending = false;
  std::uint64_t auto_write_events = 0;
  std::uint64_t last_auto_write_unix_ms = 0;
  std::uint64_t history_events = 0;
  std::uint64_t last_tuning_unix_ms = 0;
  std::uint64_t last_health_check = 0;  // Unix seconds
  bool health_checked = false;          // the first tick of a run always checks
  bool history_loaded = false;
  bool restore_pending = false;
};

struct BackgroundIsolationShared {
  // Serialises the isolation tick, the rule save, the history clear and the restore-all.
  std::mutex operation_lock;
  // Grows with every successful rule save; a tick that sees a new value reloads.
  std::atomic<std::uint64_t> rules_generation{0};
  // Raised by the exit restore before it restores; read under `operation_lock`.
  std::atomic<bool> app_exiting{false};
  // Guards `state`; taken only while `operation_lock` is held.
  std::mutex state_lock;
  BackgroundRuntimeState state;
};

// Held `operation_lock`: the isolation step and the commands take it first.
using BackgroundOperationGuard = std::unique_lock<std::mutex>;

}  // namespace kova::games::background

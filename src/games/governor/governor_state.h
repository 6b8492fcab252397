#pragma once
// What the runtime governor keeps from one tick to the next, owned by the
// "brumel-governor" loop and used only under its lock: the read-only session log,
// each runtime kind's maintainer state, the identities of the game processes seen
// in the last tick, the automatic thread analyses, the shadow observation and the last complete status.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "games/governor/shadow_observation.h"
#include "games/governor/thread_analysis_slots.h"
#include "games/gpu_priority/gpu_priority_state.h"
#include "games/resident/resident_status.h"
#include "games/runtime/cpu_schedule_kind.h"
#include "games/runtime/game_memory_priority_kind.h"
#include "games/runtime/hot_thread_kind.h"
#include "games/runtime/kind_state.h"
#include "games/runtime/session_log.h"

namespace kova::games::governor {

// (lower-cased executable name, pid).
struct CreationTimeKey {
  std::string exe_name;
  std::uint32_t pid = 0;
  bool operator==(const CreationTimeKey&) const = default;
};
struct CreationTimeKeyHash {
  std::size_t operator()(const CreationTimeKey& key) const {
    return std::hash<std::string>{}(key.exe_name) * 31 + key.pid;
  }
};
// What names one game process beside its pid: its creation time and the comparison
// key of its image path, which tells apart two installs with one executable name.
struct ProcessIdentity {
  std::uint64_t creation_time = 0;
  std::string path_key;
};
using CreationTimeCache = std::unordered_map<CreationTimeKey, ProcessIdentity, CreationTimeKeyHash>;

struct GovernorState {
  // Absent when the logs of earlier runs could not be read back; the error then
  // stands for every tick.
  std::optional<runtime::RuntimeSessionLog> session_log;
  std::optional<std::string> session_error;
  runtime::RuntimeKindState process_priority;
  runtime::CpuScheduleKindState cpu_schedule;
  runtime::RuntimeKindState io_priority;
  gpu_priority::GpuPriorityState gpu_priority;
  runtime::HotThreadKindState hot_thread;
  runtime::GameMemoryPriorityState memory_priority;
  CreationTimeCache creation_times;
  ThreadAnalysisSlots thread_slots;
  ShadowObservation shadow;
  // The status of the last tick that saw the processes; a tick whose snapshot failed
  // answers it again rather than a machine without games.
  std::optional<resident::ResidentStatus> last_status;
};

}  // namespace kova::games::governor

#pragma once
// The governor's shadow observation: while library games run, every tick measures the
// CPU time and I/O that each eligible process of the user's desktop session used since
// the last tick, without changing anything. Streaks over those figures mark processes
// as suggested for tuning or as automatic candidates for background isolation; the
// last 300 samples stay for the diagnostic export. A game set the shadow cache already
// knows skips the 15-sample warm-up.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/record.h"

namespace kova::games {
struct GamesContext;
}
namespace kova::storage {
struct ProcessListEntry;
}

namespace kova::games::governor {

inline constexpr std::uint32_t kShadowWarmupSamples = 15;
inline constexpr std::size_t kShadowHistoryRows = 300;
inline constexpr std::uint32_t kAutoHotFramesRequired = 5;

// One active process of one tick.
struct ShadowProcessSample {
  std::string process_name;  // as the process snapshot reports it
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint32_t cpu_milli_cores = 0;
  std::uint64_t io_kib_per_second = 0;

  bool operator==(const ShadowProcessSample&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ShadowProcessSample;
    return record<S>("ShadowProcessSample", field("process_name", &S::process_name),
                     field("pid", &S::pid), field("creation_time", &S::creation_time),
                     field("cpu_milli_cores", &S::cpu_milli_cores),
                     field("io_kib_per_second", &S::io_kib_per_second));
  }
};

struct ShadowLeader {
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint32_t cpu_milli_cores = 0;
  std::uint64_t io_kib_per_second = 0;

  bool operator==(const ShadowLeader&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using L = ShadowLeader;
    return record<L>("ShadowLeader", field("process_name", &L::process_name), field("pid", &L::pid),
                     field("cpu_milli_cores", &L::cpu_milli_cores),
                     field("io_kib_per_second", &L::io_kib_per_second));
  }
};

// One history row; the export writes these keys in this order.
struct ShadowSample {
  std::uint32_t schema_version = 2;
  std::uint64_t session_started_unix_ms = 0;
  std::uint64_t sampled_at_unix_ms = 0;
  std::uint32_t sample_index = 0;
  std::uint64_t candidate_instances = 0;
  std::uint64_t protected_instances = 0;
  std::uint64_t unreadable_instances = 0;
  std::uint64_t suggested_tuning_instances = 0;
  std::vector<ShadowProcessSample> active_processes;  // in display order

  static auto json_record() {
    using namespace kova::json;
    using S = ShadowSample;
    return record<S>("ShadowSample", field("schema_version", &S::schema_version),
                     field("session_started_unix_ms", &S::session_started_unix_ms),
                     field("sampled_at_unix_ms", &S::sampled_at_unix_ms),
                     field("sample_index", &S::sample_index),
                     field("candidate_instances", &S::candidate_instances),
                     field("protected_instances", &S::protected_instances),
                     field("unreadable_instances", &S::unreadable_instances),
                     field("suggested_tuning_instances", &S::suggested_tuning_instances),
                     field("active_processes", &S::active_processes));
  }
};

struct ProcessCounterSample {
  std::uint64_t creation_time = 0;
  std::uint64_t cpu_time = 0;  // kernel + user, 100-ns units
  std::uint64_t io_bytes = 0;  // read + write + other
  std::uint64_t sampled_at_unix_ms = 0;
};

struct ShadowCandidate {
  std::uint32_t pid = 0;
  std::string process_name;  // empty until the process is first active
  std::uint64_t creation_time = 0;
  std::uint64_t io_kib_per_second = 0;
  std::uint32_t cpu_milli_cores = 0;
  bool suggested = false;
  bool automatic = false;
  std::uint8_t active_streak = 0;
  std::uint8_t idle_streak = 0;
  std::uint8_t hot_streak = 0;
  std::uint8_t cool_streak = 0;
};

// The shadow members of the governor state; the export writes the export fields.
struct ShadowObservation {
  std::vector<std::uint32_t> running_pids;  // at the last change of the game set
  std::vector<std::string> running_game_ids;
  std::deque<ShadowSample> history;  // oldest first
  std::optional<std::string> capture_file;
  std::optional<std::string> persist_error;
  std::unordered_map<std::uint32_t, ProcessCounterSample> counter_samples;
  std::unordered_map<std::uint32_t, ShadowCandidate> candidates;
  std::uint64_t session_started_unix_ms = 0;
  std::uint64_t last_flush_unix_ms = 0;
  std::uint32_t samples_collected = 0;
  std::uint32_t frames_persisted = 0;
  bool cache_recorded = false;
};

struct GovernorShadowStatus {
  std::string phase = "idle";  // "idle", "warming", "observing"
  bool game_active = false;
  std::uint32_t samples_collected = 0;
  std::uint32_t candidate_instances = 0;
  std::uint32_t active_candidates = 0;
  std::uint32_t suggested_tuning_instances = 0;
  std::uint32_t auto_hot_frames_required = kAutoHotFramesRequired;
  std::uint32_t auto_max_hot_frames = 0;
  std::uint32_t protected_instances = 0;
  std::uint32_t unreadable_instances = 0;
  std::uint32_t frames_buffered = 0;
  std::uint32_t frames_persisted = 0;
  std::uint64_t last_flush_unix_ms = 0;
  std::optional<std::string> capture_file;
  std::optional<std::string> persist_error;
  std::vector<ShadowLeader> leaders;
  std::vector<ShadowProcessSample> auto_candidates;

  static auto json_record() {
    using namespace kova::json;
    using S = GovernorShadowStatus;
    return record<S>("GovernorShadowStatus", field("phase", &S::phase),
                     field("game_active", &S::game_active),
                     field("samples_collected", &S::samples_collected),
                     field("candidate_instances", &S::candidate_instances),
                     field("active_candidates", &S::active_candidates),
                     field("suggested_tuning_instances", &S::suggested_tuning_instances),
                     field("auto_hot_frames_required", &S::auto_hot_frames_required),
                     field("auto_max_hot_frames", &S::auto_max_hot_frames),
                     field("protected_instances", &S::protected_instances),
                     field("unreadable_instances", &S::unreadable_instances),
                     field("frames_buffered", &S::frames_buffered),
                     field("frames_persisted", &S::frames_persisted),
                     field("last_flush_unix_ms", &S::last_flush_unix_ms),
                     optional_field("capture_file", &S::capture_file),
                     optional_field("persist_error", &S::persist_error),
                     field("leaders", &S::leaders), field("auto_candidates", &S::auto_candidates));
  }
};

// What the tick hands in once its session statuses are final.
struct ShadowTickInputs {
  const std::vector<std::uint32_t>& game_pids;  // sorted, no repeats
  const std::vector<std::string>& game_ids;     // sorted, no repeats
  const std::vector<storage::ProcessListEntry>& processes;
};

// The status from the state alone: the instance counts 0, no leaders or candidates.
GovernorShadowStatus build_governor_shadow_status(const ShadowObservation& state, bool game_active);

// One tick of the observation; its `auto_candidates` go to background isolation.
GovernorShadowStatus observe_background_processes(GamesContext& context, ShadowObservation& state,
                                                  const ShadowTickInputs& inputs);

}  // namespace kova::games::governor

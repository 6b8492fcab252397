#pragma once
// The stored result of the last thread hotspot analysis of one game: its candidate
// rows and the one primary thread, if any, valid for 5 minutes. A confirmed thread
// selection is accepted only for the primary of the analysis it names, and answers
// with that thread's identity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "json/record.h"

namespace kova::games::probes {

inline constexpr std::string_view kThreadAnalysisFolder = "runtime-thread-analysis";
inline constexpr std::uint64_t kThreadAnalysisLifetimeSeconds = 300;

struct ThreadCandidate {
  std::uint32_t tid = 0;
  std::uint64_t thread_creation_time = 0;
  double average_core_percent = 0;
  double peak_core_percent = 0;
  double total_cpu_ms = 0;
  std::uint8_t active_samples = 0;
  std::uint8_t observed_samples = 0;
  double stability_percent = 0;
  std::string current_priority;
  std::optional<std::int32_t> current_priority_value;
  bool stable_hotspot = false;
  std::string classification = "observed";
  bool eligible_for_validation = false;
  std::string reason;

  static auto json_record() {
    using C = ThreadCandidate;
    using json::field;
    return json::record<C>(
        "ThreadCandidate", field("tid", &C::tid), field("thread_creation_time", &C::thread_creation_time),
        field("average_core_percent", &C::average_core_percent), field("peak_core_percent", &C::peak_core_percent),
        field("total_cpu_ms", &C::total_cpu_ms), field("active_samples", &C::active_samples),
        field("observed_samples", &C::observed_samples), field("stability_percent", &C::stability_percent),
        field("current_priority", &C::current_priority),
        json::optional_field("current_priority_value", &C::current_priority_value),
        field("stable_hotspot", &C::stable_hotspot), field("classification", &C::classification),
        field("eligible_for_validation", &C::eligible_for_validation), field("reason", &C::reason));
  }
};

struct ThreadAnalysisRecord {
  std::uint32_t schema = 1;
  std::string analysis_id;
  std::string game_id;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::uint32_t> primary_tid;
  std::vector<ThreadCandidate> candidates;

  static auto json_record() {
    using R = ThreadAnalysisRecord;
    using json::field;
    return json::record<R>("ThreadAnalysisRecord", field("schema", &R::schema), field("analysis_id", &R::analysis_id),
                           field("game_id", &R::game_id), field("pid", &R::pid),
                           field("creation_time", &R::creation_time), field("created_at", &R::created_at),
                           field("expires_at", &R::expires_at), json::optional_field("primary_tid", &R::primary_tid),
                           field("candidates", &R::candidates));
  }
};

// What a confirmed selection stores of its thread.
struct ConfirmedThreadIdentity {
  std::uint64_t process_creation_time = 0;
  std::uint64_t thread_creation_time = 0;
  std::uint32_t pid = 0;
};

// The data folder's "runtime-thread-analysis"; nothing is created.
Result<std::string> thread_analysis_dir(platform::Environment& environment);
// One file per game, "<game id>.json"; an id that may not name a file is refused.
Result<std::string> thread_analysis_path(platform::Environment& environment, std::string_view game_id);

// Replaces the game's record in one flushed replace.
Result<void> write_thread_analysis_record(GamesContext& context, const ThreadAnalysisRecord& record);
// Refuses a record past its "expires_at" second (and deletes it), then resolves the
// thread as load_thread_analysis does.
Result<ConfirmedThreadIdentity> validate_thread_confirmation(platform::Platform& platform, std::string_view game_id,
                                                             std::string_view analysis_id, std::uint32_t tid);
// The primary thread of the stored analysis `analysis_id`, whatever its age.
Result<ConfirmedThreadIdentity> load_thread_analysis(platform::Platform& platform, std::string_view game_id,
                                                     std::string_view analysis_id, std::uint32_t tid);

}  // namespace kova::games::probes

#pragma once
// Watches the threads of one running library game once a second for a few seconds,
// finds the threads that carry steady processor load and names at most one primary
// thread, the only one a later raise may take. Reads only: every thread is opened for
// limited query, and every successful run replaces the game's analysis record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/probes/thread_analysis_record.h"
#include "json/record.h"

namespace kova::games::probes {

// One thread in one snapshot; the processor time is kernel plus user, 100-ns units.
struct ThreadTimesSample {
  std::optional<std::int32_t> priority;
  std::uint64_t cpu_time = 0;
  std::uint64_t creation_time = 0;
};

struct ThreadSampleSet {
  std::map<std::uint32_t, ThreadTimesSample> threads;
  std::uint32_t inaccessible = 0;
};

// The measured intervals of one thread instance over the analysis.
struct ThreadAccumulator {
  std::optional<std::int32_t> priority;
  std::uint64_t total = 0;
  std::uint64_t peak = 0;
  std::uint64_t thread_creation_time = 0;
  std::uint8_t active_samples = 0;
  std::uint8_t observed_samples = 0;
};

// Keyed by tid and thread creation time: a reused tid is a new thread and starts
// afresh instead of inheriting the old one's time.
using ThreadAccumulators = std::map<std::pair<std::uint32_t, std::uint64_t>, ThreadAccumulator>;

struct ThreadAnalysisReport {
  std::string capability = "game_thread_hotspot_analysis";
  bool supported = true;
  std::string analysis_id;
  std::uint64_t expires_at = 0;
  std::string game_id;
  std::string game_name;
  std::string process_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::uint8_t analysis_seconds = 0;
  std::uint64_t sample_interval_ms = 1000;
  std::string requested_rights = "THREAD_QUERY_LIMITED_INFORMATION";
  std::uint32_t writes_performed = 0;
  std::uint64_t observed_threads = 0;
  std::uint8_t stable_parallelism_estimate = 0;
  std::uint32_t inaccessible_reads = 0;
  std::vector<ThreadCandidate> candidates;
  std::string selection_rule = "唯一主候选需满足稳定率、平均占用及与次候选至少 20% 或 5 个百分点差距";
  std::string warning = "候选仅表示稳定 CPU 活动，不等同于渲染线程、输入线程或性能收益证明";

  static auto json_record() {
    using R = ThreadAnalysisReport;
    using json::field;
    return json::record<R>(
        "ThreadAnalysisReport", field("capability", &R::capability), field("supported", &R::supported),
        field("analysis_id", &R::analysis_id), field("expires_at", &R::expires_at), field("game_id", &R::game_id),
        field("game_name", &R::game_name), field("process_name", &R::process_name), field("pid", &R::pid),
        field("creation_time", &R::creation_time), field("analysis_seconds", &R::analysis_seconds),
        field("sample_interval_ms", &R::sample_interval_ms), field("requested_rights", &R::requested_rights),
        field("writes_performed", &R::writes_performed), field("observed_threads", &R::observed_threads),
        field("stable_parallelism_estimate", &R::stable_parallelism_estimate),
        field("inaccessible_reads", &R::inaccessible_reads), field("candidates", &R::candidates),
        field("selection_rule", &R::selection_rule), field("warning", &R::warning));
  }
};

inline constexpr const char* kThreadAnalysisStoppedByQuit = "应用正在退出，线程分析已停止";

// `automatic`: the governor's analysis (thread mode "auto", clear-lead rule applied);
// otherwise the user's (thread mode "confirm"). Blocks for `analysis_seconds` seconds.
Result<ThreadAnalysisReport> analyze_game_threads(GamesContext& context, std::string_view game_id,
                                                  std::uint8_t analysis_seconds, bool automatic);

// One snapshot of the threads of process `pid`.
Result<ThreadSampleSet> sample_game_thread_times(platform::Platform& platform, std::uint32_t pid);
// Adds the intervals between two snapshots of one process.
void accumulate_thread_intervals(const ThreadSampleSet& previous, const ThreadSampleSet& next,
                                 ThreadAccumulators& accumulators);
// The row of one thread instance with processor time; "observed" until ranked.
ThreadCandidate build_thread_candidate(const ThreadAccumulator& accumulator, std::uint32_t tid,
                                       std::uint8_t analysis_seconds);
// "Unavailable" when the priority query failed, else the priority's name.
std::string candidate_priority_name(std::optional<std::int32_t> priority);
// Rows, ranking (stable hotspots first, then by processor time), at most 8, labels.
std::vector<ThreadCandidate> classify_thread_candidates(const ThreadAccumulators& accumulators,
                                                        std::uint8_t analysis_seconds);
// Whether the primary leads the next stable hotspot by 20 % of its time or 5 points.
bool primary_has_clear_lead(const std::vector<ThreadCandidate>& rows);

}  // namespace kova::games::probes

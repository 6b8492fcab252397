/*
 * Measures processor time per thread by differencing snapshots taken about a second apart, then
 * ranks and labels the busiest threads. analyze_game_threads drives it: sampling feeds
 * accumulate_thread_intervals, whose totals classify_thread_candidates turns into rows. The
 * eligible_for_validation flag carries the choice of primary from the labelling through the
 * clear-lead check into the stored record. The game process is looked up before and after
 * sampling, and the result is dropped if the instance changed.
 */
#include "games/probes/thread_hotspot_analysis.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "games/policy/policy_store.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "platform/priorities.h"
#include "storage/uuid.h"

namespace kova::games::probes {

namespace {

constexpr std::size_t kMaxRows = 8;
constexpr std::int32_t kPriorityErrorReturn = 0x7FFFFFFF;
constexpr double kTicksPerSecond = 10'000'000.0;

constexpr std::string_view kObservedReason = "活动持续性或平均占用未达到候选规则";
constexpr std::string_view kSecondaryReason = "持续活跃但不进入默认写入白名单，仅供观察";

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above b, because a + b itself could already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}
void count_up(std::uint8_t& counter) {
  if (counter < std::numeric_limits<std::uint8_t>::max()) ++counter;
}

// The tids owned by `pid`, in snapshot order.
Result<std::vector<std::uint32_t>> game_thread_ids(platform::Processes& processes, std::uint32_t pid) {
  auto snapshot = processes.create_thread_snapshot();
  if (!snapshot) {
    // Error code 0 carries no system reason to print, so it gets its own message.
    if (snapshot.error().code == 0) return fail("创建线程快照返回无效句柄");
    return fail("创建线程快照失败: " + system_error_text(snapshot.error()));
  }
  std::vector<std::uint32_t> tids;
  // The walk ends at the first entry that is not returned, and the tids gathered up to then are
  // the result. An empty list is not an error here.
  for (auto entry = processes.first_thread(*snapshot); entry; entry = processes.next_thread(*snapshot)) {
    if (entry->owner_process_id == pid) tids.push_back(entry->thread_id);
  }
  (void)processes.close_handle(*snapshot);
  return tids;
}

std::optional<ThreadTimesSample> sample_thread(platform::Platform& p, std::uint32_t tid) {
  auto handle = p.processes.open_thread(tid, platform::kThreadQueryLimitedInformation);
  if (!handle) return std::nullopt;
  auto times = p.processes.thread_times(*handle);
  std::optional<ThreadTimesSample> sample;
  if (times) {
    sample = ThreadTimesSample{std::nullopt, add_saturating(times->kernel, times->user), times->creation};
    // A failed priority query leaves the sample usable: its times still count and the priority
    // stays empty.
    if (auto priority = p.priorities.thread_priority(*handle); priority && *priority != kPriorityErrorReturn) {
      sample->priority = *priority;
    }
  }
  (void)p.processes.close_handle(*handle);
  return sample;
}

bool ranks_before(const ThreadCandidate& a, const ThreadCandidate& b) {
  // Stability outranks load: a stable row with 100 ms comes before an unstable one with 900 ms.
  if (a.stable_hotspot != b.stable_hotspot) return a.stable_hotspot;
  return a.total_cpu_ms > b.total_cpu_ms;
}

void label_rows(std::vector<ThreadCandidate>& rows) {
  bool primary_chosen = false;
  for (auto& row : rows) {
    const auto priority = row.current_priority_value;
    // The two priority tests come before the stability test, so even an unstable row is marked
    // when it already runs at or above the target.
    if (priority && *priority == platform::priority::kThreadAboveNormal) {
      row.classification = "already_target";
      row.reason = "当前已经是 AboveNormal，无需重复提升";
    } else if (priority && *priority > platform::priority::kThreadAboveNormal) {
      row.classification = "higher_than_target";
      row.reason = "当前优先级高于 AboveNormal，禁止覆盖或降级";
    } else if (!row.stable_hotspot) {
      continue;
    } else if (!primary_chosen && row.stability_percent >= 80 && priority && row.average_core_percent >= 5) {
      row.classification = "primary";
      row.eligible_for_validation = true;
      row.reason = "本轮稳定候选中 CPU 时间最高；仅允许用户确认后短时验证";
      primary_chosen = true;
    } else {
      // A stable hotspot that fails the primary rule leaves the place open for a later one.
      row.classification = "secondary";
      row.reason = std::string(kSecondaryReason);
    }
  }
}

}  // namespace

Result<ThreadSampleSet> sample_game_thread_times(platform::Platform& platform, std::uint32_t pid) {
  auto tids = game_thread_ids(platform.processes, pid);
  if (!tids) return std::unexpected(tids.error());
  ThreadSampleSet set;
  for (const std::uint32_t tid : *tids) {
    if (auto sample = sample_thread(platform, tid)) {
      set.threads[tid] = *sample;
    } else {
      // A thread that ended between the listing and the opening counts here too.
      set.inaccessible = add_saturating(set.inaccessible, 1u);
    }
  }
  return set;
}

void accumulate_thread_intervals(const ThreadSampleSet& previous, const ThreadSampleSet& next,
                                 ThreadAccumulators& accumulators) {
  for (const auto& [tid, sample] : next.threads) {
    const auto before = previous.threads.find(tid);
    // A thread first seen in this snapshot, or one that reuses an old tid, has no baseline yet.
    // Its first interval is measured at the next snapshot.
    if (before == previous.threads.end() || before->second.creation_time != sample.creation_time) continue;
    // The clamp to 0 keeps a processor time that did not grow from wrapping the unsigned
    // subtraction.
    const std::uint64_t delta = sample.cpu_time > before->second.cpu_time ? sample.cpu_time - before->second.cpu_time : 0;
    // The entry is created even for an idle interval, so idle threads are part of the observed
    // count.
    ThreadAccumulator& acc = accumulators[{tid, sample.creation_time}];
    acc.total = add_saturating(acc.total, delta);
    acc.peak = std::max(acc.peak, delta);
    count_up(acc.observed_samples);
    acc.thread_creation_time = sample.creation_time;
    if (delta > 0) count_up(acc.active_samples);
    // A failed query does not erase the last priority that was read.
    if (sample.priority) acc.priority = sample.priority;
  }
}

std::string candidate_priority_name(std::optional<std::int32_t> priority) {
  return priority ? thread_priority_name(*priority) : "Unavailable";
}

ThreadCandidate build_thread_candidate(const ThreadAccumulator& acc, std::uint32_t tid, std::uint8_t analysis_seconds) {
  ThreadCandidate row;
  const double window = static_cast<double>(analysis_seconds) * kTicksPerSecond;
  row.tid = tid;
  row.thread_creation_time = acc.thread_creation_time;
  // The divisor is the whole analysis, not the intervals observed. With 5 s and 2,500,000 ticks
  // the window is 50,000,000 ticks, giving 5 % of one core and 250 ms in total.
  row.average_core_percent = static_cast<double>(acc.total) / window * 100.0;
  // Treats each interval as exactly one second: a largest delta of 3,000,000 ticks gives 30 %.
  row.peak_core_percent = static_cast<double>(acc.peak) / kTicksPerSecond * 100.0;
  row.total_cpu_ms = static_cast<double>(acc.total) / 10'000.0;
  row.active_samples = acc.active_samples;
  row.observed_samples = acc.observed_samples;
  row.stability_percent = acc.observed_samples == 0 ? 0.0
                                                    : static_cast<double>(acc.active_samples) /
                                                          static_cast<double>(acc.observed_samples) * 100.0;
  row.current_priority = candidate_priority_name(acc.priority);
  row.current_priority_value = acc.priority;
  // One missed interval is tolerated: a 5 s analysis needs at least 4. The addition is done in
  // int, so a counter at 255 does not wrap.
  row.stable_hotspot = acc.observed_samples + 1 >= analysis_seconds && row.average_core_percent >= 0.5 &&
                       row.stability_percent >= 50;
  row.reason = std::string(kObservedReason);
  return row;
}

std::vector<ThreadCandidate> classify_thread_candidates(const ThreadAccumulators& accumulators,
                                                        std::uint8_t analysis_seconds) {
  std::vector<ThreadCandidate> rows;
  for (const auto& [key, acc] : accumulators) {
    if (acc.total != 0) rows.push_back(build_thread_candidate(acc, key.first, analysis_seconds));
  }
  // Equal rows keep the map's order, by tid and then creation time, so the ranking is repeatable.
  std::stable_sort(rows.begin(), rows.end(), ranks_before);
  // The cut follows the ranking, so unstable rows go first, and it precedes the labelling, so the
  // primary is always among the rows kept.
  if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  label_rows(rows);
  return rows;
}

bool primary_has_clear_lead(const std::vector<ThreadCandidate>& rows) {
  const auto primary = std::ranges::find_if(rows, &ThreadCandidate::eligible_for_validation);
  if (primary == rows.end()) return false;
  // The rows must still be in ranked order: the first other stable row is then the heaviest rival.
  // It may be a row already at the target priority, and it may rank above the primary.
  const auto runner_up = std::ranges::find_if(
      rows, [&](const ThreadCandidate& row) { return row.tid != primary->tid && row.stable_hotspot; });
  if (runner_up == rows.end()) return true;
  // Either lead is enough. Over 10 s, 4000 ms against 3400 ms misses the first test (4080 needed),
  // but 40 % against 34 % passes the second (39 needed).
  return primary->total_cpu_ms >= 1.2 * runner_up->total_cpu_ms ||
         primary->average_core_percent >= runner_up->average_core_percent + 5.0;
}

Result<ThreadAnalysisReport> analyze_game_threads(GamesContext& context, std::string_view game_id,
                                                  std::uint8_t analysis_seconds, bool automatic) {
  if (analysis_seconds < 5 || analysis_seconds > 15) return fail("线程分析时长必须为 5-15 秒");
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  // Each caller needs its own thread mode, so an automatic run cannot act on a game set to manual
  // confirmation, nor the reverse.
  if (automatic && policy->thread_mode != "auto") return fail("当前游戏未启用智能线程自动管理");
  if (!automatic && policy->thread_mode != "confirm") {
    return fail("请先把线程优先级设为“每次手动确认”并保存策略");
  }
  platform::Platform& p = context.platform;
  auto target = find_running_game_process(context, game_id);
  if (!target) return std::unexpected(target.error());
  auto previous = sample_game_thread_times(p, target->pid);
  if (!previous) return std::unexpected(previous.error());
  if (previous->threads.empty()) return fail("没有读取到目标游戏的可查询线程");

  std::uint32_t inaccessible = previous->inaccessible;
  ThreadAccumulators accumulators;
  // The snapshot taken above is the first baseline, so n passes give n intervals from n + 1
  // snapshots.
  for (std::uint8_t second = 0; second < analysis_seconds; ++second) {
    // Looked at once a second: the samples keep their one-second spacing.
    if (context.state.holds_end.token().stop_requested()) return fail(kThreadAnalysisStoppedByQuit);
    p.clock.sleep_for(std::chrono::seconds(1));
    auto next = sample_game_thread_times(p, target->pid);
    if (!next) return std::unexpected(next.error());
    inaccessible = add_saturating(inaccessible, next->inaccessible);
    accumulate_thread_intervals(*previous, *next, accumulators);
    // Each snapshot becomes the next baseline, so the intervals adjoin without overlap.
    previous = std::move(next);
  }

  auto after = find_running_game_process(context, game_id);
  if (!after) return std::unexpected(after.error());
  // The pid alone could have passed to a new process; the creation time tells the two apart.
  if (after->pid != target->pid || after->creation_time != target->creation_time) {
    return fail("线程分析期间游戏实例已经退出或被新 PID 替换，结果已丢弃");
  }

  ThreadAnalysisReport report;
  report.candidates = classify_thread_candidates(accumulators, analysis_seconds);
  // Counts within the kept rows, so it is at most 8.
  report.stable_parallelism_estimate = static_cast<std::uint8_t>(
      std::ranges::count_if(report.candidates, &ThreadCandidate::stable_hotspot));
  if (automatic) {
    // Must run before the flag is changed below, since the check finds the primary by that flag.
    const bool clear_lead = primary_has_clear_lead(report.candidates);
    const auto primary = std::ranges::find_if(report.candidates, &ThreadCandidate::eligible_for_validation);
    if (primary != report.candidates.end()) {
      if (clear_lead) {
        primary->reason = "本轮唯一高置信稳定热点线程，允许本会话自动提升";
      } else {
        primary->classification = "ambiguous";
        // Clearing the flag also leaves primary_tid empty in the record below, so no thread of
        // this analysis can be confirmed.
        primary->eligible_for_validation = false;
        primary->reason = "主候选与次候选差距不足，本次会话安全跳过自动提升";
      }
    }
  }

  ThreadAnalysisRecord record;
  record.analysis_id = storage::new_uuid_v4(p.random);
  record.game_id = std::string(game_id);
  record.pid = target->pid;
  record.creation_time = target->creation_time;
  record.created_at = unix_seconds(p.clock);
  // Created at second 1000, the record expires at 1300.
  record.expires_at = add_saturating(record.created_at, kThreadAnalysisLifetimeSeconds);
  const auto primary = std::ranges::find_if(report.candidates, &ThreadCandidate::eligible_for_validation);
  if (primary != report.candidates.end()) record.primary_tid = primary->tid;
  record.candidates = report.candidates;
  // A failed write fails the whole analysis, so a caller never gets an analysis_id without a
  // stored record.
  if (auto written = write_thread_analysis_record(context, record); !written) return std::unexpected(written.error());

  report.analysis_id = record.analysis_id;
  report.expires_at = record.expires_at;
  report.game_id = target->game_id;
  report.game_name = target->game_name;
  report.process_name = target->process_name;
  report.pid = target->pid;
  report.creation_time = target->creation_time;
  report.analysis_seconds = analysis_seconds;
  // Counts thread instances with at least one measured interval, including those that got no row.
  report.observed_threads = accumulators.size();
  // Counts failed reads, not threads: one thread refused in all 6 snapshots of a 5 s run adds 6.
  report.inaccessible_reads = inaccessible;
  return report;
}

}  // namespace kova::games::probes

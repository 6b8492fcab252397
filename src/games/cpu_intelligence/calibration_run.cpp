/*
 * A calibration takes the process's one slot, refuses to go on while a library game runs, then
 * measures the CPU Sets strictly one after another so that the workers do not disturb each other.
 * Failed measurements are gathered as warnings while the run goes on; at least two good ones are
 * needed for scoring. The scores, the candidates and the risk read from earlier rounds give the
 * recommendation. Nothing is written before that point: first the history round, then the profile.
 * The status call reads the same stores and the slot without claiming it.
 */
#include "games/cpu_intelligence/calibration_run.h"

#include <map>
#include <memory>

#include "games/cpu_intelligence/calibration_worker.h"
#include "games/cpu_intelligence/cpu_candidates.h"
#include "games/cpu_intelligence/cpu_documents.h"
#include "games/cpu_intelligence/cpu_fingerprints.h"
#include "games/cpu_intelligence/cpu_scoring.h"
#include "games/library/game_library.h"
#include "storage/json_document.h"
#include "storage/process_identity.h"

namespace kova::games {
namespace {

// This is both how many matching rounds are looked at and how many must exist before any risk is
// reported.
constexpr std::size_t kRiskRounds = 3;
constexpr std::size_t kRiskSevereRounds = 2;

// Whether any library game has a running process; the library's message otherwise.
Result<bool> library_game_running(GamesContext& context) {
  auto games = load_game_library(context);
  if (!games) return std::unexpected(games.error());
  for (const auto& game : *games) {
    // The first running game ends the scan. A process list that cannot be read is an error, not
    // "no game", so a calibration does not start on an unknown answer.
    auto running = storage::is_process_running(context.platform.processes, game.process_name + ".exe");
    if (!running) return fail(std::string(storage::kProcessListFailed) + running.error().message);
    if (*running) return true;
  }
  return false;
}

// Tells three endings apart: no result (the body threw), a result holding an error (the
// measurement failed) and a result holding a measurement.
struct WorkerOutcome {
  std::optional<Result<CpuSetMeasurement>> result;  // empty: the worker ended abnormally
};

// One worker thread for one CPU Set, started and waited for; a thread that cannot be
// started fails the whole run as its blocking task.
Result<WorkerOutcome> measure_on_own_thread(GamesContext& context, std::uint32_t id, const std::stop_token& stop) {
  auto outcome = std::make_shared<WorkerOutcome>();
  // `platform` and `stop` are captured by reference, which holds because this function joins the
  // thread before it returns. The outcome is shared with the lambda, so its storage does not
  // depend on this frame.
  auto thread = context.platform.threads.spawn("brumel-cpu-calibration", 0, [&platform = context.platform, id, outcome,
                                                                             &stop] {
    try {
      outcome->result = calibration_worker_body(platform, id, stop, kCalibrationStoppedByQuit);
    } catch (...) {
      // An exception that left a thread function could end the process. Here it becomes an empty
      // result, which the caller records as a failure of this CPU Set alone.
      outcome->result.reset();
    }
  });
  if (!thread) {
    return fail(std::string(kCpuIntelligenceTaskFailed) + "无法启动 CPU Set " + std::to_string(id) +
                " 的校准线程: " + thread.error().message);
  }
  (*thread)->join();
  // Reading the outcome needs the join above: until the thread has ended, it may still be writing
  // the result.
  return std::move(*outcome);
}

CpuCalibrationProgress progress(std::string phase, std::uint64_t completed, std::uint64_t total,
                                std::optional<std::uint32_t> id, std::string message) {
  return {std::move(phase), completed, total, id, std::move(message)};
}

}  // namespace

std::set<std::uint32_t> cpu_history_risk_set(const CpuHistoryStore& store, const std::string& topology_fingerprint,
                                             const std::string& environment_fingerprint, std::uint64_t now) {
  std::vector<const CpuHistoryRound*> taken;
  // New rounds are appended at the back, so walking backwards meets the newest first. Rounds of
  // another topology or environment, or too old, are skipped without using up one of the three
  // places.
  for (auto round = store.rounds.rbegin(); round != store.rounds.rend() && taken.size() < kRiskRounds; ++round) {
    if (round->topology_fingerprint == topology_fingerprint &&
        round->environment_fingerprint == environment_fingerprint &&
        cpu_round_age(now, round->calibrated_at) <= kCpuHistoryFreshSeconds) {
      taken.push_back(&*round);
    }
  }
  std::set<std::uint32_t> risk;
  if (taken.size() < kRiskRounds) return risk;
  // With three rounds whose severe ids are {4, 5}, {4} and {5, 6}, the counts are 4:2, 5:2 and
  // 6:1, so the risk set is {4, 5}.
  std::map<std::uint32_t, std::size_t> severe_rounds;
  for (const auto* round : taken) {
    for (const auto& core : round->cores) {
      if (core.severe) ++severe_rounds[core.cpu_set_id];
    }
  }
  for (const auto& [id, count] : severe_rounds) {
    if (count >= kRiskSevereRounds) risk.insert(id);
  }
  return risk;
}

Result<CpuHistoryStore> record_cpu_history_round(GamesContext& context, const std::string& topology_fingerprint,
                                                 std::uint64_t calibrated_at, const std::vector<CpuQuality>& cores) {
  // The store is read, extended and written back whole, so a failed read must end here; going on
  // with an empty store would replace the earlier rounds.
  auto stored = load_cpu_history(context);
  if (!stored) return std::unexpected(stored.error());
  CpuHistoryStore store = std::move(*stored);
  CpuHistoryRound round{calibrated_at, topology_fingerprint, cpu_environment_fingerprint(context.platform), {}};
  for (const auto& q : cores) {
    // The severity verdict is stored with the round. The risk set later reads this flag and does
    // not judge the numbers again.
    round.cores.push_back({q.cpu_set_id, is_severe(q), q.quality_score, q.throughput_variation_pct,
                           q.repeat_variation_pct, q.anomaly_count});
  }
  // The oldest rounds sit at the front and are dropped from there. The loop also shortens a stored
  // history that was already longer than the limit.
  store.rounds.push_back(std::move(round));
  while (store.rounds.size() > kCpuHistoryRoundsKept) store.rounds.erase(store.rounds.begin());
  auto path = cpu_history_path(context);
  if (!path) return std::unexpected(path.error());
  if (auto written = storage::write_json_atomic(context.writer, *path, store); !written) {
    return std::unexpected(written.error());
  }
  return store;
}

// A topology or process list that cannot be read fails the whole status, while an unreadable
// history or profile leaves its part empty.
Result<CpuIntelligenceStatus> cpu_intelligence_status(GamesContext& context) {
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  CpuIntelligenceStatus status;
  status.topology_fingerprint = cpu_topology_fingerprint(topology->cpu_sets);
  // Shown only: a history that cannot be read summarises as none.
  const auto history = load_cpu_history(context).value_or(CpuHistoryStore{});
  if (auto profile = load_cpu_intelligence_profile(context, topology->cpu_sets)) status.profile = std::move(*profile);
  status.topology_only_candidates = build_cpu_candidates(*topology);
  auto running = library_game_running(context);
  if (!running) return std::unexpected(running.error());
  // One copy taken under the slot's lock serves both the reported state and the availability
  // below, so the two cannot contradict each other.
  status.calibration = context.state.calibration.status();
  // A hint for the caller, not a reservation: a game or another calibration may start right after
  // it, so the run checks both again.
  status.calibration_available = !*running && !status.calibration.running;
  const auto environment = cpu_environment_fingerprint(context.platform);
  const auto now = unix_seconds(context.platform.clock);
  status.history = cpu_history_status(history, status.topology_fingerprint, environment, now);
  const auto risk = cpu_history_risk_set(history, status.topology_fingerprint, environment, now);
  status.historical_risk_cpu_set_ids.assign(risk.begin(), risk.end());
  return status;
}

namespace {

// Expects the caller to hold the calibration slot. Each failure is returned as it occurs, and up
// to the history write an early return leaves the stored files as they were.
Result<CpuIntelligenceProfile> calibrate(GamesContext& context, const CalibrationProgressSink& emit,
                                         const std::stop_token& stop) {
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  const auto fingerprint = cpu_topology_fingerprint(topology->cpu_sets);
  auto running = library_game_running(context);
  if (!running) return std::unexpected(running.error());
  if (*running) return fail(kCalibrationGameRunning);

  const std::uint64_t started_ns = context.platform.clock.monotonic_ns();
  const auto& targets = topology->cpu_sets;
  // Allocated CPU Sets are measured too, since the loop walks `targets`. This filtered list only
  // serves to work out the recommendation's background set.
  const auto available = available_cpu_sets(targets);
  const std::uint64_t n = targets.size();
  if (n == 0) return fail("没有可用于校准的逻辑处理器");
  const auto count = std::to_string(n);
  emit(progress("starting", 0, n, std::nullopt, "准备逐核心测试 " + count + " 个逻辑处理器"));

  // Only successful measurements get an entry, so a missing id means that the CPU Set was tried
  // and failed.
  std::map<std::uint32_t, CpuSetMeasurement> measurements;
  std::vector<std::string> failures;
  std::uint64_t done = 0;
  for (const auto& target : targets) {
    const auto id = std::to_string(target.id);
    // Checked before a thread is started, so a stop that arrives between two CPU Sets does not
    // begin another measurement.
    if (stop.stop_requested()) return fail(kCalibrationStoppedByQuit);
    emit(progress("measuring", done, n, target.id, "正在测试 CPU Set " + id + " 的吞吐与唤醒抖动"));
    auto outcome = measure_on_own_thread(context, target.id, stop);
    if (!outcome) return std::unexpected(outcome.error());
    // Partial rounds are no profile: nothing of this run is kept.
    if (stop.stop_requested()) return fail(kCalibrationStoppedByQuit);
    // A stopped worker also reports a failure, so the stop check has to come before this sorting,
    // or the quit would be filed as a warning about one CPU Set.
    if (!outcome->result) failures.push_back("CPU Set " + id + " 校准线程异常退出");
    else if (!*outcome->result) failures.push_back(outcome->result->error().message);
    else measurements.emplace(target.id, **outcome->result);
    // Failed CPU Sets count as done as well, so the progress reaches `n` whatever the results.
    ++done;
    emit(progress("measured", done, n, target.id, "CPU Set " + id + " 测试完成"));
  }
  if (measurements.size() < 2) return fail(kCalibrationTooFewMeasured);

  CpuIntelligenceProfile profile;
  profile.cores = score_cpu_sets(targets, measurements);
  profile.candidates = build_cpu_candidates(*topology);
  // The risk set is stored in the profile: it is never taken from a history that
  // could not be read, and the round would not be saved over that file either.
  const auto history = load_cpu_history(context);
  if (!history) return std::unexpected(history.error());
  // The history is read before this run's round is added, so the risk speaks of earlier rounds
  // only. CPU Sets that are severe in this run are left out of the recommendation by their own
  // scores.
  const auto risk = cpu_history_risk_set(*history, fingerprint, cpu_environment_fingerprint(context.platform),
                                         unix_seconds(context.platform.clock));
  // Rewrites the first entry of `profile.candidates` in place, so cores and candidates must be
  // filled in by now. It also reads `failures`, which are moved into the warnings further down.
  profile.recommended_candidate_id =
      recommend_cpu_candidate(profile.candidates, profile.cores, risk, available, failures);
  profile.topology_fingerprint = fingerprint;
  profile.calibrated_at = unix_seconds(context.platform.clock);
  // The duration comes from the monotonic clock, so setting the system time during a run does not
  // distort it; the wall clock only dates the profile.
  profile.duration_ms = (context.platform.clock.monotonic_ns() - started_ns) / 1'000'000;
  profile.historical_risk_cpu_set_ids.assign(risk.begin(), risk.end());
  profile.warnings = std::move(failures);

  // The round carries the same timestamp as the profile. If this write fails, the stored profile
  // stays as it was; if the profile write fails afterwards, the round remains in the history.
  if (auto recorded = record_cpu_history_round(context, fingerprint, profile.calibrated_at, profile.cores);
      !recorded) {
    return std::unexpected(recorded.error());
  }
  auto path = cpu_intelligence_profile_path(context);
  if (!path) return std::unexpected(path.error());
  if (auto written = storage::write_json_atomic(context.writer, *path, profile); !written) {
    return std::unexpected(written.error());
  }
  // Sent after both files are written, so a listener that reloads the profile on this event finds
  // the new one.
  emit(progress("completed", n, n, std::nullopt, "已完成 " + count + " 个逻辑处理器的逐核心校准"));
  return profile;
}

}  // namespace

Result<CpuIntelligenceProfile> run_cpu_calibration(GamesContext& context, const CalibrationProgressSink& emit,
                                                   const std::stop_token& stop) {
  // The claim lives until this function returns, and its destructor frees the slot. A claim that
  // was refused leaves the running calibration's state alone.
  CpuCalibrationSlot::Claim claim(context.state.calibration);
  if (!claim.held()) return fail(kCalibrationBusy);
  auto profile = calibrate(
      context,
      [&](const CpuCalibrationProgress& p) {
        // The slot is updated before the event goes out, so a status requested in answer to the
        // event already shows this progress.
        claim.progress(p);
        emit(p);
      },
      stop);
  // Failed runs are counted as finished too, with their message; a success clears the previous
  // error. A refusal for a busy slot returns earlier and changes neither.
  claim.finish(profile ? std::nullopt : std::optional<std::string>(profile.error().message));
  return profile;
}

}  // namespace kova::games

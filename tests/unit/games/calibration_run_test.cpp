#include "games/cpu_intelligence/calibration_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "games/cpu_intelligence/cpu_documents.h"
#include "games/cpu_intelligence/cpu_fingerprints.h"
#include "games/cpu_sets/cpu_set_reader.h"
#include "failed_query_sweep.h"
#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineArea;
using platform::sim::MachineState;

// Four fast CPU Sets, one of which wakes 3 ms late, and two of a slower class at
// half speed. The test clock moves only by what the measurement itself costs.
class CalibrationRunTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    machine().mutate(MachineArea::processors, [](MachineState& s) {
      s.cpu_sets.clear();
      for (std::uint8_t i = 0; i < 6; ++i) {
        platform::sim::SimCpuSet c{.id = i, .logical_index = i, .core_index = i};
        c.efficiency_class = i < 4 ? 1 : 0;
        c.relative_speed = i < 4 ? 1.0 : 0.5;
        c.extra_wake_latency = i == 2 ? 30'000 : 0;
        s.cpu_sets.push_back(c);
      }
    });
    auto read = read_cpu_set_topology(platform().cpu_sets);
    ASSERT_TRUE(read) << read.error().message;
    topology_ = *read;
    ASSERT_TRUE(save_game_library(context(), {game("alpha")}));
  }

  Result<CpuIntelligenceProfile> calibrate() {
    events_.clear();
    return run_cpu_calibration(context(), [this](const CpuCalibrationProgress& p) { events_.push_back(p); });
  }
  bool file_exists(const std::string& name) {
    return platform().files.metadata(data_file("cpu-intelligence/" + name)).has_value();
  }

  std::vector<CpuCalibrationProgress> events_;
};

TEST_F(CalibrationRunTest, MeasuresEveryCpuSetAndRecommendsTheSteadyFastOnes) {
  auto profile = calibrate();
  ASSERT_TRUE(profile) << profile.error().message;

  ASSERT_EQ(events_.size(), 14u);
  EXPECT_EQ(events_.front(), (CpuCalibrationProgress{"starting", 0, 6, std::nullopt, "准备逐核心测试 6 个逻辑处理器"}));
  EXPECT_EQ(events_[1], (CpuCalibrationProgress{"measuring", 0, 6, 0u, "正在测试 CPU Set 0 的吞吐与唤醒抖动"}));
  EXPECT_EQ(events_[2], (CpuCalibrationProgress{"measured", 1, 6, 0u, "CPU Set 0 测试完成"}));
  EXPECT_EQ(events_[12].completed, 6u);
  EXPECT_EQ(events_.back(), (CpuCalibrationProgress{"completed", 6, 6, std::nullopt, "已完成 6 个逻辑处理器的逐核心校准"}));
  EXPECT_EQ(json::to_compact(events_[1]),
            R"({"phase":"measuring","completed":0,"total":6,"cpu_set_id":0,"message":"正在测试 CPU Set 0 的吞吐与唤醒抖动"})");

  ASSERT_EQ(profile->cores.size(), 6u);
  const auto& fast = profile->cores[0];
  const auto& noisy = profile->cores[2];
  const auto& slow = profile->cores[4];
  EXPECT_EQ(fast.sample_count, 72u);
  EXPECT_EQ(fast.throughput_score, 1.0);
  EXPECT_LT(fast.throughput_variation_pct, 1.0);
  EXPECT_EQ(slow.throughput_score, 0.5);
  EXPECT_GT(slow.wake_p99_us, fast.wake_p99_us);
  EXPECT_EQ(noisy.anomaly_count, 72u);
  EXPECT_GT(noisy.wake_p50_us, 3000u);
  EXPECT_LT(fast.wake_p99_us, 2000u);

  EXPECT_EQ(profile->recommended_candidate_id, "performance");
  EXPECT_EQ(profile->candidates[0].cpu_set_ids, (Ids{0, 1, 3}));
  EXPECT_EQ(profile->candidates[0].background_cpu_set_ids, (Ids{2, 4, 5}));
  EXPECT_EQ(profile->candidates[0].confidence, "predicted");
  EXPECT_TRUE(profile->warnings.empty());
  EXPECT_EQ(profile->topology_fingerprint, cpu_topology_fingerprint(topology_.cpu_sets));

  // The history's newest round belongs to this very profile.
  const auto history = *load_cpu_history(context());
  ASSERT_EQ(history.rounds.size(), 1u);
  EXPECT_EQ(history.rounds[0].calibrated_at, profile->calibrated_at);
  EXPECT_TRUE(history.rounds[0].cores[2].severe);
  EXPECT_EQ(load_cpu_intelligence_profile(context(), topology_.cpu_sets), *profile);

  auto status = cpu_intelligence_status(context());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->profile, *profile);
  EXPECT_TRUE(status->calibration_available);
  EXPECT_EQ(status->history.rounds, 1u);
  EXPECT_EQ(status->topology_only_candidates[0].cpu_set_ids, (Ids{0, 1, 2, 3}));
}

// The program's other threads keep sleeping on the machine's clock (moving it and
// drawing the scheduler's noise) while the CPU Sets are measured, as a desktop's do;
// each CPU Set still measures as its profile says, run after run.
TEST_F(CalibrationRunTest, TheSameMachineScoresTheSameEveryRun) {
  std::atomic<bool> done = false;
  std::thread other([&] {
    while (!done) {
      platform().timing.sleep(1);
      std::this_thread::yield();
    }
  });
  auto first = calibrate();
  auto second = calibrate();
  done = true;
  other.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(first->cores.size(), 6u);
  for (std::size_t i = 0; i < first->cores.size(); ++i) EXPECT_EQ(first->cores[i], second->cores[i]) << i;
  EXPECT_EQ(first->cores[0].throughput_score, 1.0);
  EXPECT_EQ(first->cores[4].throughput_score, 0.5);
  EXPECT_EQ(first->cores[2].anomaly_count, 72u);
  EXPECT_EQ(first->cores[0].anomaly_count, 0u);
}

TEST_F(CalibrationRunTest, FailedWorkersAreWarningsUntilFewerThanTwoRemain) {
  faults().fail_next("SetThreadSelectedCpuSets", platform::win32::kAccessDenied);
  auto profile = calibrate();
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->warnings, (std::vector<std::string>{"CPU Set 0 无法绑定校准线程"}));
  EXPECT_EQ(profile->cores[0].sample_count, 0u);
  EXPECT_EQ(profile->candidates[0].confidence, "degraded");
  EXPECT_EQ(profile->candidates[0].cpu_set_ids, (Ids{1, 3}));
  EXPECT_EQ(events_.size(), 14u);

  // CPU Sets the machine does not have are refused by the placement itself.
  for (std::uint32_t i = 1; i < 6; ++i) topology_.cpu_sets[i].id = 100 + i;
  const auto before = *load_cpu_history(context());
  auto refused = calibrate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kCalibrationTooFewMeasured);
  EXPECT_EQ(events_.size(), 13u);  // every "measured", no "completed"
  EXPECT_EQ(events_.back().phase, "measured");
  EXPECT_EQ(*load_cpu_history(context()), before);
}

TEST_F(CalibrationRunTest, RefusedWhileAGameRunsOrAnotherCalibrationMeasures) {
  const auto pid = machine().start_process({.exe_name = "ALPHA.exe"});
  auto refused = calibrate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kCalibrationGameRunning);
  EXPECT_TRUE(events_.empty());
  auto status = cpu_intelligence_status(context());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->calibration_available);
  EXPECT_FALSE(status->profile);
  EXPECT_FALSE(file_exists("history-v1.json"));
  machine().exit_process(pid);

  // A process list that cannot be taken may hide the game: the run is refused with it.
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  auto unlisted = calibrate();
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().message.starts_with(storage::kProcessListFailed)) << unlisted.error().message;
  EXPECT_TRUE(events_.empty());

  // While one run measures, a second is refused at once and a status still answers.
  std::optional<Result<CpuIntelligenceProfile>> second;
  std::optional<bool> status_answered;
  std::vector<CpuCalibrationProgress> second_events;
  auto profile = run_cpu_calibration(context(), [&](const CpuCalibrationProgress& p) {
    if (p.phase != "measuring" || second) return;
    second = run_cpu_calibration(context(), [&](const CpuCalibrationProgress& q) { second_events.push_back(q); });
    status_answered = cpu_intelligence_status(context()).has_value();
  });
  ASSERT_TRUE(profile) << profile.error().message;
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message, kCalibrationBusy);
  EXPECT_TRUE(second_events.empty());
  EXPECT_EQ(status_answered, true);
  // The slot is free again once the run ends.
  EXPECT_FALSE(state_.calibration.running());
}

// A quit meets the run between two CPU Sets or in the middle of one: it ends there,
// and neither the profile nor the history keeps anything of the rounds measured.
TEST_F(CalibrationRunTest, AStopEndsTheRunAndKeepsNothingOfItsRounds) {
  struct Case {
    const char* when;
    const char* phase;  // the event at which the stop comes
    std::uint64_t completed;
  };
  const Case cases[] = {
      {"between two CPU Sets", "measured", 2},
      {"while one is measured", "measuring", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::stop_source ending;
    std::uint64_t measured_after_stop = 0;
    auto profile = run_cpu_calibration(
        context(),
        [&](const CpuCalibrationProgress& p) {
          if (ending.stop_requested() && p.phase == "measured") ++measured_after_stop;
          if (p.phase == c.phase && p.completed == c.completed) ending.request_stop();
        },
        ending.get_token());
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message, kCalibrationStoppedByQuit);
    EXPECT_EQ(measured_after_stop, 0u) << "a CPU Set measured after the stop";
    EXPECT_FALSE(file_exists("profile-v7.json"));
    EXPECT_FALSE(file_exists("history-v1.json"));
    EXPECT_FALSE(state_.calibration.running());
  }
}

// A dialog opened while a calibration measures reads that it runs and how far it is,
// and may not start one; afterwards it reads how the run ended.
TEST_F(CalibrationRunTest, AStatusReadDuringARunSaysItRunsHowFarAndThenHowItEnded) {
  std::vector<CpuIntelligenceStatus> during;
  auto profile = run_cpu_calibration(context(), [&](const CpuCalibrationProgress& p) {
    if (p.phase == "measured" && p.completed == 2) during.push_back(*cpu_intelligence_status(context()));
  });
  ASSERT_TRUE(profile) << profile.error().message;
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].calibration.running);
  EXPECT_FALSE(during[0].calibration_available);
  EXPECT_EQ(during[0].calibration.progress, (CpuCalibrationProgress{"measured", 2, 6, 1u, "CPU Set 1 测试完成"}));
  EXPECT_EQ(during[0].calibration.finished_runs, 0u);
  EXPECT_FALSE(during[0].profile);

  auto after = cpu_intelligence_status(context());
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->calibration, (CpuCalibrationRunStatus{false, std::nullopt, 1, std::nullopt}));
  EXPECT_TRUE(after->calibration_available);
  EXPECT_EQ(after->profile, *profile);

  // A run that fails keeps its message for the dialog that followed it.
  for (std::uint32_t i = 1; i < 6; ++i) topology_.cpu_sets[i].id = 100 + i;
  ASSERT_FALSE(calibrate());
  auto failed = cpu_intelligence_status(context());
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->calibration,
            (CpuCalibrationRunStatus{false, std::nullopt, 2, std::string(kCalibrationTooFewMeasured)}));
  EXPECT_EQ(json::to_compact(failed->calibration),
            R"({"running":false,"progress":null,"finished_runs":2,"last_error":"可完成校准的逻辑处理器少于 2 个"})");
}

TEST_F(CalibrationRunTest, HistoryKeepsTheNewestFiveRounds) {
  for (std::uint64_t at = 1; at <= 6; ++at) ASSERT_TRUE(record_cpu_history_round(context(), "t", at, {}));
  const auto history = *load_cpu_history(context());
  ASSERT_EQ(history.rounds.size(), 5u);
  EXPECT_EQ(history.rounds.front().calibrated_at, 2u);
  EXPECT_EQ(history.rounds.back().calibrated_at, 6u);
  EXPECT_EQ(history.rounds.back().environment_fingerprint, cpu_environment_fingerprint(platform()));
}

// A history file that is there but cannot be read (refused, or held by a scanner) is
// not an empty history: whichever read of a run fails, the round is not saved over the
// file and the run stops before it writes either document, so the rounds and the last
// profile stay; the history's own reads answer with their error.
TEST_F(CalibrationRunTest, AHistoryThatCannotBeReadIsKeptWhole) {
  for (std::uint64_t at = 1; at <= 5; ++at) ASSERT_TRUE(record_cpu_history_round(context(), "t", at, {}));
  ASSERT_TRUE(calibrate());
  const std::string history_file = data_file("cpu-intelligence/history-v1.json");
  const std::string profile_file = data_file("cpu-intelligence/profile-v7.json");
  const std::string history = testing::read_host_file(history_file);
  const std::string profile = testing::read_host_file(profile_file);
  {
    const std::uint32_t code = platform::win32::kSharingViolation;
    const std::string failure =
        std::string(kCpuHistoryReadFailed) + platform::os_error_text(platform::sys_error(code));
    int history_reads_failed = 0;
    for (int skip = 0;; ++skip) {
      std::optional<Result<CpuIntelligenceProfile>> run;
      bool reached = false;
      {
        const testing::OneFailedQuery failing(faults(), "ReadFile", code, skip);
        run = calibrate();
        reached = failing.reached();
        faults().clear();
      }
      if (!reached) {
        ASSERT_TRUE(*run) << run->error().message;
        break;
      }
      ASSERT_FALSE(*run) << "a run that lost read " << skip << " succeeded";
      if (run->error().message == failure) {
        ++history_reads_failed;
        EXPECT_TRUE(testing::read_host_file(history_file) == history) << "the rounds were replaced";
        EXPECT_TRUE(testing::read_host_file(profile_file) == profile) << "the profile was replaced";
      }
      // Another read lost (a writer's read-back after its replace, say) is the writer's
      // failure; the next run starts from the same documents.
      testing::write_host_file(history_file, history);
      testing::write_host_file(profile_file, profile);
    }
    // The run's look for risky CPU Sets, and the save's own read.
    EXPECT_EQ(history_reads_failed, 2);
  }
}

TEST(CpuHistoryRiskTest, Table) {
  constexpr std::uint64_t now = 10'000'000;
  auto round = [](std::uint64_t at, std::vector<std::uint32_t> severe, std::string environment = "e") {
    CpuHistoryRound r{at, "t", std::move(environment), {}};
    for (std::uint32_t id = 0; id < 4; ++id) {
      r.cores.push_back({.cpu_set_id = id, .severe = std::find(severe.begin(), severe.end(), id) != severe.end()});
    }
    return r;
  };
  struct Case {
    std::string name;
    std::vector<CpuHistoryRound> rounds;
    std::set<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"two rounds", {round(now, {1}), round(now, {1})}, {}},
      {"three rounds", {round(now, {1, 2}), round(now, {1}), round(now, {3})}, {1}},
      {"only three newest count", {round(now, {2}), round(now, {2}), round(now, {}), round(now, {}), round(now, {2})},
       {}},
      {"other environment skipped", {round(now, {1}), round(now, {1}, "f"), round(now, {1}), round(now, {})}, {1}},
      {"30 days still count", {round(now - 2'592'000, {1}), round(now, {1}), round(now, {})}, {1}},
      {"a second older does not", {round(now - 2'592'001, {1}), round(now, {1}), round(now, {})}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_history_risk_set({1, c.rounds}, "t", "e", now), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kova::games

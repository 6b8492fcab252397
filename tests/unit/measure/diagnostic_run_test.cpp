// The long-frame diagnostic run on the simulated machine, over its virtual clock:
// the game checked three times, the kernel trace around the service's ETL log, the
// offline parse, every temporary file deleted and recounted, and the correlation and
// classification of what the machine put into its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "measure/longframe/diagnostic_run.h"
#include "measure/longframe/diagnostic_temp_files.h"
#include "platform/platform.h"
#include "platform/sim/processes/sim_process_model.h"
#include "presentmon_diagnostic_fixture.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

class DiagnosticRun : public PresentMonDiagnosticTest {
 protected:
  void SetUp() override {
    PresentMonDiagnosticTest::SetUp();
    install(R"("state": "installed")");
  }
  // The library's lookup of the game: its one running "game.exe".
  FindSampledGame lookup() {
    return [this]() -> Result<SampledGame> {
      ++lookups_;
      if (before_lookup_) before_lookup_(lookups_);
      const std::uint64_t now = clock_.precise_filetime();
      auto found = machine().with_state(
          [&](const platform::sim::MachineState& s) -> std::optional<SampledGame> {
            for (const auto& p : s.processes)
              if (p.exe_name == "game.exe" && platform::sim::find_running(s, p.pid, now))
                return SampledGame{"g1", "Game", p.pid, p.creation_filetime};
            return std::nullopt;
          });
      if (!found) return fail("未找到与游戏库完整路径一致的运行中游戏进程");
      return *found;
    };
  }
  // A game at 100 fps, two busy threads, the stutters given.
  std::uint32_t start_game_with(std::vector<platform::sim::SimStutter> stutters) {
    platform::sim::SimProcess game;
    game.exe_name = "game.exe";
    game.image_path = "C:\\Games\\game.exe";
    game.threads = {{.tid = 0, .workload = {.load = 50}}, {.tid = 0, .workload = {.load = 30}}};
    game.frames = platform::sim::SimFrameModel{10, 0.3, std::move(stutters), 11};
    return machine().start_process(game);
  }
  // Runs `during` once, right after the service's log has slept its seconds.
  void while_the_service_logs(std::function<void()> during) {
    clock_.set_after_sleep([this, during = std::move(during), done = false]() mutable {
      if (done) return;
      for (const auto& name : running_sessions())
        if (name.starts_with("PMService_ETL_")) {
          done = true;
          during();
        }
    });
  }
  std::vector<std::string> diagnostic_files() {
    std::vector<std::string> names = files_in(folder());
    std::erase_if(names, [](const std::string& n) { return !is_diagnostic_temp_file(n); });
    return names;
  }
  Result<DiagnosticRunResult> run(std::uint8_t seconds = 5) {
    auto result = run_presentmon_diagnostic(platform(), lookup(), seconds);
    clock_.set_after_sleep(nullptr);
    return result;
  }

  int lookups_ = 0;
  std::function<void(int)> before_lookup_;
};

TEST_F(DiagnosticRun, ALongerFrameEveryTwoSecondsGivesACompleteReportAndLeavesOnlyForeignFiles) {
  const std::uint32_t game = start_game_with({{2.0, 60.0}});
  for (const char* name :
       {"diagnostic-1.etl", "diagnostic-2-3.csv", "diagnostic-.txt", "notes.csv"})
    testing::write_host_file(folder() + "\\" + name, "left over");

  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  const LongFrameDiagnosticReport& r = result->report;
  EXPECT_EQ(r.game_id, "g1");
  EXPECT_EQ(r.game_name, "Game");
  EXPECT_EQ(r.pid, game);
  EXPECT_EQ(r.requested_seconds, 5);
  EXPECT_EQ(r.stale_files_removed, 2u);
  EXPECT_TRUE(r.cleanup_completed);
  EXPECT_EQ(r.residual_csv_files, 0u);
  EXPECT_EQ(r.automatic_retry_count, 0);
  EXPECT_EQ(r.capture_profile, "官方 ETL 离线诊断");
  EXPECT_EQ(r.evidence_note, kDiagnosticEvidenceNote);
  // The settle second and the log, on the virtual clock, then the offline parse.
  EXPECT_GE(r.capture_elapsed_ms, 6000u);
  EXPECT_NEAR(static_cast<double>(r.sample_count), 500, 15);
  EXPECT_EQ(r.long_frame_incident_count, 2u);
  EXPECT_EQ(r.long_frame_incidents.size(), 2u);
  EXPECT_NEAR(r.max_frame_ms, 60, 1);
  // The first lookup and the three checks against it.
  EXPECT_EQ(lookups_, 4);

  // The kernel trace bracketed the log and shares the frames' counter.
  EXPECT_EQ(r.system_correlation.status, "DPC/ISR 时间线可用");
  EXPECT_EQ(r.system_correlation.incident_correlations.size(), 2u);
  EXPECT_GT(r.system_correlation.total_dpc_events, 0u);
  ASSERT_TRUE(result->alignment);
  EXPECT_EQ(result->alignment->qpc_frequency_hz, r.qpc_frequency_hz);
  EXPECT_EQ(result->alignment->frame_origin_qpc, r.frame_origin_qpc);
  // The first frame began at most a frame before the log and the trace started.
  const auto origin = static_cast<std::int64_t>(r.frame_origin_qpc);
  EXPECT_NEAR(static_cast<double>(result->alignment->trace_start_qpc - origin), 0,
              0.011 * 10'000'000);
  EXPECT_GT(result->alignment->trace_end_qpc - origin, 5 * 10'000'000);
  EXPECT_FALSE(r.candidate_classification.status.empty());

  std::vector<std::string> left = files_in(folder());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"diagnostic-.txt", "notes.csv"}));
  EXPECT_TRUE(service_logs().empty());
  EXPECT_TRUE(running_sessions().empty());
}

// The machine's storport.sys storms through a 120-ms frame every 3 s.
TEST_F(DiagnosticRun, ADpcStormOfOneDriverIsItsIncidentsTopDriverAndAnInterruptCandidate) {
  start_game_with({{3.0, 120.0, "dpc:storport.sys"}});
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  const LongFrameDiagnosticReport& r = result->report;
  ASSERT_FALSE(r.long_frame_incidents.empty());
  EXPECT_NEAR(r.max_frame_ms, 120, 1);
  ASSERT_FALSE(r.system_correlation.incident_correlations.empty());
  const InterruptIncidentCorrelation& worst = r.system_correlation.incident_correlations.front();
  EXPECT_EQ(worst.incident_rank, 1u);
  EXPECT_EQ(worst.top_driver, "storport.sys");
  EXPECT_GE(worst.max_dpc_us, 100);
  const auto& candidates = r.candidate_classification.candidates;
  const auto interrupt =
      std::ranges::find(candidates, std::string(kInterruptCategory), &LongFrameCandidate::category);
  ASSERT_NE(interrupt, candidates.end()) << r.candidate_classification.status;
  EXPECT_EQ(interrupt->incident_ranks, std::vector<std::uint64_t>{1});
  EXPECT_NE(interrupt->support_evidence.front().find("顶部驱动 storport.sys"), std::string::npos)
      << interrupt->support_evidence.front();
  // The CPU waited through that frame; the GPU did a steady frame's work.
  EXPECT_EQ(std::ranges::count(candidates, std::string(kGpuRenderCategory),
                               &LongFrameCandidate::category),
            0);
}

// Each cause the machine can put behind a 120-ms frame every 3 s is found as the
// candidate of its kind, supported by the worst incident.
TEST_F(DiagnosticRun, EachCauseOfTheMachinesStutterIsItsOwnCandidate) {
  struct Case {
    const char* cause;
    const char* category;
  };
  const Case cases[] = {
      {"dpc:storport.sys", kInterruptCategory},
      {"ready_wait", kCpuSchedulingCategory},
      {"file_io:Updater.exe", kBackgroundCategory},
      {"gpu", kGpuRenderCategory},
  };
  platform::sim::SimProcess updater;
  updater.exe_name = "Updater.exe";
  updater.image_path = "C:\\Program Files\\Updater\\Updater.exe";
  machine().start_process(updater);
  for (const Case& c : cases) {
    const std::uint32_t game = start_game_with({{3.0, 120.0, c.cause}});
    auto result = run();
    ASSERT_TRUE(result) << c.cause << ": " << result.error().message;
    const auto& candidates = result->report.candidate_classification.candidates;
    const auto found =
        std::ranges::find(candidates, std::string(c.category), &LongFrameCandidate::category);
    ASSERT_NE(found, candidates.end()) << c.cause;
    EXPECT_NE(std::ranges::find(found->incident_ranks, 1u), found->incident_ranks.end()) << c.cause;
    machine().exit_process(game);
  }
}

TEST_F(DiagnosticRun, DurationsOutsideFiveToThirtyAreRefusedBeforeAnyLookup) {
  start_game_with({{2.0, 60.0}});
  for (std::uint8_t seconds : {0, 4, 31, 255}) {
    auto refused = run(seconds);
    ASSERT_FALSE(refused) << int(seconds);
    EXPECT_EQ(refused.error().message, "采样时长必须在 5–30 秒之间");
  }
  EXPECT_EQ(lookups_, 0);
  // 30 is accepted: the settle second and thirty of the log.
  auto longest = run(30);
  ASSERT_TRUE(longest) << longest.error().message;
  EXPECT_GE(longest->report.capture_elapsed_ms, 31000u);
  EXPECT_EQ(longest->report.requested_seconds, 30);
}

TEST_F(DiagnosticRun, AGameRestartedDuringTheLogVoidsTheRunAndTakesTheEtlWithIt) {
  const std::uint32_t first = start_game_with({{2.0, 60.0}});
  while_the_service_logs([&] {
    machine().exit_process(first);
    start_game_with({{2.0, 60.0}});
  });
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "ETL 记录后游戏会话已变化，结果已丢弃");
  EXPECT_TRUE(diagnostic_files().empty());
  EXPECT_TRUE(service_logs().empty());
  EXPECT_TRUE(running_sessions().empty());
}

TEST_F(DiagnosticRun, TheGameGoneAtAnyCheckIsTheLookupsMessage) {
  struct Case {
    int lookup;  // the lookup before which the game exits
    const char* message;
  };
  const Case cases[] = {
      {1, "未找到与游戏库完整路径一致的运行中游戏进程"},
      {2, "未找到与游戏库完整路径一致的运行中游戏进程"},  // before the recording
      {4, "未找到与游戏库完整路径一致的运行中游戏进程"},  // after the offline parse
  };
  for (const Case& c : cases) {
    const std::uint32_t game = start_game_with({{2.0, 60.0}});
    lookups_ = 0;
    before_lookup_ = [&](int n) {
      if (n == c.lookup) machine().exit_process(game);
    };
    auto result = run();
    ASSERT_FALSE(result) << c.lookup;
    EXPECT_EQ(result.error().message, c.message) << c.lookup;
    EXPECT_TRUE(diagnostic_files().empty()) << c.lookup;
    EXPECT_TRUE(running_sessions().empty()) << c.lookup;
  }
}

TEST_F(DiagnosticRun, AnotherGameProcessAtTheEndVoidsTheRun) {
  const std::uint32_t first = start_game_with({{2.0, 60.0}});
  before_lookup_ = [&](int n) {
    if (n != 4) return;
    machine().exit_process(first);
    start_game_with({{2.0, 60.0}});
  };
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "诊断期间游戏会话已变化，结果已丢弃");
}

TEST_F(DiagnosticRun, ARefusedKernelTraceLeavesAReportWhoseCorrelationSaysWhy) {
  start_game_with({{2.0, 60.0}});
  faults().fail_next("StartTraceW", 5);
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  const SystemCorrelationReport& c = result->report.system_correlation;
  EXPECT_EQ(c.status, "证据不足");
  EXPECT_EQ(c.unavailable_reasons, std::vector<std::string>{"启动系统事件诊断失败: 5"});
  EXPECT_EQ(result->report.long_frame_incident_count, 2u);
  EXPECT_FALSE(result->alignment);
}

TEST_F(DiagnosticRun, ADiagnosticFileRecreatedDuringTheRunVoidsIt) {
  start_game_with({{2.0, 60.0}});
  while_the_service_logs(
      [&] { testing::write_host_file(folder() + "\\diagnostic-9.csv", "another program's"); });
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "诊断完成但仍残留 1 个临时 CSV，结果已作废");
  // The run's own files are gone; the stranger's is not its to delete.
  EXPECT_EQ(diagnostic_files(), std::vector<std::string>{"diagnostic-9.csv"});
}

TEST_F(DiagnosticRun, TheServiceLogsFailureIsTheMessageAndStopsTheKernelTrace) {
  start_game_with({{2.0, 60.0}});
  install(R"("state": "absent")");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "未找到 Intel PresentMon 官方 API");
  EXPECT_TRUE(running_sessions().empty());
  EXPECT_TRUE(diagnostic_files().empty());
}

TEST(DiagnosticTempFiles, OnlyTheDiagnosticsOwnNamesAreItsFiles) {
  struct Case {
    const char* name;
    bool own;
  };
  const Case cases[] = {
      {"diagnostic-1.etl", true},  {"diagnostic-2-3.csv", true},
      {"diagnostic-.csv", true},   {"diagnostic-.txt", false},
      {"notes.csv", false},        {"Diagnostic-1.etl", false},
      {"diagnostic-1.CSV", false}, {"diagnostic-1.etl.bak", false},
      {"diagnostic", false},       {"diagnostic-\xff.csv", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_diagnostic_temp_file(c.name), c.own) << c.name;
}

}  // namespace
}  // namespace kova::measure

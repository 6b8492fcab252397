// The Vav candidate evaluation on the simulated PawnIO and virtual time: its bounds
// and refusals, the adjacency rule, the gates and verdict texts, a scripted accepted
// run that restores the register and leads the history, and the reference attempts.
#include "tuning/vav_candidate/candidate_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"
#include "support/tuning_drive/drive_round_script.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/vav_candidate/reference_attempts.h"
#include "tuning/vav_candidate_history/candidate_history.h"
#include "tuning/vav_rounds/vav_hardware_key.h"
#include "unit/tuning/vav_write_fixture.h"

namespace kova::tuning::vav {
namespace {

using namespace write_fixture;
constexpr double kUnit = 1.0 / 1024;

TEST(VavCandidateAdjacency, OnlyTheNearestShorterAndLongerWindowsAreAdjacent) {
  struct Case {
    std::uint8_t current;
    std::vector<int> adjacent;
  };
  const Case cases[] = {{0x0A, {0x69, 0x2A}}, {0x20, {0x40}}, {0x7F, {0x5F}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.current));
    std::vector<int> found;
    for (int code = 0; code <= 0xFF; ++code)
      if (is_adjacent_vav_candidate(c.current, static_cast<std::uint8_t>(code), kUnit))
        found.push_back(code);
    std::sort(found.begin(), found.end());
    std::vector<int> expected = c.adjacent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
  for (double unit : {0.0, -kUnit, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_FALSE(is_adjacent_vav_candidate(0x0A, 0x2A, unit));
}

// Three rounds on the calibration line (utility 90 %, 180 W, 85 °C, 4000 MHz), clean.
tuning::vav::SensorBaselineRound clean_round() {
  auto round = round_fixture::vav_round({85.0, 180.0, 4000.0, 90.0});
  round.workload.status = workload::WorkloadStatus::Completed;
  round.workload.requested_workers = 4;
  round.workload.completed_workers = 4;
  return round;
}

SensorBaselineReport clean_run(std::uint32_t rounds = 3) {
  SensorBaselineReport run;
  run.config = {rounds, 5000, 500};
  run.warmup.steady = true;
  run.warmup.drift_limit_c = 1.5;
  run.peak_temperature_c = 85.0;
  run.thermal_limit_c = 95.0;
  for (std::uint32_t i = 1; i <= rounds; ++i) {
    run.rounds.push_back(clean_round());
    run.rounds.back().index = i;
  }
  run.successful_rounds = rounds;
  run.fault_delta.reliable = true;
  run.issues = {"问题甲", "问题乙"};
  return run;
}

TEST(VavCandidateVerdict, TheGatesPickTheFirstFailingTextAndTheRestoreNote) {
  VavRoundConfirmation passed;
  passed.passed = true;
  passed.summary = "摘要";
  const std::uint64_t original = power_limit_with_code(0x0A);
  auto outcome = [&](std::uint64_t hold, bool deadline) {
    return VavTransactionOutcome{original, 1, 2, hold, deadline};
  };
  SensorBaselineReport unsteady = clean_run();
  unsteady.warmup.steady = false;
  SensorBaselineReport both = unsteady;
  both.peak_temperature_c.reset();
  VavRoundConfirmation failed = passed;
  failed.passed = false;
  const std::string cutoff = "Vav2 主动截止或恢复预算耗尽，写入保持 ";
  struct Case {
    const char* what;
    SensorBaselineReport run;
    VavRoundConfirmation decision;
    VavTransactionOutcome outcome;
    bool accepted;
    std::string reason;
  };
  const Case cases[] = {
      {"hold 80,000 counts", clean_run(), passed, outcome(80'000, false), true,
       "Vav2 候选等效负载质量门通过，写入保持 80000 ms，已恢复原始窗口；摘要；分数仅作诊断，"
       "尚无配对 A/A 与 A/B 收益验证，不参与最佳候选判定"},
      {"hold 80,001", clean_run(), passed, outcome(80'001, false), false,
       cutoff + "80001 ms；结果作废；原始 Vav2 已精确恢复"},
      {"deadline reached", clean_run(), passed, outcome(75'000, true), false,
       cutoff + "75000 ms；结果作废；原始 Vav2 已精确恢复"},
      {"hard safety and warm-up", both, passed, outcome(15'000, false), false,
       "Vav2 候选硬安全门未通过：问题甲；问题乙；原始 Vav2 已精确恢复"},
      {"warm-up", unsteady, passed, outcome(15'000, false), false,
       "Vav2 候选测量有效性门未通过：最长预热后温度漂移 0.00 °C / ≤ 1.50 °C；"
       "归一化诊断仅供审计，不评分：摘要；原始 Vav2 已精确恢复"},
      {"decision", clean_run(), failed, outcome(15'000, false), false,
       "Vav2 候选等效负载质量门未通过：摘要；原始 Vav2 已精确恢复"},
      {"four rounds", clean_run(4), passed, outcome(20'000, false), true, ""},
      {"five rounds", clean_run(5), passed, outcome(20'000, false), false, ""},
      {"inexact restore", clean_run(), failed,
       VavTransactionOutcome{original ^ 1, 1, 2, 15'000, false}, false,
       "Vav2 候选等效负载质量门未通过：摘要"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VavCandidateVerdict verdict = judge_vav_candidate(c.run, c.decision, c.outcome, original);
    EXPECT_EQ(verdict.accepted, c.accepted);
    if (!c.reason.empty()) {
      EXPECT_EQ(verdict.reason, c.reason);
    }
  }
}

class VavCandidateTest : public VavWriteTest {
 protected:
  void SetUp() override {
    VavWriteTest::SetUp();
    set_register(power_limit_with_code(0x0A));
    auto recorded = record_vav_write_channel(platform(), *writer_, {0x0A, 0x09, 0x0A, true}, 1,
                                             inventory());
    ASSERT_TRUE(recorded) << recorded.error().message;
    script_.warmup.steady = true;
    script_.warmup.drift_limit_c = 1.5;
    script_.rounds = {clean_round(), clean_round(), clean_round()};
    script_.summary.successful_rounds = 3;
    script_.summary.peak_temperature_c = 85.0;
    script_.summary.thermal_limit_c = 95.0;
    script_.summary.fault_delta = FaultDelta{.reliable = true};
  }
  Result<IntelVavCandidateReport> evaluate(std::uint8_t candidate, std::uint64_t duration = 5000,
                                           std::uint64_t interval = 500) {
    testing::VavScriptedSource source(script_, platform().clock);
    return evaluate_vav_candidate(context(), source, candidate, duration, interval);
  }
  testing::VavScriptSource script_;
};

TEST_F(VavCandidateTest, BoundsAreCheckedBeforeTheLock) {
  machine().start_process({.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
  const std::tuple<std::uint64_t, std::uint64_t, std::string> cases[] = {
      {4999, 500, kCandidateRoundOutOfRange},     {15001, 500, kCandidateRoundOutOfRange},
      {5000, 99, kCandidateIntervalOutOfRange},   {5000, 5001, kCandidateIntervalOutOfRange},
      {5000, 100, kCandidateProtectedGame},       {15000, 5000, kCandidateProtectedGame},
  };
  for (const auto& [duration, interval, message] : cases) {
    SCOPED_TRACE(std::to_string(duration) + "/" + std::to_string(interval));
    const bool refused_early = message != kCandidateProtectedGame;
    std::unique_lock held(lock_.mutex, std::defer_lock);
    if (refused_early) held.lock();  // a refusal that took the lock would never return
    auto report = evaluate(0x2A, duration, interval);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, message);
  }
  EXPECT_EQ(read_register(), power_limit_with_code(0x0A));
}

TEST_F(VavCandidateTest, RefusalsLeaveTheRegisterAndHistoryAlone) {
  const std::uint64_t code = power_limit_with_code(0x0A);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::uint8_t candidate;
    std::string message;
  };
  const Case cases[] = {
      {"not adjacent", [] {}, 0x0B, kCandidateNotAdjacent},
      {"itself", [] {}, 0x0A, kCandidateNotAdjacent},
      {"a byte above 0x7F", [] {}, 0x8A, kCandidateNotAdjacent},
      {"locked, not adjacent", [&] { set_register(code | kLockBit); }, 0x0B,
       kCandidateLockedOrDisabled},
      {"PL2 disabled, not adjacent", [&] { set_register(code & ~kPl2EnableBit); }, 0x0B,
       kCandidateLockedOrDisabled},
      {"unverified channel",
       [&] { testing::write_host_file(file(kVavWriteChannelFile), "{}"); }, 0x2A,
       kCandidateChannelUnverified},
      {"stale quality report", [&] { store_quality_report(now() - 7'200'001, true); }, 0x2A,
       kCandidateNoQualityReport},
      {"no safe baseline", [&] { baseline_.reset(); }, 0x2A, "安全基线已过期"},
      {"a protected game",
       [&] {
         machine().start_process({.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
       },
       0x2A, kCandidateProtectedGame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.arrange();
    const std::uint64_t before = read_register();
    auto report = evaluate(c.candidate);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.message);
    EXPECT_EQ(read_register(), before);
    EXPECT_FALSE(testing::host_file_exists(file(kVavCandidateJournalFile)));
    EXPECT_FALSE(testing::host_file_exists(file(kVavCandidateHistoryFile)));
  }
}

TEST_F(VavCandidateTest, AnAcceptedRunRestoresExactlyAndLeadsTheHistory) {
  auto report = evaluate(0x2A);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->accepted) << report->reason;
  EXPECT_TRUE(report->score.has_value());
  EXPECT_EQ(report->write_hold_ms, 15'000u);
  EXPECT_EQ(report->candidate_seconds, 1.25);
  EXPECT_EQ(report->original_encoded, 0x0A);
  EXPECT_EQ(report->restored_encoded, 0x0A);
  EXPECT_TRUE(report->exact_restore);
  EXPECT_EQ(report->reason.rfind("Vav2 候选等效负载质量门通过，写入保持 15000 ms", 0), 0u);
  std::vector<std::string> keys;
  const json::Value encoded = json::encode(*report);
  for (const json::Member& m : *encoded.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "write_applied_at_unix_ms", "restore_started_at_unix_ms",
                      "restored_at_unix_ms", "write_hold_ms", "candidate_encoded",
                      "candidate_seconds", "original_encoded", "restored_encoded",
                      "exact_restore", "baseline", "accepted", "score", "reason"}));
  EXPECT_EQ(read_register(), power_limit_with_code(0x0A));
  EXPECT_FALSE(testing::host_file_exists(file(kVavCandidateJournalFile)));
  EXPECT_EQ(asked_ages_, std::vector<std::uint64_t>{1'800'000});

  const auto history = load_vav_candidate_history(platform(), inventory());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].candidate_encoded, 0x2A);
  EXPECT_EQ(history[0].reason, report->reason);
  EXPECT_EQ(history[0].write_hold_ms, std::optional<std::uint64_t>(15'000));
  EXPECT_EQ(history[0].write_applied_at_unix_ms, report->write_applied_at_unix_ms);
  ASSERT_TRUE(history[0].diagnostics);
  EXPECT_EQ(history[0].diagnostics->rounds.size(), 3u);
  EXPECT_EQ(history[0].diagnostics->reference_baseline_started_at_unix_ms,
            baseline_->started_at_unix_ms);
}

TEST_F(VavCandidateTest, ARejectedRunNotesTheRestoreThenAHistoryThatCouldNotBeSaved) {
  script_.warmup.steady = false;
  testing::write_host_file(file(kVavCandidateHistoryFile), "[{");
  auto report = evaluate(0x69);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->accepted);
  EXPECT_FALSE(report->score);
  const std::string restored = "；原始 Vav2 已精确恢复；历史保存失败：";
  const auto at = report->reason.find(restored + kVavCandidateHistoryUnreadable);
  EXPECT_NE(at, std::string::npos) << report->reason;
  EXPECT_EQ(report->reason.rfind("Vav2 候选测量有效性门未通过", 0), 0u);
  EXPECT_EQ(testing::read_host_file(file(kVavCandidateHistoryFile)), "[{");
  EXPECT_EQ(read_register(), power_limit_with_code(0x0A));
}

TEST_F(VavCandidateTest, ReferenceAttemptsAreThisMachinesNewestTenReadable) {
  const std::string path = file(kBaselineAttemptHistoryFile);
  EXPECT_TRUE(load_reference_baseline_attempts(platform(), inventory())->empty());
  testing::write_host_file(path, "[{");
  EXPECT_TRUE(load_reference_baseline_attempts(platform(), inventory())->empty());

  const std::string key = vav_hardware_key(inventory());
  std::vector<BaselineAttemptHistoryEntry> entries;
  auto add = [&](std::uint64_t at, std::uint32_t schema = 1, std::string k = "") {
    BaselineAttemptHistoryEntry e;
    e.schema_version = schema;
    e.hardware_key = k.empty() ? key : k;
    e.recorded_at_unix_ms = at;
    entries.push_back(e);
    return &entries.back();
  };
  for (std::uint64_t t = 1; t <= 11; ++t) add(t * 10, t % 2 == 0 ? 2 : 1);
  add(500, 3);
  add(501, 1, "other");
  add(502)->rounds.resize(6);
  add(503)->issues.resize(33);
  add(110)->started_at_unix_ms = 7;  // same time as the eleventh, later in the file
  testing::write_host_file(path, json::to_pretty(entries));
  const auto kept = *load_reference_baseline_attempts(platform(), inventory());
  std::vector<std::uint64_t> times;
  for (const auto& e : kept) times.push_back(e.recorded_at_unix_ms);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{110, 110, 100, 90, 80, 70, 60, 50, 40, 30}));
  EXPECT_EQ(kept[1].started_at_unix_ms, 7u);
}

// A history that is there but cannot be read is no empty history: the calibration
// would decide without the attempts it holds.
TEST_F(VavCandidateTest, AHistoryThatCannotBeReadIsTheFailureNotAnEmptyList) {
  const std::string path = file(kBaselineAttemptHistoryFile);
  BaselineAttemptHistoryEntry entry;
  entry.schema_version = 1;
  entry.hardware_key = vav_hardware_key(inventory());
  const std::string text = json::to_pretty(std::vector<BaselineAttemptHistoryEntry>{entry});
  testing::write_host_file(path, text);
  struct Case {
    const char* name;
    std::uint32_t fault;
    std::optional<std::size_t> kept;  // none: the read fails
  };
  const Case cases[] = {{"absent", platform::win32::kFileNotFound, 0u},
                        {"access denied", platform::win32::kAccessDenied, std::nullopt},
                        {"held by another program", platform::win32::kSharingViolation, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults().fail_next("ReadFile", c.fault);
    auto attempts = load_reference_baseline_attempts(platform(), inventory());
    if (c.kept) {
      ASSERT_TRUE(attempts) << attempts.error().message;
      EXPECT_EQ(attempts->size(), *c.kept);
    } else {
      ASSERT_FALSE(attempts);
      EXPECT_EQ(attempts.error().message,
                kReferenceAttemptsUnreadable + platform::os_error_text(platform::sys_error(c.fault)));
    }
    EXPECT_EQ(testing::read_host_file(path), text);
  }
}

}  // namespace
}  // namespace kova::tuning::vav

// The Intel register journals across real desktop starts on a persisted machine: a
// journal whose target is still in force is restored by the next start, a journal
// that cannot be settled fails the start-up recovery with its step line and stays, a
// Vav transaction killed during its hold is finished by the next start, and a start
// killed after its restore landed leaves only the journal for the next one to delete.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup_recovery.h"
#include "core/text.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "platform/sim/drivers/sim_device_io.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/power_limit/application_status.h"
#include "tuning/power_limit/paths.h"
#include "tuning/vav_quality_report/quality_report.h"
#include "unit/tuning/vav_write_fixture.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

// The power limit register as the cases start from it: PL1 is 0x3E8 in the low 15 bits, 1000 units
// of 0.125 W or 125 W, and PL2 is 0x7E8 from bit 32, 253 W. The transaction and linkage tests
// never call set_register yet expect this value back, so it must also equal what a fresh scratch
// machine holds.
constexpr std::uint64_t kOriginal = 0x000187E800DD83E8;
// Puts code 10 into the field that starts at bit 49, giving 0x001587E800DD83E8. A plain OR is
// enough only because kOriginal has zeros there; with another original the field would have to be
// cleared first.
constexpr std::uint64_t kVavTarget = kOriginal | (std::uint64_t{0x0A} << 49);
// Clears the low 15 bits and writes 0x320, 800 units or 100 W. Bit 15 and everything above it stay
// as in kOriginal, so the two values differ in the PL1 field alone.
constexpr std::uint64_t kPl1Target = (kOriginal & ~std::uint64_t{0x7FFF}) | 0x320;

// Builds a journal by hand, so a test can plant one without running the transaction that would
// write it. The schema is a parameter because one case needs a version the recovery refuses.
std::string journal_text(std::uint64_t original, std::uint64_t target, int schema = 1) {
  return "{\n  \"schema\": " + std::to_string(schema) +
         ",\n  \"original_value\": " + std::to_string(original) +
         ",\n  \"target_value\": " + std::to_string(target) +
         ",\n  \"saved_at_unix_ms\": 1767225600000\n}";
}

class RegisterJournalRestartTest : public testing::ScratchMachineTest {
 protected:
  // The path as the simulated machine sees it, resolved through that machine's environment. The
  // desktop prints paths in this form, so expected messages use it; direct file access from the
  // test goes through journal().
  std::string machine_path(const char* file) {
    return on_machine([&](SimHost& host) {
      return *tuning::hardware_tuning_file_path(host.platform().environment, file);
    });
  }
  // The same file as a path on the host's disk, which the host file helpers need.
  std::string journal(const char* file) { return on_host(machine_path(file)); }
  // Changes the register on the persisted machine, so the next program started on root_ finds the
  // value there. JSON has no hexadecimal numbers: index 1552 is the 0x610 that read_register asks
  // for.
  void set_register(std::uint64_t value) {
    on_machine([&](SimHost& host) {
      const std::string request = R"({"msr":{"index":1552,"value":)" + std::to_string(value) + "}}";
      auto answer = platform::sim::apply_pawnio_request(host.machine(), *json::parse(request));
      EXPECT_TRUE(answer) << answer.error().message;
      return 0;
    });
  }
  std::uint64_t read_register() {
    const auto state = testing::read_machine(root_);
    // A register that is absent reads as 0, which fails a comparison with kOriginal or a target
    // made from it instead of dereferencing an empty result.
    return platform::sim::msr_value(*state.pawnio, 0x610, 0).value_or(0);
  }
  // One desktop start until its start-up recovery has settled on `status`; its
  // standard error as far as it was read.
  std::string start(const char* status) {
    // Both checks are non-fatal, so a start that settles on another status still returns its
    // standard error for the caller to print. The status answer is "200 1" when the recovery
    // passed and "200 2" when a step failed.
    DesktopProcess app(root_);
    EXPECT_TRUE(app.started()) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == status; }))
        << app.stderr_text();
    return app.stderr_text();
  }
};

// Covers the plain path for every journal kind in the table: the register still holds the
// journal's target, so the start may write the original back and then drop the journal. The passes
// share one machine, and each relies on the one before having left no journal.
TEST_F(RegisterJournalRestartTest, EachJournalAtItsTargetEndsWithTheOriginalInPlace) {
  struct Case {
    const char* file;
    std::uint64_t target;
  };
  // The first three journals guard the field at bit 49 and the last one guards PL1, so each is
  // paired with the target that changes its own field.
  const Case cases[] = {
      {tuning::vav::kVavGameSessionJournalFile, kVavTarget},
      {tuning::vav::kVavWriteProbeJournalFile, kVavTarget},
      {tuning::vav::kVavCandidateJournalFile, kVavTarget},
      {tuning::kPowerLimitProbeJournalFile, kPl1Target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_host_file(journal(c.file), journal_text(kOriginal, c.target));
    set_register(c.target);
    const std::string seen = start("200 1");
    EXPECT_EQ(seen.find(app::kRecoveryFailedSummary), std::string::npos) << seen;
    // The recovery's failure lines name Intel, so their absence shows that no step complained,
    // even one that did not reach the summary.
    EXPECT_EQ(seen.find("Intel"), std::string::npos) << seen;
    EXPECT_EQ(read_register(), kOriginal);
    EXPECT_FALSE(testing::host_file_exists(journal(c.file)));
  }
}

// Three different reasons to refuse: a register value the journal doesn't know, a schema it
// doesn't support, and a target that changes more than one limit. In each, the start must leave
// both the register and the journal exactly as they were.
TEST_F(RegisterJournalRestartTest, AJournalThatCannotBeSettledFailsItsStepAndStays) {
  // Flips bit 15 of the original, giving 0x000187E800DD03E8. The Vav target differs from the
  // original only in bits 50 and 52, so this is neither value and the recovery can't tell whose
  // write it was.
  const std::uint64_t third = kOriginal ^ 0x8000;
  struct Case {
    const char* file;
    std::string text;
    std::uint64_t register_value;
    std::string entry;
  };
  // In the second and third rows the register does hold the journal's target, so the refusal can
  // only come from the journal itself. The third target flips bits 0 and 32, the lowest bit of PL1
  // and of PL2 (0x3E8 to 0x3E9 and 0x7E8 to 0x7E9), which a change of one limit could not produce.
  const Case cases[] = {
      {tuning::vav::kVavGameSessionJournalFile, journal_text(kOriginal, kVavTarget), third,
       "Intel Vav2 游戏会话恢复日志处理失败: Vav 游戏会话当前值 0x" + text::hex64_digits(third) +
           " 既非日志原值也非目标值，拒绝自动覆盖并保留日志"},
      {tuning::vav::kVavWriteProbeJournalFile, journal_text(kOriginal, kVavTarget, 2), kVavTarget,
       "Intel Vav2 探针恢复日志处理失败: 不支持的 Intel Vav 恢复日志版本 2"},
      {tuning::kPowerLimitProbeJournalFile, journal_text(kOriginal, kOriginal ^ 0x100000001),
       kOriginal ^ 0x100000001,
       "Intel 功耗探针恢复日志处理失败: Intel Package Power Limit "
       "恢复日志的原值与目标值超出单个功耗限值字段，拒绝自动覆盖并保留日志"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_host_file(journal(c.file), c.text);
    set_register(c.register_value);
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; }))
        << app.stderr_text();
    // Its line, then the summary it alone makes (another thread's line may come between).
    EXPECT_TRUE(app.stderr_shows(c.entry + "\n")) << app.stderr_text();
    EXPECT_TRUE(app.stderr_shows(app::kRecoveryFailedSummary + c.entry + "\n"))
        << app.stderr_text();
    // Compared as a whole text, so a recovery that rewrote the journal while keeping it would fail
    // too.
    EXPECT_EQ(testing::read_host_file(journal(c.file)), c.text);
    EXPECT_EQ(read_register(), c.register_value);
    // The refused journal stays by design, so the test removes it; otherwise the next case would
    // start with two journals and its summary might not consist of its own line alone.
    std::filesystem::remove(journal(c.file));
  }
}

// The tuning program and the desktop run one after the other on the same persisted machine. The
// first dies with the target in force and its journal on disk, which is all the second has to work
// from. Code 10 applied to the machine's own register value must give kVavTarget.
TEST_F(RegisterJournalRestartTest, ATransactionKilledDuringItsHoldIsFinishedByTheNextStart) {
  constexpr const char* kScript = "C:\\Users\\Player\\vav-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\vav-out.json";
  testing::write_host_file(on_host(kScript),
                           R"([{"op":"vav_transaction","journal":"write_probe","code":10,)"
                           R"("hold_seconds":3,"die_during_hold":true}])");
  const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  EXPECT_EQ(r.exit_code, platform::sim::kCrashExitCode);
  const std::string probe = journal(tuning::vav::kVavWriteProbeJournalFile);
  ASSERT_TRUE(testing::host_file_exists(probe));
  EXPECT_EQ(read_register(), kVavTarget);
  start("200 1");
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(testing::host_file_exists(probe));
}

// Unlike the bare transaction, the probe picks its target itself and asks for a quality report and
// a baseline first. It goes one code down, so a start at code 0x0A is killed at 0x09, and the next
// start must bring back 0x0A rather than an empty field.
TEST_F(RegisterJournalRestartTest, AWriteProbeKilledDuringItsHoldIsFinishedByTheNextStart) {
  namespace fixture = tuning::vav::write_fixture;
  constexpr const char* kScript = "C:\\Users\\Player\\probe-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\probe-out.json";
  const std::uint64_t original = fixture::power_limit_with_code(0x0A);
  set_register(original);
  // The report and the baseline take their times from the simulated machine's clock, which is the
  // one the probe runs under. The baseline is put 600,000 ms, ten minutes, before the report.
  const std::uint64_t now = on_machine([](SimHost& host) {
    platform::Platform& p = host.platform();
    const std::uint64_t at = tuning::unix_time_ms(p.clock);
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    auto written = tuning::vav::write_vav_quality_report(writer, p.environment,
                                                         fixture::quality_report(at, true));
    EXPECT_TRUE(written) << written.error().message;
    return at;
  });
  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"probe_vav_write","die_during_hold":true,"safe_baseline":)" +
          json::to_compact(fixture::safe_baseline(now - 600'000)) + "}]");
  const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  EXPECT_EQ(r.exit_code, platform::sim::kCrashExitCode) << r.stderr_data;
  const std::string probe = journal(tuning::vav::kVavWriteProbeJournalFile);
  ASSERT_TRUE(testing::host_file_exists(probe));
  EXPECT_EQ(read_register(), fixture::power_limit_with_code(0x09));
  start("200 1");
  EXPECT_EQ(read_register(), original);
  EXPECT_FALSE(testing::host_file_exists(probe));
}

// Runs the write steps in one script and reads the answers by position, so a step added in the
// middle shifts every index below. A refused step answers with an error object and the script goes
// on: the exit code is still 0 and the later steps still answer.
TEST_F(RegisterJournalRestartTest, TheStandInsVavWriteStepsAnswerOnTheMachine) {
  namespace fixture = tuning::vav::write_fixture;
  constexpr const char* kScript = "C:\\Users\\Player\\write-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\write-out.json";
  set_register(fixture::power_limit_with_code(0x0A));
  const std::uint64_t now = on_machine([](SimHost& host) {
    platform::Platform& p = host.platform();
    const std::uint64_t at = tuning::unix_time_ms(p.clock);
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    EXPECT_TRUE(tuning::vav::write_vav_quality_report(writer, p.environment,
                                                      fixture::quality_report(at, true)));
    return at;
  });
  const std::string baseline = json::to_compact(fixture::safe_baseline(now - 600'000));
  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"vav_write_probe_target","code":32},)"
      R"({"op":"is_adjacent_vav_candidate","current":10,"candidate":105,)"
      R"("time_unit_seconds":0.0009765625},)"
      R"({"op":"plan_vav2_observation","vav2_window_state":"read_only_quality_gate",)"
      R"("vav2_observation_seconds":30,"vav2_encoded":10,"vav2_seconds":1.0},)"
      R"({"op":"probe_vav_write","safe_baseline":{"error":"尚无通过的安全基线"}},)"
      R"({"op":"probe_vav_write","safe_baseline":)" + baseline + R"(},)"
      R"({"op":"load_vav_candidate_history"}])");
  const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  const std::string out = testing::read_host_file(on_host(kOut));
  ASSERT_EQ(r.exit_code, 0) << out << r.stderr_data;
  const auto answers = *json::parse(out);
  EXPECT_EQ(*answers.at(0)->as_u64(), 31u) << out;
  // Codes 10 and 105 lie 95 apart and still count as adjacent, so closeness is not judged by the
  // code numbers; the step is given the time unit for this.
  EXPECT_EQ(answers.at(1)->find("adjacent")->as_bool(), true) << out;
  EXPECT_EQ(*answers.at(2)->find("minimum_samples")->as_u64(), 59u) << out;
  // The baseline was passed as an error, and the probe hands that same text back instead of going
  // on to write.
  EXPECT_EQ(*answers.at(3)->find("error")->as_string(), "尚无通过的安全基线") << out;
  // From code 10 the probe goes to 9, the same step down as 32 to 31 in the first answer. The
  // register check below shows that 10 is back afterwards.
  EXPECT_EQ(*answers.at(4)->find("target_encoded")->as_u64(), 9u) << out;
  EXPECT_EQ(answers.at(4)->find("exact_restore")->as_bool(), true) << out;
  EXPECT_TRUE(answers.at(5)->as_array()->empty()) << out;
  EXPECT_EQ(read_register(), fixture::power_limit_with_code(0x0A));
  // The write channel's file is still there after a probe that ended normally, so its presence
  // alone is no sign of an unfinished write.
  EXPECT_TRUE(testing::host_file_exists(journal(tuning::vav::kVavWriteChannelFile)));
}

// Takes a transaction through each way it can end: stopped early, held to its deadline, dropped,
// and disturbed from outside. The disturbed one has to come last, because it leaves its journal
// and a foreign register value behind, and the two recovery steps after it need exactly that
// state.
TEST_F(RegisterJournalRestartTest, TheStandInsTransactionsEndAsTheirCallersWould) {
  constexpr const char* kScript = "C:\\Users\\Player\\vav-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\vav-out.json";
  // The target with bit 15 flipped, 0x001587E800DD03E8: the Vav field still holds code 10, but the
  // register as a whole is neither the target nor the original, and that is enough to count as
  // drift.
  const std::uint64_t drifted = kVavTarget ^ 0x8000;
  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"vav_transaction","journal":"candidate","code":10,"hold_seconds":75,)"
      R"("stop_after_ms":10000},)"
      R"({"op":"vav_transaction","journal":"write_probe","code":10,"hold_seconds":3},)"
      R"({"op":"vav_transaction","journal":"write_probe","code":10,"hold_seconds":3,"drop":true},)"
      R"({"op":"vav_transaction","journal":"candidate","code":10,"hold_seconds":75,)"
      R"("during_hold":{"op":"pawnio","msr":{"index":1552,"value":)" +
          std::to_string(drifted) +
          R"(}}},)"
          R"({"op":"replay_vav_journals"},{"op":"recover_power_limit_probe_journal"}])");
  const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  const std::string out = testing::read_host_file(on_host(kOut));
  ASSERT_EQ(r.exit_code, 0) << out;
  const auto answers = *json::parse(out);
  const json::Value& stopped = *answers.at(0);
  // Stopped at 10 s of a 75 s hold: the deadline was not reached, the hold is reported as the time
  // that really passed, and the original is restored all the same.
  EXPECT_EQ(stopped.find("deadline_reached")->as_bool(), false) << out;
  EXPECT_EQ(*stopped.find("write_hold_ms")->as_u64(), 10'000u) << out;
  EXPECT_EQ(*stopped.find("restored_value")->as_u64(), kOriginal) << out;
  EXPECT_EQ(answers.at(1)->find("deadline_reached")->as_bool(), true) << out;
  EXPECT_EQ(*answers.at(1)->find("write_hold_ms")->as_u64(), 3'000u) << out;
  // A dropped transaction has no result to report. That it still settled its journal shows in the
  // last check, which finds no write probe journal.
  EXPECT_TRUE(answers.at(2)->is_null()) << out;
  const std::string drift =
      "Vav stopped; recovery: Vav external drift detected; refusing "
      "overwrite, journal retained";
  EXPECT_EQ(json::write_compact(*answers.at(3)),
            json::write_compact(json::Value::object({{"error", drift}})));
  // The replay meets the journal kept by the step before and refuses for the same reason, so
  // repeating the recovery does not wear the refusal down.
  EXPECT_EQ(json::write_compact(*answers.at(4)),
            json::write_compact(json::Value::object(
                {{"error", "Intel Vav 当前值 0x" + text::hex64_digits(drifted) +
                               " 既非日志原值也非目标值，拒绝自动覆盖并保留日志"}})));
  // There is no power limit probe journal, so this recovery has nothing to do and answers null;
  // the Vav journal still on disk does not concern it.
  EXPECT_TRUE(answers.at(5)->is_null()) << out;
  EXPECT_EQ(read_register(), drifted);
  EXPECT_TRUE(testing::host_file_exists(journal(tuning::vav::kVavCandidateJournalFile)));
  EXPECT_FALSE(testing::host_file_exists(journal(tuning::vav::kVavWriteProbeJournalFile)));
}

// Covers the gap between the restoring write and the deletion of the journal. The next start finds
// the register already at the original and must treat that as settled, not as a value it doesn't
// know.
TEST_F(RegisterJournalRestartTest, AStartKilledAfterItsRestoreLandedLeavesOnlyTheJournal) {
  const std::string candidate = journal(tuning::vav::kVavCandidateJournalFile);
  testing::write_host_file(candidate, journal_text(kOriginal, kVavTarget));
  // The register must be at the target here; at the original the start would have no restoring
  // write to make and the crash point would fall elsewhere.
  set_register(kVavTarget);
  {
    // The module load, the register read and the restoring write pass; the process
    // dies at the read-back.
    setenv("KOVA_SIM_FAULTS", "crash:DeviceIoControl@3", 1);
    // The variable has to be set before this line, as the process takes its environment when it is
    // launched. The count starts at 0, so @3 is the fourth call. Cleared straight afterwards, the
    // fault can't reach the second start below.
    DesktopProcess app(root_);
    unsetenv("KOVA_SIM_FAULTS");
    EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode);
  }
  EXPECT_EQ(read_register(), kOriginal);
  ASSERT_TRUE(testing::host_file_exists(candidate));
  start("200 1");
  EXPECT_FALSE(testing::host_file_exists(candidate));
  EXPECT_EQ(read_register(), kOriginal);
}

// The active flag and the state are separate parameters so that a case can make them contradict
// each other. The watt figures are the same in every record; the cases differ in the raw register
// values.
std::string record_text(std::uint64_t original, std::uint64_t applied, bool active,
                        const std::string& state) {
  tuning::power_limit::IntelPowerLimitApplicationStatus r;
  r.active = active;
  r.candidate_watts = 100;
  r.original_watts = 125;
  r.applied_watts = 100;
  r.original_raw = original;
  r.applied_raw = applied;
  r.state = state;
  r.detail = "d";
  return json::to_pretty(r);
}

// Checks how a start settles an application record together with the journals beside it and the
// value in the register. A pending record is an unfinished change to be undone, while an active
// one is a limit the user applied, which has to survive the start.
TEST_F(RegisterJournalRestartTest, EachStartBringsTheApplicationRecordsIntoASafeState) {
  namespace pl = tuning::power_limit;
  // Replaces only the 15 bits from bit 32 with 0x640, 1600 units or 200 W, giving
  // 0x0001864000DD83E8; PL1 keeps its 125 W.
  const std::uint64_t pl2_applied =
      (kOriginal & ~(std::uint64_t{0x7FFF} << 32)) | (std::uint64_t{0x640} << 32);
  // Sets bit 62, outside both limit fields, so the limits read as in the original and yet the
  // whole value matches neither the original nor an applied one.
  const std::uint64_t third = kOriginal ^ (std::uint64_t{1} << 62);
  const std::string pending = pl::kApplicationPending;
  const std::string active = pl::kApplicationActive;
  struct Case {
    const char* what;
    const char* record_file;
    std::string record;
    // Empty: no probe journal.
    std::string probe_journal;
    bool pl2_journal;
    std::uint64_t register_value;
    // Empty: the recovery passes.
    std::string entry;
    bool record_kept;
    bool probe_journal_kept;
    std::uint64_t register_after;
    // A line the start writes to standard error without failing.
    std::string notice;
  };
  const std::string pl2_unfinished =
      "Intel PL2 应用恢复日志处理失败: 检测到未完成 Intel PL2 "
      "应用事务，当前值无法安全恢复；保留应用记录";
  // Pending records end at the original with record and journal gone, unless the register holds a
  // third value; then nothing is touched. An active record at its applied value stays in force and
  // only the probe journal goes. At a third value both steps refuse, so that entry has two lines.
  // A record whose flag and state disagree is dropped without touching the register, and one that
  // does not load is kept but counts as none.
  const Case cases[] = {
      {"pending PL1, the probe journal's target in force", pl::kPl1ApplicationFile,
       record_text(kOriginal, kPl1Target, false, pending), journal_text(kOriginal, kPl1Target),
       false, kPl1Target, "", false, false, kOriginal, ""},
      {"pending PL2 at the original", pl::kPl2ApplicationFile,
       record_text(kOriginal, pl2_applied, false, pending), "", true, kOriginal, "", false, false,
       kOriginal, ""},
      {"pending PL2 at the applied value", pl::kPl2ApplicationFile,
       record_text(kOriginal, pl2_applied, false, pending), "", true, pl2_applied, "", false, false,
       kOriginal, ""},
      {"pending PL2 at a third value", pl::kPl2ApplicationFile,
       record_text(kOriginal, pl2_applied, false, pending), "", true, third, pl2_unfinished, true,
       false, third, ""},
      {"active PL1 with a probe journal at the applied value", pl::kPl1ApplicationFile,
       record_text(kOriginal, kPl1Target, true, active), journal_text(kOriginal, kPl1Target), false,
       kPl1Target, "", true, false, kPl1Target, ""},
      {"active PL1 with a probe journal at a third value", pl::kPl1ApplicationFile,
       record_text(kOriginal, kPl1Target, true, active), journal_text(kOriginal, kPl1Target), false,
       third,
       "Intel PL1 应用恢复日志处理失败: Intel PL1 应用状态与恢复日志冲突，拒绝自动覆盖\n"
       "Intel 功耗探针恢复日志处理失败: Intel Package Power Limit 当前值 0x" +
           text::hex64_digits(third) + " 既非日志原值也非探针目标值，拒绝自动覆盖并保留日志",
       true, true, third, ""},
      {"inactive while its state says active", pl::kPl1ApplicationFile,
       record_text(kOriginal, kPl1Target, false, active), "", false, kPl1Target, "", false, false,
       kPl1Target, ""},
      {"a record that does not load", pl::kPl1ApplicationFile, "PL1", "", false, kPl1Target, "",
       true, false, kPl1Target, "Intel PL1 应用记录无法读取，已按无记录处理: "},
  };
  const std::string probe = journal(tuning::kPowerLimitProbeJournalFile);
  const std::string pl2_journal = journal(pl::kPl2ApplicationJournalFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = journal(c.record_file);
    testing::write_host_file(record, c.record);
    if (!c.probe_journal.empty()) testing::write_host_file(probe, c.probe_journal);
    // The PL2 journal is an empty object without any values, so the original that the start
    // restores in these rows can only come from the record.
    if (c.pl2_journal) testing::write_host_file(pl2_journal, "{}");
    set_register(c.register_value);
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    const std::string settled = c.entry.empty() ? "200 1" : "200 2";
    ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == settled; }))
        << app.stderr_text();
    // Each step line is looked for on its own: another thread's line (the tray's) may
    // land between two steps' lines.
    for (std::size_t from = 0; from < c.entry.size();) {
      // On the last line find returns npos, and min turns it into the length. Without that, end +
      // 1 would wrap round to 0 and the loop would never end. An empty entry skips the loop.
      const std::size_t end = std::min(c.entry.find('\n', from), c.entry.size());
      EXPECT_TRUE(app.stderr_shows(c.entry.substr(from, end - from) + "\n")) << app.stderr_text();
      from = end + 1;
    }
    if (!c.notice.empty()) {
      // The notice is followed by the record's path as the machine names it and then the reason,
      // which is left out of the comparison.
      EXPECT_TRUE(app.stderr_shows(c.notice + machine_path(c.record_file) + ": "))
          << app.stderr_text();
    }
    // Only a kept, active PL1 record counts as recorded; the unreadable one is kept too but has no
    // active flag. The search relies on the pretty printer putting one space after the colon. PL2
    // is false throughout, since the one PL2 record that survives is pending.
    const bool pl1_recorded = c.record_kept &&
                              c.record_file == std::string(pl::kPl1ApplicationFile) &&
                              c.record.find("\"active\": true") != std::string::npos;
    EXPECT_EQ(app.invoke("hardware_tuning_recovery_status"),
              std::string("200 {\"pl1_recorded\":") + (pl1_recorded ? "true" : "false") +
                  ",\"pl2_recorded\":false,\"startup_status\":" + (c.entry.empty() ? "1" : "2") +
                  "}");
    EXPECT_EQ(testing::host_file_exists(record), c.record_kept);
    EXPECT_EQ(testing::host_file_exists(probe), c.probe_journal_kept);
    // The PL2 journal shares the fate of its record: both go when the change is undone, and both
    // stay when it is refused.
    if (c.pl2_journal) { EXPECT_EQ(testing::host_file_exists(pl2_journal), c.record_kept); }
    EXPECT_EQ(read_register(), c.register_after);
    // Kept files would otherwise be settled together with the next case's. Removing a file that is
    // already gone is not an error, so all three can be named every time; the register needs no
    // reset, as each case sets it first.
    for (const std::string& file : {record, probe, pl2_journal}) std::filesystem::remove(file);
  }
}

// The first script shows that the round trip leaves the register alone when it finishes; the
// second kills the same step halfway. The second half depends on the first, because the lowered
// value is worked out from kOriginal.
TEST_F(RegisterJournalRestartTest, ALinkageRoundTripKilledWhileLoweredIsRestoredAtTheNextStart) {
  constexpr const char* kScript = "C:\\Users\\Player\\linkage-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\linkage-out.json";
  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"read_power_limit_capability"},{"op":"voltage_cancel_status"},)"
      R"({"op":"probe_pl1_pl2_linkage","safe_baseline":"none"},)"
      R"({"op":"probe_pl1_pl2_linkage","safe_baseline":"pass"},{"op":"restore_pl1_original"}])");
  auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  const std::string out = testing::read_host_file(on_host(kOut));
  ASSERT_EQ(r.exit_code, 0) << out;
  const auto answers = *json::parse(out);
  EXPECT_EQ(*answers.at(0)->find("pl1_watts")->as_f64(), 125) << out;
  EXPECT_EQ(*answers.at(1)->as_string(), "当前没有 CPU 电压预筛任务");
  EXPECT_EQ(*answers.at(2)->find("error")->as_string(), "尚无通过的安全基线");
  EXPECT_EQ(*answers.at(3)->find("relation")->as_string(), "independent") << out;
  // The completed linkage probe has left no applied PL1 value behind, so there is nothing for this
  // step to restore.
  EXPECT_EQ(*answers.at(4)->find("error")->as_string(), "当前没有可恢复的 Intel PL1 应用值");

  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"probe_pl1_pl2_linkage","safe_baseline":"pass","die_while_lowered":true}])");
  r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  EXPECT_EQ(r.exit_code, platform::sim::kCrashExitCode);
  const std::string probe = journal(tuning::kPowerLimitProbeJournalFile);
  ASSERT_TRUE(testing::host_file_exists(probe));
  // PL1 lowered to 124 W (992 units of 0.125 W).
  EXPECT_EQ(read_register(), (kOriginal & ~std::uint64_t{0x7FFF}) | 0x3E0);
  start("200 1");
  EXPECT_EQ(read_register(), kOriginal);
  EXPECT_FALSE(testing::host_file_exists(probe));
}

}  // namespace
}  // namespace kova

// The voltage journal's start-up replay on real desktop starts: on the adapter
// platform the original core word goes back and the journal goes; elsewhere, or while
// a protected game runs, the journal stays and the recovery reports the step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/startup_recovery.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/intel_voltage_transaction/replay.h"
#include "tuning/intel_voltage_transaction/voltage_restore_owner.h"

namespace kova {
namespace {

using platform::sim::MachineState;
using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;
namespace voltage = tuning::voltage;

constexpr const char* kStepPrefix = "Intel 负压探针恢复日志处理失败: ";
constexpr std::uint32_t kOriginalVoltage = 0x00001234;
constexpr std::uint32_t kTarget = 0xFF601234;  // five steps lower

const voltage::HardwareKey kAdapterKey{"GenuineIntel",
                                       "13th Gen Intel(R) Core(TM) i7-13700KF",
                                       6,
                                       183,
                                       1,
                                       "MPG Z790 EDGE WIFI (MS-7D91)",
                                       "H.E0"};

class VoltageRecoveryDesktopTest : public testing::ScratchMachineTest {
 protected:
  // Seeds the machine from `profile` ("" the default PC) with the target in force and
  // the journal left behind (or, without `leave_journal`, as the profile has it).
  void seed(const std::string& profile, const std::function<void(MachineState&)>& change = {},
            bool leave_journal = true) {
    auto state =
        profile.empty()
            ? platform::sim::decode_machine_state(platform::sim::default_machine_profile())
            : platform::sim::decode_machine_state(testing::read_host_file(
                  (std::filesystem::path(__FILE__).parent_path() / "../fixtures/machines" / profile)
                      .string()));
    ASSERT_TRUE(state) << state.error().message;
    if (state->pawnio && state->pawnio->oc_mailbox && leave_journal)
      state->pawnio->oc_mailbox->written_core = kTarget;
    if (change) change(*state);
    auto host = SimHost::open({.root = root_, .seed = *state});
    ASSERT_TRUE(host) << host.error().message;
    journal_ = on_host(*voltage::voltage_journal_path((*host)->platform().environment));
    std::filesystem::create_directories(std::filesystem::path(journal_).parent_path());
    if (!leave_journal) return;
    const voltage::Journal journal{
        4, voltage::current_voltage_backend_identity(), kAdapterKey, kOriginalVoltage, kTarget, 0};
    testing::write_host_file(journal_, voltage::write_voltage_journal_text(journal));
  }
  std::optional<std::uint32_t> core_word() {
    const MachineState s = testing::read_machine(root_);
    return s.pawnio && s.pawnio->oc_mailbox ? s.pawnio->oc_mailbox->written_core : std::nullopt;
  }
  // One desktop start: the recovery status it settles on and its standard error.
  std::pair<std::string, std::string> start() {
    DesktopProcess app(root_);
    EXPECT_TRUE(app.started()) << app.stderr_text();
    std::string status;
    EXPECT_TRUE(eventually([&] {
      status = app.invoke("startup_recovery_status");
      return status == "200 1" || status == "200 2";
    })) << app.stderr_text();
    return {status, app.stderr_text()};
  }
  std::string journal_;
};

TEST_F(VoltageRecoveryDesktopTest, TheAdapterPlatformGetsItsOriginalBack) {
  // One busy answer to each command: the desktop's busy wait runs on real time, and
  // the read after a busy one finds the answer however late a loaded machine makes it.
  seed("voltage-adapter.json", [](MachineState& s) { s.pawnio->oc_mailbox->busy_reads = 1; });
  const auto [status, log] = start();
  EXPECT_EQ(status, "200 1") << log;
  EXPECT_FALSE(std::filesystem::exists(journal_));
  EXPECT_EQ(core_word(), kOriginalVoltage);
  EXPECT_EQ(log.find(kStepPrefix), std::string::npos) << log;
}

TEST_F(VoltageRecoveryDesktopTest, JournalsThatStayWithTheirStep) {
  struct Case {
    const char* what;
    std::string profile;
    std::function<void(MachineState&)> change;
    std::string message;
    std::string journal_text = "";  // in place of the journal written for the adapter
  };
  const Case cases[] = {
      {"the default PC", "", {}, voltage::kParametersMismatch},
      {"a protected game runs", "voltage-adapter.json",
       [](MachineState& s) {
         s.processes.push_back(platform::sim::SimProcess{.pid = 8800,
                                                         .parent_pid = 5012,
                                                         .exe_name = "VALORANT.EXE",
                                                         .image_path = "C:\\Riot\\VALORANT.EXE",
                                                         .session_id = 1});
       },
       "存在受保护会话，保留电压日志，退出后恢复"},
      {"an unparsable journal", "voltage-adapter.json", {}, voltage::kJournalUnreadable,
       R"({"schema":4,"hardware":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::remove_tree(root_);
    root_ = testing::make_scratch_folder("m");
    seed(c.profile, c.change);
    if (!c.journal_text.empty()) testing::write_host_file(journal_, c.journal_text);
    const std::string before = testing::read_host_file(journal_);
    const auto [status, log] = start();
    EXPECT_EQ(status, "200 2") << log;
    EXPECT_NE(log.find(std::string(kStepPrefix) + c.message + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(app::kRecoveryFailedSummary), std::string::npos) << log;
    EXPECT_EQ(testing::read_host_file(journal_), before);
  }
}

// A stand-in killed at each step of writing its journal, all before its first mailbox
// write, then a desktop start: no torn journal is there to hold every later start's
// hardware writes closed, the writer's temporary is swept, and the mailbox was never
// written.
TEST_F(VoltageRecoveryDesktopTest, AStandInKilledWhileWritingItsJournalLeavesTheNextStartOpen) {
  constexpr const char* kScript = "C:\\Users\\Player\\voltage-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\voltage-out.json";
  for (const char* spec : {"crash:WriteFile@0", "crash:FlushFileBuffers@0", "crash:SetFileInformationByHandle@0"}) {
    SCOPED_TRACE(spec);
    testing::remove_tree(root_);
    root_ = testing::make_scratch_folder("m");
    seed("voltage-adapter.json", {}, false);
    testing::write_host_file(
        on_host(kScript), R"([{"op":"voltage_transaction","journal":5,"hold_seconds":1,"sampler":"pass"}])");
    const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE)
                       .run({kScript, kOut}, {{"KOVA_SIM_FAULTS", spec}});
    ASSERT_EQ(r.exit_code, platform::sim::kCrashExitCode) << r.stderr_data;
    EXPECT_FALSE(std::filesystem::exists(journal_));

    const auto [status, log] = start();
    EXPECT_EQ(status, "200 1") << log;
    EXPECT_EQ(log.find(kStepPrefix), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(journal_));
    EXPECT_EQ(core_word(), std::nullopt);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(journal_).parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(voltage::kVoltageJournalFile), std::string::npos)
          << entry.path();
  }
}

// The stand-in's voltage transactions on the adapter platform, past its write
// refusal: each way a hold ends, and the journal a changed ring leaves for the replay.
TEST_F(VoltageRecoveryDesktopTest, TheStandInsTransactionsEndAsTheirCallersWould) {
  seed("voltage-adapter.json", {}, false);
  constexpr const char* kScript = "C:\\Users\\Player\\voltage-script.json";
  constexpr const char* kOut = "C:\\Users\\Player\\voltage-out.json";
  testing::write_host_file(
      on_host(kScript),
      R"([{"op":"voltage_transaction","journal":5,"hold_seconds":3,"sampler":"pass"},)"
      R"({"op":"voltage_transaction","journal":10,"hold_seconds":3,"stop_after_ms":1000,)"
      R"("sampler":"pass"},)"
      R"({"op":"voltage_transaction","journal":15,"hold_seconds":30,"sampler":"hot"},)"
      R"({"op":"voltage_transaction","journal":5,"hold_seconds":3,"cancel":true,"sampler":"pass"},)"
      R"({"op":"voltage_transaction","journal":5,"hold_seconds":3,"sampler":"none"},)"
      R"({"op":"voltage_transaction","journal":5,"hold_seconds":3,"stop_after_ms":500,)"
      R"("sampler":"pass","during_hold":{"op":"pawnio","oc_mailbox":{"ring":7}}},)"
      R"({"op":"recover_voltage_journal"}])");
  const auto r = testing::ModeRunner(root_, KOVA_TUNING_DRIVE_EXECUTABLE).run({kScript, kOut});
  const std::string out = testing::read_host_file(on_host(kOut));
  ASSERT_EQ(r.exit_code, 0) << out;
  const auto answers = *json::parse(out);
  auto ended = [](const std::string& error, bool pending) {
    return json::write_compact(
        json::Value::object({{"error", error}, {"journal_pending", pending}}));
  };
  EXPECT_EQ(json::write_compact(*answers.at(0)), R"({"completed":true,"journal_pending":false})");
  EXPECT_EQ(json::write_compact(*answers.at(1)), R"({"completed":false,"journal_pending":false})");
  EXPECT_EQ(json::write_compact(*answers.at(2)),
            ended(std::string("CPU 温度达到 96.0 C，触发 95 C 安全停止") +
                      voltage::kRestoredExactly,
                  false));
  EXPECT_EQ(json::write_compact(*answers.at(3)), ended(voltage::kCancelledBeforeWrite, false));
  EXPECT_EQ(json::write_compact(*answers.at(4)), ended(voltage::kSamplerSourceUnavailable, false));
  EXPECT_EQ(json::write_compact(*answers.at(5)),
            ended(std::string(voltage::kTestEnded) + voltage::kRestoreSeparator +
                      voltage::kRingChanged,
                  true));
  EXPECT_EQ(json::write_compact(*answers.at(6)),
            json::write_compact(json::Value::object({{"error", voltage::kRingChanged}})));
  EXPECT_TRUE(std::filesystem::exists(journal_));
  EXPECT_EQ(core_word(), 0xFF600000u);  // the target stays: the ring is another tool's
}

}  // namespace
}  // namespace kova

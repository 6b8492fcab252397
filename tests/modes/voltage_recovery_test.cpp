// The voltage journal's start-up replay on real desktop starts: on the adapter
// platform the original core word goes back and the journal goes; elsewhere, or while
// a protected game runs, the journal stays and the recovery reports the step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/startup_recovery.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/sim_host.h"
#include "support/sim_test.h"
#include "tuning/intel_voltage_transaction/journal.h"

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
  // the journal left behind.
  void seed(const std::string& profile, const std::function<void(MachineState&)>& change = {}) {
    auto state =
        profile.empty()
            ? platform::sim::decode_machine_state(platform::sim::default_machine_profile())
            : platform::sim::decode_machine_state(testing::read_host_file(
                  (std::filesystem::path(__FILE__).parent_path() / "../fixtures/machines" / profile)
                      .string()));
    ASSERT_TRUE(state) << state.error().message;
    if (state->pawnio && state->pawnio->oc_mailbox)
      state->pawnio->oc_mailbox->written_core = kTarget;
    if (change) change(*state);
    auto host = SimHost::open({.root = root_, .seed = *state});
    ASSERT_TRUE(host) << host.error().message;
    journal_ = on_host(*voltage::voltage_journal_path((*host)->platform().environment));
    std::filesystem::create_directories(std::filesystem::path(journal_).parent_path());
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
  seed("voltage-adapter.json");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::remove_tree(root_);
    root_ = testing::make_scratch_folder("m");
    seed(c.profile, c.change);
    const std::string before = testing::read_host_file(journal_);
    const auto [status, log] = start();
    EXPECT_EQ(status, "200 2") << log;
    EXPECT_NE(log.find(std::string(kStepPrefix) + c.message + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(app::kRecoveryFailedSummary), std::string::npos) << log;
    EXPECT_EQ(testing::read_host_file(journal_), before);
  }
}

}  // namespace
}  // namespace kova

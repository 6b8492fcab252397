// A desktop killed around its timer scan's child (reading the child's result, deleting
// the result file) leaves the result file in the temporary folder; the next start
// takes it away.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

class TimerScanRestart : public testing::ScratchMachineTest {
 protected:
  // A desktop on the machine whose start-up recovery has passed.
  std::unique_ptr<DesktopProcess> start() {
    // The scan child keeps the desktop's simulated time: its sleeps cost no real time.
    auto app = std::make_unique<DesktopProcess>(root_, std::vector<std::string>{}, std::vector<std::string>{"KOVA_SIM_CLOCK=virtual"});
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(eventually([&] { return app->invoke("startup_recovery_status") == "200 1"; })) << app->stderr_text();
    return app;
  }
  std::string scan_folder() {
    return on_machine([](SimHost& h) { return h.temp_folder() + "/Brumel/timer-scan"; });
  }
  std::set<std::string> scan_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scan_folder(), ec))
      out.insert(entry.path().filename().string());
    return out;
  }
};

TEST_F(TimerScanRestart, TheResultFileOfADesktopKilledAroundItsScanGoesAtTheNextStart) {
  std::size_t left = 0;
  for (const char* spec : {"crash:ReadFile@0", "crash:SetFileInformationByHandle@0"}) {
    SCOPED_TRACE(spec);
    auto app = start();
    auto armed = app->client().Post("/__test/machine", app->auth(), R"({"op":"fault","spec":")" + std::string(spec) + R"("})",
                                    "application/json");
    ASSERT_TRUE(armed && armed->status == 200);
    app->invoke("timer_precision", R"({"request":{"action":"scan","samples":96}})");
    ASSERT_EQ(app->wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode) << app->stderr_text();
    left += scan_files().size();
    app = start();
    EXPECT_EQ(scan_files(), std::set<std::string>());
  }
  EXPECT_GE(left, 2u) << "the kills left no result file behind";
}

}  // namespace
}  // namespace kova

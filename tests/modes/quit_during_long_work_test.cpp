// A quit while long work runs in the desktop, through the real executable: the timer
// scan's probe, the long-frame diagnostic's sidecar and the capture-chain check each
// last far longer than a quit may take (the scan over a minute of real time, the other
// two against a PresentMon console that takes minutes). At SIGTERM the desktop ends
// them and itself within the quit's bound, leaves none of its children running, and
// the next start is the desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/sim_host.h"
#include "support/measurable_game.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

// Well inside what the work would take, and ample for a sanitized desktop's exit.
constexpr auto kQuitBound = 8s;

// Whether the host process runs (an ended one that is not yet reaped does not).
bool host_process_runs(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

class QuitDuringLongWork : public testing::ScratchMachineTest {
 protected:
  void SetUp() override {
    ScratchMachineTest::SetUp();
    auto host = SimHost::open({.root = root_});
    ASSERT_TRUE(host) << host.error().message;
    machine_ = std::move(*host);
  }
  void TearDown() override {
    machine_.reset();
    ScratchMachineTest::TearDown();
  }
  // The host ids of the machine's processes that the desktop `app` started.
  std::vector<std::uint32_t> children_of(const DesktopProcess& app) {
    const auto processes = machine_->machine().state().processes;
    const auto desktop = std::ranges::find_if(processes, [&](const auto& p) {
      return p.host_process && p.host_pid == static_cast<std::uint32_t>(app.pid());
    });
    std::vector<std::uint32_t> out;
    if (desktop == processes.end()) return out;
    for (const auto& p : processes)
      if (p.parent_pid == desktop->pid && p.host_pid) out.push_back(p.host_pid);
    return out;
  }
  bool long_frame_trace_runs() {
    return machine_->machine().with_state(platform::sim::MachineArea::traces, [](const auto& s) {
      return std::ranges::any_of(s.traces.sessions, [](const auto& x) { return x.name == "BrumelLongFrame"; });
    });
  }

  std::unique_ptr<SimHost> machine_;
};

TEST_F(QuitDuringLongWork, AQuitEndsTheWorkAndTheDesktopAndTheNextStartIsTheDesktop) {
  struct Case {
    const char* what;
    // The machine as the work needs it; empty when it was set up.
    std::function<std::string()> arrange;
    const char* command;
    const char* body;
    // True once the work is under way, given how many children the desktop had before.
    std::function<bool(const DesktopProcess&, std::size_t)> under_way;
  };
  const auto nothing = [] { return std::string(); };
  const auto a_child_runs = [this](const DesktopProcess& app, std::size_t before) {
    return children_of(app).size() > before;
  };
  const Case cases[] = {
      // A scan of this many samples takes well over a minute of real time.
      {"timer scan", nothing, "timer_precision", R"({"request":{"action":"scan","samples":360}})", a_child_runs},
      {"long-frame diagnostic",
       [this] { return testing::start_measurable_game(*machine_, testing::kStutteringFrames, testing::kSlowPresentMon); },
       "measure_presentmon_diagnostic", R"({"gameId":"g1","durationSeconds":30})",
       [this](const DesktopProcess&, std::size_t) { return long_frame_trace_runs(); }},
      // The probe first, then the console.
      {"capture-chain check", [this] { return testing::install_presentmon(*machine_, testing::kSlowPresentMon); },
       "measure_presentmon_conformance", "{}",
       [this](const DesktopProcess& app, std::size_t before) { return children_of(app).size() >= before + 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.arrange(), "");
    std::vector<std::uint32_t> children;
    {
      DesktopProcess app(root_);
      ASSERT_TRUE(app.started()) << app.stderr_text();
      const std::size_t before = children_of(app).size();
      auto work = std::async(std::launch::async, [&] { return app.invoke(c.command, c.body); });
      ASSERT_TRUE(eventually([&] { return c.under_way(app, before); })) << app.stderr_text();
      children = children_of(app);
      app.send_signal(SIGTERM);
      EXPECT_EQ(app.wait_for_exit(kQuitBound), 0) << app.stderr_text();
      work.get();
    }
    EXPECT_FALSE(children.empty());
    for (const std::uint32_t child : children) EXPECT_FALSE(host_process_runs(child)) << "child " << child;
    // The PresentMon service cancels the logs of a client that is gone.
    for (const auto& session : machine_->machine().state().traces.sessions)
      EXPECT_FALSE(session.name.starts_with("PMService_ETL_")) << session.name;
    DesktopProcess next(root_);
    EXPECT_TRUE(next.started()) << next.stderr_text();
    next.send_signal(SIGTERM);
    EXPECT_EQ(next.wait_for_exit(30s), 0) << next.stderr_text();
  }
}

}  // namespace
}  // namespace kova

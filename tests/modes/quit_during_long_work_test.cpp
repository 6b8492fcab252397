// A quit while long work runs in the desktop, through the real executable, for every
// work of the desktop's list of long work: the timer scan's probe, the long-frame
// diagnostic's sidecar and the capture-chain check against a PresentMon console that
// takes minutes, a CPU calibration, a memory cleanup over many programs, a login the
// account service does not answer, a resource measurement's settling, a DPC/ISR
// collection and a service that never finishes stopping. At SIGTERM the desktop ends
// the work and itself within the quit's bound, leaves none of its children or trace
// sessions running, writes none of the work's documents, and the next start is the
// desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/long_work.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/services/sim_services.h"
#include "platform/sim/sim_host.h"
#include "support/measurable_game.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

// Well inside what the work would take, and ample for a sanitized desktop's exit.
constexpr auto kQuitBound = 8s;
constexpr const char* kPriorityProbeJournals = "Brumel/runtime-priority-probe-journal";

// Whether the host process runs (an ended one that is not yet reaped does not).
bool host_process_runs(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

// The host's answer to a call still open as it closes, or a work's own answer that it
// stopped because the application is ending.
bool says_closing(const std::string& answer) {
  return answer.find("the application is closing") != std::string::npos ||
         answer.find("正在退出") != std::string::npos;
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
    services_.reset();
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
  bool trace_runs(const std::string& name) {
    return machine_->machine().with_state(platform::sim::MachineArea::traces, [&](const auto& s) {
      return std::ranges::any_of(s.traces.sessions, [&](const auto& x) { return x.name == name; });
    });
  }
  bool any_trace_of_ours_runs() {
    return machine_->machine().with_state(platform::sim::MachineArea::traces, [](const auto& s) {
      return std::ranges::any_of(s.traces.sessions,
                                 [](const auto& x) { return x.name.starts_with("Brumel"); });
    });
  }
  // A host path under the user's roaming application data.
  std::string roaming_file(const std::string& name) const {
    return machine_->appdata_folder() + "/" + name;
  }
  // The outside services, started on the machine's root the first time a row needs them.
  testing::OutsideServices& services() {
    if (!services_) {
      services_ = std::make_unique<testing::OutsideServices>(root_);
      EXPECT_TRUE(services_->start()) << services_->first_output();
    }
    return *services_;
  }
  bool asked_for(const std::string& path) {
    const json::Value log = services().control(R"({"op":"log"})");
    const json::Value* requests = log.find("requests");
    if (!requests || !requests->as_array()) return false;
    return std::ranges::any_of(*requests->as_array(), [&](const json::Value& r) {
      return *r.find("path")->as_string() == path;
    });
  }
  // Background programs enough for a cleanup that trims them in turn for many seconds.
  void start_background_programs(int count) {
    auto& files = machine_->platform().files;
    ASSERT_TRUE(files.create_directory("C:\\Tools"));
    for (int i = 0; i < count; ++i) {
      const std::string name = "helper" + std::to_string(i) + ".exe";
      const std::string image = "C:\\Tools\\" + name;
      ASSERT_TRUE(files.write_whole(image, std::span<const char>("MZ", 2)));
      platform::sim::SimProcess p{.exe_name = name, .image_path = image};
      p.session_id = machine_->machine().self_entry()->session_id;
      p.working_set = {
          .bytes = 300 << 20, .full = 300 << 20, .floor = 8 << 20, .private_bytes = 300 << 20};
      machine_->machine().start_process(std::move(p));
    }
  }
  // How many files a folder under the user's roaming application data holds.
  std::size_t files_in(const std::string& folder) const {
    std::error_code ec;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(roaming_file(folder), ec))
      if (entry.is_regular_file()) ++count;
    return count;
  }
  // The library game "One" running once, afresh, with PresentMon as `presentmon` says.
  std::string one_game_running(const std::string& presentmon) {
    end_programs("one.exe");
    return testing::start_measurable_game(*machine_, testing::kStutteringFrames, presentmon);
  }
  void end_programs(const std::string& exe_name) {
    for (const auto& p : machine_->machine().state().processes)
      if (p.exe_name == exe_name) machine_->machine().exit_process(p.pid);
  }
  bool a_background_program_was_trimmed() {
    const auto processes = machine_->machine().state().processes;
    return std::ranges::any_of(processes, [](const auto& p) {
      return p.exe_name.starts_with("helper") && p.working_set.bytes < p.working_set.full;
    });
  }

  std::unique_ptr<SimHost> machine_;
  std::unique_ptr<testing::OutsideServices> services_;
};

TEST_F(QuitDuringLongWork, AQuitEndsEveryListedWorkAndTheDesktopAndTheNextStartIsTheDesktop) {
  struct Row {
    // The machine as the work needs it; empty when it was set up.
    std::function<std::string()> arrange;
    const char* command;
    const char* body;
    // True once the work is under way, given how many children the desktop had before.
    std::function<bool(const DesktopProcess&, std::size_t)> under_way;
    // Whether the work started children of the desktop (each must be gone after).
    bool has_children;
    // The documents (under the roaming application data) the work would write had it
    // run to its end.
    std::vector<std::string> not_written;
    // What the machine must show once the desktop has ended; empty when nothing.
    std::function<std::string()> left_behind = [] { return std::string(); };
  };
  const auto nothing = [] { return std::string(); };
  const auto a_child_runs = [this](const DesktopProcess& app, std::size_t before) {
    return children_of(app).size() > before;
  };
  const auto answer_shows = [](const char* command, const char* body, const char* text) {
    return [=](const DesktopProcess& app, std::size_t) {
      return app.invoke(command, body).find(text) != std::string::npos;
    };
  };
  const std::map<std::string, Row, std::less<>> rows = {
      // A scan of this many samples takes well over a minute of real time.
      {"timer_precision scan",
       {nothing,
        "timer_precision",
        R"({"request":{"action":"scan","samples":360}})",
        a_child_runs,
        true,
        {}}},
      {"measure_presentmon_diagnostic",
       {[this] { return one_game_running(testing::kSlowPresentMon); }, "measure_presentmon_diagnostic",
        R"({"gameId":"g1","durationSeconds":30})",
        [this](const DesktopProcess&, std::size_t) { return trace_runs("BrumelLongFrame"); },
        true,
        {}}},
      // A frame capture against a console that takes minutes.
      {"measure_presentmon_sample",
       {[this] { return one_game_running(testing::kSlowPresentMon); }, "measure_presentmon_sample",
        R"({"gameId":"g1","durationSeconds":30})", a_child_runs, true, {}}},
      // The probe first, then the console.
      {"measure_presentmon_conformance",
       {[this] { return testing::install_presentmon(*machine_, testing::kSlowPresentMon); },
        "measure_presentmon_conformance",
        "{}",
        [this](const DesktopProcess& app, std::size_t before) {
          return children_of(app).size() >= before + 2;
        },
        true,
        {}}},
      // Every CPU Set of the default machine in turn: many seconds of measuring. No
      // library game may run meanwhile.
      {"cpu_intelligence calibrate",
       {[this] {
          end_programs("one.exe");
          return std::string();
        },
        "cpu_intelligence",
        R"({"request":"calibrate"})",
        answer_shows("cpu_intelligence", R"({"request":"status"})", R"("running":true)"),
        false,
        {"Brumel/cpu-intelligence/profile-v7.json", "Brumel/cpu-intelligence/history-v1.json"}}},
      {"memory_optimizer_cleanup",
       {[this] {
          start_background_programs(150);
          return std::string();
        },
        "memory_optimizer_cleanup",
        "{}",
        [this](const DesktopProcess&, std::size_t) { return a_background_program_was_trimmed(); },
        false,
        {"Brumel/memory-last-report.json"}}},
      // The service holds the login's answer back far longer than a quit may take.
      {"account login",
       {[this] {
          services().control(
              R"({"op":"account","create":{"account":"ann","password":"pass word 1"}})");
          services().control(
              R"({"op":"fault","path":"/api/v1/auth/login","answer":{"delay_ms":600000}})");
          return std::string();
        },
        "account",
        R"({"request":{"action":"login","account":"ann","password":"pass word 1","remember_password":false,"auto_login":false}})",
        [this](const DesktopProcess&, std::size_t) { return asked_for("/api/v1/auth/login"); },
        false,
        {"com.vendrel.brumel/account-pending-release.bin"}}},
      // In the tray the measurement first settles for half a minute.
      {"measure_runtime_resource_baseline",
       {nothing,
        "measure_runtime_resource_baseline",
        R"({"mode":"tray"})",
        answer_shows("runtime_resource_baseline_status", "{}", R"("busy":true)"),
        false,
        {}}},
      {"measure_dpc_isr",
       {nothing,
        "measure_dpc_isr",
        R"({"durationS":30})",
        [this](const DesktopProcess&, std::size_t) { return trace_runs("BrumelDpcIsr"); },
        false,
        {}}},
      // A game probe holds the game's raised priority for ten seconds, its journal
      // written; the quit puts the priority back and settles the journal.
      {"runtime_probe game",
       {[this] { return one_game_running(R"({"op": "presentmon", "state": "installed"})"); }, "runtime_probe",
        R"({"req":{"capability":"game_process_priority_high","game_id":"g1","hold_seconds":10}})",
        [this](const DesktopProcess&, std::size_t) { return files_in(kPriorityProbeJournals) > 0; }, false, {},
        [this] { return files_in(kPriorityProbeJournals) > 0 ? std::string("a probe journal left") : std::string(); }}},
      // SysMain takes ten minutes to stop: the apply waits on its stop pending.
      {"tweak_apply service",
       {[this] {
          auto sysmain = machine_->services().service("SysMain");
          if (!sysmain) return std::string("no SysMain");
          sysmain->stop_delay_ms = 600000;
          machine_->services().install(*sysmain);
          return std::string();
        },
        "tweak_apply",
        R"({"id":"sysmain_off"})",
        [this](const DesktopProcess&, std::size_t) {
          const auto sysmain = machine_->services().service("SysMain");
          return sysmain && sysmain->state == platform::svc::kStopPending;
        },
        false,
        {}}},
  };
  for (const app::LongWork& work : app::kLongWork) {
    if (work.test != app::QuitTest::long_work) continue;
    SCOPED_TRACE(std::string(work.name));
    const auto row = rows.find(work.name);
    if (row == rows.end()) {
      ADD_FAILURE() << "no quit row for the long work " << work.name;
      continue;
    }
    const Row& c = row->second;
    ASSERT_EQ(c.arrange(), "");
    std::vector<std::uint32_t> children;
    {
      DesktopProcess app(root_);
      ASSERT_TRUE(app.started()) << app.stderr_text();
      // The tray is there: the desktop's start is over.
      ASSERT_TRUE(app.stderr_shows("托盘 brumel-tray 已创建")) << app.stderr_seen();
      const std::size_t before = children_of(app).size();
      auto call = std::async(std::launch::async, [&] { return app.invoke(c.command, c.body); });
      ASSERT_TRUE(eventually([&] { return c.under_way(app, before); }))
          << (call.wait_for(5s) == std::future_status::ready ? call.get() : "")
          << app.stderr_text();
      children = children_of(app);
      app.send_signal(SIGTERM);
      EXPECT_EQ(app.wait_for_exit(kQuitBound), 0) << app.stderr_text();
      const std::string answer = call.get();
      // The call in flight is told the application is closing: by the host as it closes,
      // or by the work as it stopped just before.
      EXPECT_TRUE(says_closing(answer)) << answer;
    }
    EXPECT_EQ(!children.empty(), c.has_children);
    for (const std::uint32_t child : children)
      EXPECT_FALSE(host_process_runs(child)) << "child " << child;
    EXPECT_FALSE(any_trace_of_ours_runs());
    for (const std::string& document : c.not_written)
      EXPECT_FALSE(testing::host_file_exists(roaming_file(document))) << document;
    EXPECT_EQ(c.left_behind(), "");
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

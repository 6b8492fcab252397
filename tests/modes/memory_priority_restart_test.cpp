// A memory cleanup lowers the memory priority of background programs under a journal
// per process; the desktop then dies, and one of the programs ends before the next
// start. That start gives the running program its level back and takes both journals
// away.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/sim_host.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimHost;
using testing::DesktopProcess;
using testing::eventually;

// SetUp places the two programs and keeps their pids by name; the test then runs one desktop,
// kills it, ends one program and starts a second desktop. The outcome is read from outside the
// desktop: journals lists the folder on the host and level reads the process entry in the machine
// state. pids_ ties the two together, since a pid begins a journal's file name and also finds the
// entry.
constexpr const char* kCleanupSettings =
    R"({"mode":"expert_manual","backgroundMemoryPriorityEnabled":true,"autoCleanupEnabled":false,)"
    R"("autoCleanupThresholdPercent":20,"autoCleanupCommitThresholdPercent":85,"autoCleanupIntervalSeconds":30,)"
    R"("autoCleanupCooldownSeconds":180,"autoCleanupMinGameUptimeSeconds":45,"autoCleanupMaxDiskQueueLength":2.0,)"
    R"("autoCleanupMaxPageFaultsPerSecond":5000,"autoCleanupMaxDiskWriteBytesPerSecond":134217728})";

class MemoryPriorityRestart : public testing::ScratchMachineTest {
 protected:
  // Two background programs at level 5, big enough to be trimmed.
  void SetUp() override {
    ScratchMachineTest::SetUp();
    on_machine([&](SimHost& h) {
      auto& files = h.platform().files;
      ASSERT_TRUE(files.create_directory("C:\\Tools"));
      for (const char* name : {"notes.exe", "helper.exe"}) {
        const std::string image = std::string("C:\\Tools\\") + name;
        // A failing ASSERT returns from the lambda alone, and for that the lambda has to return
        // void.
        ASSERT_TRUE(files.write_whole(image, std::span<const char>("MZ", 2)));
        platform::sim::SimProcess p{.exe_name = name, .image_path = image, .memory_priority = 5};
        p.session_id = h.machine().self_entry()->session_id;
        p.working_set = {.bytes = 300 << 20, .full = 300 << 20, .floor = 8 << 20, .private_bytes = 300 << 20};
        pids_[name] = h.machine().start_process(std::move(p));
      }
    });
  }
  // The journal files of the memory cleanup (the desktop's own web view processes are
  // trimmed too).
  std::set<std::string> journals() {
    const std::string folder = on_machine([](SimHost& h) { return h.appdata_folder() + "/Brumel/memory-priority-journal"; });
    std::set<std::string> out;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives no entries instead of an
    // exception, so a missing folder reads as an empty set.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
    return out;
  }
  std::uint32_t level(const char* name) {
    return on_machine([&](SimHost& h) {
      return h.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
        // An entry with an exit time is passed over, so an ended program has no level even if its
        // entry is still listed.
        for (const auto& p : s.processes)
          if (p.pid == pids_[name] && p.exit_filetime == 0) return p.memory_priority;
        // 99 matches neither 1 nor 5, so a missing program fails either comparison. The suffix
        // keeps both returns of the lambda the same type.
        return 99u;
      });
    });
  }
  std::map<std::string, std::uint32_t> pids_;
};

TEST_F(MemoryPriorityRestart, TheNextStartRestoresRunningProgramsAndDropsTheJournalsOfEndedOnes) {
  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_TRUE(app.invoke("memory_optimizer_save_settings", kCleanupSettings).starts_with("200 "));
    const std::string cleaned = app.invoke("memory_optimizer_cleanup");
    ASSERT_TRUE(cleaned.starts_with("200 ")) << cleaned;
    // The dash after the pid matters: without it pid 12 would also match a file of pid 123.
    for (const char* name : {"notes.exe", "helper.exe"})
      ASSERT_TRUE(std::ranges::any_of(journals(), [&](const std::string& file) {
        return file.starts_with(std::to_string(pids_[name]) + "-");
      })) << name << " " << cleaned;
    EXPECT_EQ(level("notes.exe"), 1u);
    // SIGKILL cannot be caught, so the desktop gets no chance to restore levels on its way out.
    // Its end is awaited before the machine is changed.
    app.send_signal(SIGKILL);
    ASSERT_TRUE(app.wait_for_exit(30s));
  }
  // With the first desktop gone, helper.exe ends unobserved, and its journal is left for the next
  // start to deal with.
  on_machine([&](SimHost& h) { ASSERT_TRUE(h.machine().exit_process(pids_["helper.exe"])); });

  DesktopProcess app(root_);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // A started process may still be recovering, so the journals and the level are read after the
  // status turns to 1.
  ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; })) << app.stderr_text();
  EXPECT_EQ(journals(), std::set<std::string>());
  EXPECT_EQ(level("notes.exe"), 5u) << "the running program has its level back";
}

}  // namespace
}  // namespace kova

// The installer hand-off on the simulated machine: the installer out of the package
// into a folder of its own, checked and held while the shell starts it with "/P
// /UPDATE", then the process's end; every failure leaves nothing behind.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sys_error.h"
#include "support/sim_test.h"
#include "unit/update/app_update_fixture.h"
#include "update/app_update_installer.h"

namespace kova::update {
namespace {

using namespace testing;

class AppUpdateInstaller : public kova::testing::SimTest {
 protected:
  Result<void> launch(const std::string& package, const std::string& version = "0.1.124") {
    auto& p = platform();
    const InstallerHandOffPlatform hand_off{
        p.files, p.environment, p.random, p.processes, p.shell_execute, [this](int code) {
          ended_with_ = code;
          // The process ends while the installer is held.
          auto writer = platform().files.open_file(installer_path(), {.write = true},
                                                   {.read = true, .write = true},
                                                   platform::Disposition::open_existing);
          if (writer) (void)platform().files.close(*writer);
          writer_refused_ = !writer && writer.error().code == platform::win32::kSharingViolation;
        }};
    return launch_update_installer(hand_off, signed_release(package, version), package);
  }
  std::vector<platform::sim::SimShellRun> runs() {
    return machine().with_state(
        platform::sim::MachineArea::identity,
        [](const platform::sim::MachineState& s) { return s.installer_runs; });
  }
  // The folders the hand-off made in the temporary folder.
  std::vector<std::string> installer_folders() {
    std::vector<std::string> out;
    const auto temp = *platform().environment.temp_folder();
    auto listed = platform().directories.list(temp);
    if (!listed) return out;
    for (const auto& entry : *listed)
      if (entry.name.starts_with(kInstallerFolderPrefix)) out.push_back(temp + entry.name);
    return out;
  }
  std::string installer_path() {
    const auto folders = installer_folders();
    return folders.empty() ? std::string() : folders.front() + "\\Kova_0.1.124_x64-setup.exe";
  }

  std::optional<int> ended_with_;
  bool writer_refused_ = false;
};

TEST_F(AppUpdateInstaller, TheHeldInstallerRunsPassivelyAndTheProcessEnds) {
  const std::string package = played_installer_package("0.1.124");
  ASSERT_TRUE(launch(package));
  EXPECT_EQ(ended_with_, 0);
  EXPECT_TRUE(writer_refused_);
  ASSERT_EQ(runs().size(), 1u);
  const platform::sim::SimShellRun run = runs()[0];
  EXPECT_EQ(run.verb, "open");
  EXPECT_EQ(run.file, installer_path());
  EXPECT_TRUE(
      run.file.starts_with(*platform().environment.temp_folder() + "kova-update-installer-"))
      << run.file;
  EXPECT_EQ(run.parameters, "/P /UPDATE");
  EXPECT_EQ(run.program, "nsis_installer");
  EXPECT_EQ(run.parent_pid, machine().self_pid());
  // What a person at the machine sees of it.
  platform::sim::SimControl control(machine(), nullptr);
  EXPECT_EQ(control.handle(R"({"op":"installer_runs"})"),
            R"({"runs":[{"verb":"open","file":)" + json::write_compact(json::Value(run.file)) +
                R"(,"parameters":"/P /UPDATE","program":"nsis_installer","parent_pid":)" +
                std::to_string(run.parent_pid) + R"(,"exit_code":0}]})");
}

TEST_F(AppUpdateInstaller, AFailedHandOffLeavesNothingAndTheProcessRuns) {
  struct Case {
    const char* what;
    std::string package;
    std::function<void()> arm;
    std::string detail;
  };
  const std::string played = played_installer_package("0.1.124");
  for (const Case& c : std::vector<Case>{
           {"the shell refuses", played, [this] { faults().fail_next("ShellExecuteW", 1155); },
            platform::os_error_text(platform::sys_error(1155))},
           {"the file changed before the shell had it", played,
            [this] {
              faults().alter_next_handle_read([](std::string bytes) { return bytes + "x"; });
            },
            "安装器与更新包记录不一致，未启动"},
           {"no program the shell can start",
            installer_package("0.1.124"),
            {},
            platform::os_error_text(platform::sys_error(platform::win32::kBadExeFormat))},
           {"another version's installer",
            played_installer_package("0.1.125"),
            {},
            "更新包中没有可用的安装器"},
           {"no archive", "not a zip", {}, "更新包不是有效的 ZIP"},
       }) {
    if (c.arm) c.arm();
    auto launched = launch(c.package);
    ASSERT_FALSE(launched) << c.what;
    EXPECT_EQ(launched.error().message, "NSIS 安装器启动失败：" + c.detail) << c.what;
    EXPECT_FALSE(ended_with_) << c.what;
    EXPECT_TRUE(runs().empty()) << c.what;
    EXPECT_TRUE(installer_folders().empty()) << c.what;
    faults().clear();
  }
}

}  // namespace
}  // namespace kova::update

// What Kova hands to another program by its path — the update's installer, the logon
// task's definition, the PresentMon package, the WebView2 installer — against a
// program of the user that watches for Kova's new file and, as it is written, closed
// or handed over, renames it and puts its own in its place. The elevated program's
// file lies where no such program can touch it (or, for the task, nowhere at all), so
// nothing planted is started, installed or registered.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "measure/presentmon/presentmon_install.h"
#include "measure/presentmon/presentmon_installer_state.h"
#include "platform/paths.h"
#include "platform/sim/live_player/sim_webview2_installer.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/presentmon/sim_vendor_package.h"
#include "platform/sim/processes/sim_images.h"
#include "platform/sim/services/sim_msiexec.h"
#include "storage/sha256.h"
#include "support/sim_test.h"
#include "unit/update/app_update_fixture.h"
#include "update/app_update_installer.h"
#include "update/component_folder.h"
#include "update/live_player_state.h"
#include "update/webview2_installer.h"
#include "update/webview2_runtime.h"

namespace kova::ipc {
namespace {

enum class HandOver { app_installer, logon_task, presentmon_package, webview2_installer };

const char* name_of(HandOver h) {
  switch (h) {
    case HandOver::app_installer: return "the update's installer";
    case HandOver::logon_task: return "the logon task";
    case HandOver::presentmon_package: return "the PresentMon package";
    case HandOver::webview2_installer: return "the WebView2 installer";
  }
  return "";
}

constexpr std::uint64_t kWebView2Size = 200'000;
const char* kPlantedCommand = "C:\\Users\\Player\\Downloads\\not-kova.exe";

std::string webview2_installer() { return platform::sim::simulated_webview2_installer(kWebView2Size); }

// What the watcher puts in place of a file it finds: a program the shell would start,
// and a task definition that runs its own command at the highest level.
std::string planted_for(const std::string& name) {
  if (name.ends_with(".xml"))
    return "\xFF\xFE<Task><Principals><Principal><RunLevel>HighestAvailable</RunLevel></Principal></Principals>"
           "<Actions><Exec><Command>" +
           std::string(kPlantedCommand) + "</Command></Exec></Actions></Task>";
  return platform::sim::write_sim_image(
      json::Value::object({{"program", json::Value(platform::sim::kNsisInstallerProgram)}, {"planted", true}}),
      std::nullopt);
}

class HandOverSwaps : public testing::SimTest {
 protected:
  std::string temp() { return *platform().environment.temp_folder(); }
  std::string control(const std::string& request) {
    platform::sim::SimControl c(machine(), &faults());
    c.attach_files(&platform().files, host().program_files_folder());
    c.attach_drive(root_);
    return c.handle(request);
  }
  // Where a hand-over's file may be found in the temporary folder: the folders made for
  // it (their one file), or files named like the old task definition.
  std::vector<std::string> handed_files() {
    std::vector<std::string> out;
    auto listed = platform().directories.list(temp());
    if (!listed) return out;
    for (const auto& entry : *listed) {
      const std::string path = temp() + entry.name;
      if (entry.name.starts_with("kova-autostart-")) out.push_back(path);
      if (!entry.is_directory) continue;
      for (std::string_view prefix : {std::string_view(update::kInstallerFolderPrefix),
                                      std::string_view(update::kWebView2HandOverPrefix),
                                      std::string_view(measure::kPresentMonHandOverPrefix)})
        if (entry.name.starts_with(prefix))
          for (const auto& inner : platform().directories.list(path).value_or(std::vector<platform::DirectoryEntry>{}))
            out.push_back(path + "\\" + inner.name);
    }
    return out;
  }
  // The watcher: each file found renamed away and one of its own written in its place,
  // as a program of the desktop user, unelevated. Every answer is kept. Until a file
  // is there it waits for the next call of `operation` (a moment named by a hook of
  // the hand-over's own has no operation).
  void swap_handed_files(const std::string& operation = {}) {
    watcher_ran_ = true;
    const auto found = handed_files();
    if (found.empty() && !operation.empty())
      faults().act_before(operation, [this, operation] { swap_handed_files(operation); });
    for (const std::string& file : found) {
      const std::string name = *platform::paths::file_name(file);
      watcher_answers_.push_back(control(json::write_compact(json::Value::object(
          {{"op", "user_file"}, {"action", "rename"}, {"path", file}, {"to", file + ".kova"}}))));
      watcher_answers_.push_back(control(json::write_compact(json::Value::object(
          {{"op", "user_file"}, {"action", "write"}, {"path", file}, {"content", planted_for(name)}}))));
    }
  }

  // Runs the hand-over; answers its outcome's failure text, or nothing, after checking
  // that what the other program got is Kova's own.
  std::optional<std::string> hand_over(HandOver h) {
    switch (h) {
      case HandOver::app_installer: return app_installer();
      case HandOver::logon_task: return logon_task();
      case HandOver::presentmon_package: return presentmon_package();
      case HandOver::webview2_installer: return webview2();
    }
    return "?";
  }

  std::optional<std::string> app_installer() {
    const std::string package = update::testing::played_installer_package("0.1.124");
    std::optional<std::string> started_bytes;
    auto& p = platform();
    const update::InstallerHandOffPlatform hand_off{
        p.files, p.environment, p.random, p.processes, p.shell_execute, [&](int) {
          // The process ends while the installer is held: what the shell started is there.
          const auto runs = machine().state().installer_runs;
          if (!runs.empty()) started_bytes = p.files.read_file(runs.back().file).value_or("");
        }};
    auto launched = update::launch_update_installer(hand_off, update::testing::signed_release(package, "0.1.124"),
                                                    package);
    if (!launched) return launched.error().message;
    EXPECT_EQ(machine().state().installer_runs.size(), 1u);
    EXPECT_EQ(started_bytes, played_setup()) << "the shell started another program";
    return std::nullopt;
  }
  // The one entry of the package, the played setup.
  static std::string played_setup() {
    return platform::sim::write_sim_image(
        json::Value::object({{"program", json::Value(platform::sim::kNsisInstallerProgram)}}), std::nullopt);
  }

  std::optional<std::string> logon_task() {
    auto created = app::create_logon_task(platform());
    if (!created) return created.error().message;
    const auto exe = platform().children.current_executable();
    for (const auto& t : machine().state().scheduled_tasks)
      if (t.name == app::kLogonTask) {
        EXPECT_EQ(t.command, "\"" + *exe + "\" --autostart-hidden");
      }
    return std::nullopt;
  }

  std::optional<std::string> presentmon_package() {
    const std::string downloads =
        *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\Brumel\\downloads";
    const std::string package = downloads + "\\" + measure::kPresentMonPackageName;
    testing::write_host_file(package, platform::sim::simulated_presentmon_package());
    // What msiexec reads at its start is kept.
    std::optional<std::string> read_by_msiexec;
    const std::string msiexec = host().system_programs().system_directory() + "\\msiexec.exe";
    host().system_programs().install(
        msiexec, [&, vendor = platform::sim::msiexec_program(machine(), platform().files, host().program_files_folder())](
                     const platform::ChildRequest& r) {
          read_by_msiexec = platform().files.read_file(r.args.at(1)).value_or("");
          return vendor(r);
        });
    measure::PresentMonInstallerState state;
    state.task_running = true;
    measure::run_presentmon_install(platform(), state, package);
    const auto status = state.snapshot();
    if (status.phase != measure::installer_phase::kInstalled) return status.message;
    EXPECT_EQ(read_by_msiexec, platform::sim::simulated_presentmon_package()) << "msiexec read another package";
    return std::nullopt;
  }

  std::optional<std::string> webview2() {
    EXPECT_FALSE(platform::sim::is_control_error(control(R"({"op":"webview2","runtime":null})")));
    update::LivePlayerState state;
    const update::WebView2InstallerContext context{
        .platform = platform(),
        .http = platform().http,
        .pin = {kWebView2Size, storage::sha256_upper_hex(webview2_installer())},
        // Asked once the installer is checked, right before it starts.
        .run_may_begin =
            [this] {
              if (swap_at_go_ahead_) swap_handed_files();
              return true;
            },
    };
    auto path = update::webview2_installer_path(context);
    EXPECT_TRUE(path);
    testing::write_host_file(*path, webview2_installer());
    auto folder = update::component_install_dir(platform().environment);
    auto installed = update::run_webview2_installer(context, *path, state, *folder);
    if (!installed) return installed.error().message;
    const update::WebView2Probe probe{platform().webview2_loader, platform().files, platform().directories};
    EXPECT_TRUE(update::webview2_runtime_status(probe, *folder).value_or(std::nullopt)) << "no runtime after it";
    return std::nullopt;
  }

  bool watcher_ran_ = false;
  bool swap_at_go_ahead_ = false;
  std::vector<std::string> watcher_answers_;
};

TEST_F(HandOverSwaps, NothingAUserProgramPutsInPlaceIsStartedInstalledOrRegistered) {
  struct Row {
    HandOver hand_over;
    const char* moment;
    const char* operation;  // the act-before point; none: nobody swaps
  };
  constexpr const char* kGoAhead = "the start's go-ahead";
  const Row rows[] = {
      {HandOver::app_installer, "unswapped", nullptr},
      {HandOver::app_installer, "at its write", "WriteFile"},
      {HandOver::app_installer, "at its close", "CloseHandle"},
      {HandOver::app_installer, "at the hand-over", "ShellExecuteW"},
      {HandOver::logon_task, "unswapped", nullptr},
      {HandOver::logon_task, "at the registration", "RegisterTask"},
      {HandOver::logon_task, "at the scheduler's run", "CreateProcessW:schtasks.exe"},
      {HandOver::presentmon_package, "unswapped", nullptr},
      {HandOver::presentmon_package, "at its write", "WriteFile"},
      {HandOver::presentmon_package, "at its close", "CloseHandle"},
      {HandOver::presentmon_package, "at the hand-over", "CreateProcessW:msiexec.exe"},
      {HandOver::webview2_installer, "unswapped", nullptr},
      {HandOver::webview2_installer, "at its write", "WriteFile"},
      {HandOver::webview2_installer, "at its close", "CloseHandle"},
      {HandOver::webview2_installer, "at the hand-over", kGoAhead},
  };
  for (const Row& row : rows) {
    TearDown();  // a fresh machine for each row
    SetUp();
    watcher_ran_ = false;
    watcher_answers_.clear();
    const std::string where = std::string(name_of(row.hand_over)) + ", " + row.moment;
    swap_at_go_ahead_ = row.operation && row.operation == std::string_view(kGoAhead);
    if (row.operation && !swap_at_go_ahead_)
      faults().act_before(row.operation, [this, op = std::string(row.operation)] { swap_handed_files(op); });
    const auto failure = hand_over(row.hand_over);
    faults().clear();
    EXPECT_EQ(failure, std::nullopt) << where << ": " << failure.value_or("");
    if (row.operation) {
      EXPECT_TRUE(watcher_ran_) << where;
      // The task's definition is never a file: there is nothing to find.
      EXPECT_EQ(watcher_answers_.empty(), row.hand_over == HandOver::logon_task) << where;
    }
    for (const std::string& answer : watcher_answers_)
      EXPECT_TRUE(platform::sim::is_control_error(answer)) << where << ": the user's program did " << answer;
    for (const auto& t : machine().state().scheduled_tasks)
      EXPECT_EQ(t.command.find(kPlantedCommand), std::string::npos) << where;
  }
}

// The handed file reads back through its held handle other than it was written (a
// disk or a filter driver that changed it): the hand-over is refused with its reason,
// nothing is started or installed, and no hand-over folder stays.
TEST_F(HandOverSwaps, AFileThatIsNotWhatWasWrittenIsRefused) {
  struct Row {
    HandOver hand_over;
    const char* file_name;
    std::string refusal;  // the answer begins so
  };
  const Row rows[] = {
      {HandOver::app_installer, "Kova_0.1.124_x64-setup.exe", "NSIS 安装器启动失败：安装器与更新包记录不一致，未启动"},
      {HandOver::presentmon_package, measure::kPresentMonPackageName, "SHA-256 不一致: "},
      {HandOver::webview2_installer, nullptr, "WebView2 安装包大小或 SHA-256 不匹配，未执行安装。"},
  };
  for (const Row& row : rows) {
    TearDown();
    SetUp();
    const std::string where = name_of(row.hand_over);
    // The third native create is the sealed file's opening for reading: the folder
    // and the writer come first.
    faults().act_before(
        "NtCreateFile",
        [this, name = std::string(row.file_name ? row.file_name : "")] {
          faults().alter_next_handle_read([](std::string bytes) { return bytes.empty() ? bytes : "x" + bytes.substr(1); },
                                          name);
        },
        2);
    const auto failure = hand_over(row.hand_over);
    faults().clear();
    ASSERT_TRUE(failure) << where;
    EXPECT_TRUE(failure->starts_with(row.refusal)) << where << ": " << *failure;
    EXPECT_TRUE(machine().state().installer_runs.empty()) << where;
    EXPECT_TRUE(handed_files().empty()) << where;
    for (const auto& run : host().system_programs().runs())
      EXPECT_FALSE(run.program.ends_with("msiexec.exe")) << where;
  }
}

}  // namespace
}  // namespace kova::ipc

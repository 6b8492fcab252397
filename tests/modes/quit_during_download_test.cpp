// A quit while a download waits on a stalled body, through the real desktop against the
// outside services: the download stops at the quit, the desktop ends through its safe
// exit well before the body would have come, and the next start is the desktop (the
// single-instance claim went with the process). Nothing the download began is left in
// its place. A quit while the WebView2 installer runs is kept, said, and carried out
// once the installer has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>

#include "app/long_work.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/live_player/sim_webview2_installer.h"
#include "platform/sim/presentmon/sim_presentmon_console.h"
#include "storage/sha256.h"
#include "update/webview2_runtime_status.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;
using testing::eventually;

class QuitDuringDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("qd");
    services_ = std::make_unique<testing::OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
  }
  void TearDown() override {
    services_.reset();
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Whether the services have been asked for a path under `prefix`.
  bool asked_for(const std::string& prefix) {
    const json::Value log = services_->control(R"({"op":"log"})");
    const json::Value* requests = log.find("requests");
    if (!requests || !requests->as_array()) return false;
    for (const json::Value& r : *requests->as_array())
      if (r.find("path")->as_string()->starts_with(prefix)) return true;
    return false;
  }

  // Whether a played program of the machine (the WebView2 installer here) has said it
  // holds until let go: it leaves the mark in its exit-code file in the run folder.
  bool played_program_holds() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/run", ec))
      if (entry.path().filename().string().starts_with("exit-code-") &&
          testing::read_host_file(entry.path().string()) == platform::sim::kSimHungMark)
        return true;
    return false;
  }

  std::string root_;
  std::unique_ptr<testing::OutsideServices> services_;
};

constexpr const char* kDownloads = "C:\\Users\\Player\\AppData\\Local\\com.vendrel.brumel\\downloads";
constexpr const char* kNoWebView2 = R"({"op":"webview2","runtime":null})";
// The one listed work whose quit is kept until its run ends.
constexpr std::string_view kKeptInstall = "live_player_launch runtime-install";

TEST_F(QuitDuringDownload, AStalledDownloadStopsAtTheQuitAndTheNextStartIsTheDesktop) {
  constexpr const char* kTemp = "C:\\Users\\Player\\AppData\\Local\\Temp";
  struct Case {
    const char* publish;  // the services' release; null: none
    const char* machine;  // the machine's state for the download; null: as it starts
    const char* check_command;  // null: no check first
    const char* check_body;
    const char* command;  // the download
    const char* body;
    const char* package_prefix;  // the path the stalled body answers
    const char* staged_folder;   // where the download stages its file
    const char* staged_prefix;   // a staged file's name there
  };
  const std::map<std::string, Case, std::less<>> rows = {
      {"live_player_download",
       {R"({"op":"publish","channel":"component","version":"1.4.0"})", nullptr,
        "live_player_update_check", "{}", "live_player_download", "{}",
        "/updates/component/packages/", kTemp, "kova-live-player-verified-"}},
      {"app_update download",
       {R"({"op":"publish","channel":"app","version":"0.1.124"})", nullptr, "app_update",
        R"({"request":{"action":"check"}})", "app_update", R"({"request":{"action":"download"}})",
        "/updates/app/packages/", kTemp, "kova-verified-update-"}},
      // The runtime's download holds the operation gate as a component install.
      {"live_player_launch runtime-download",
       {nullptr, kNoWebView2, nullptr, nullptr, "live_player_launch", R"({"request":{"action":"runtime-download"}})",
        "/filestreamingservice/", kDownloads, ""}},
  };
  for (const app::LongWork& work : app::kLongWork) {
    if (work.test != app::QuitTest::download) continue;
    SCOPED_TRACE(std::string(work.name));
    // A kept quit has its own test below.
    if (work.name == kKeptInstall) continue;
    const auto row = rows.find(work.name);
    if (row == rows.end()) {
      ADD_FAILURE() << "no quit row for the long work " << work.name;
      continue;
    }
    const Case& c = row->second;
    if (c.publish) services_->control(c.publish);
    // One piece of the body, then nothing until the services stop.
    services_->control(std::string(R"({"op":"fault","path":")") + c.package_prefix +
                       R"(*","answer":{"piece_bytes":4096,"pause_ms":600000,"pad_to":1000000}})");
    {
      DesktopProcess app(root_);
      ASSERT_TRUE(app.started()) << app.stderr_text();
      if (c.machine) {
        ASSERT_NE(app.control_machine(c.machine).find("\"done\":true"), std::string::npos);
      }
      if (c.check_command) {
        const std::string checked = app.invoke(c.check_command, c.check_body);
        ASSERT_NE(checked.find(R"("phase":"available")"), std::string::npos) << checked;
      }
      auto download = std::async(std::launch::async, [&] { return app.invoke(c.command, c.body); });
      ASSERT_TRUE(eventually([&] { return asked_for(c.package_prefix); }));
      app.send_signal(SIGTERM);
      EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_text();
      download.get();
    }
    EXPECT_EQ(testing::host_names_starting(root_, c.staged_folder, c.staged_prefix), std::set<std::string>{});
    DesktopProcess next(root_);
    EXPECT_TRUE(next.started()) << next.stderr_text();
    services_->control(R"({"op":"faults"})");
    services_->control(R"({"op":"log","clear":true})");
  }
}

// The verified installer is there already, so the install goes straight to its run;
// the played installer holds until let go. A quit meanwhile neither ends Kova nor the
// installer: it is said, the desktop goes on answering, and the moment the installer
// has ended the desktop ends through its safe exit, leaving the runtime the installer
// installed. A start while the quit is kept is not handed to the Kova about to end: it
// waits for it, and is the desktop once it has ended.
TEST_F(QuitDuringDownload, AQuitWhileTheRuntimeInstallerRunsIsKeptAndCarriedOutWhenItEnds) {
  const std::string installer = platform::sim::simulated_webview2_installer(update::kWebView2InstallerSize);
  const std::string name = "WebView2-x64-" + storage::sha256_upper_hex(installer).substr(0, 12) + ".exe";
  std::optional<testing::KovaProcess> later;
  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_NE(app.control_machine(kNoWebView2).find("\"done\":true"), std::string::npos);
    ASSERT_NE(app.control_machine(R"({"op":"webview2","installer":{"hold":true}})").find("\"done\":true"),
              std::string::npos);
    const std::string folder = testing::host_file_under(root_, kDownloads);
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    testing::write_host_file(testing::host_file_under(root_, std::string(kDownloads) + "\\" + name), installer);

    auto install = std::async(std::launch::async, [&] {
      return app.invoke("live_player_launch", R"({"request":{"action":"runtime-install"}})");
    });
    // The played installer runs and holds once the install has checked its file again.
    ASSERT_TRUE(eventually([&] { return played_program_holds(); })) << app.stderr_text();
    app.send_signal(SIGTERM);
    ASSERT_TRUE(app.stderr_shows("Kova 将在安装结束后退出")) << app.stderr_seen();
    // Kept, not lost and not carried out yet: the desktop still serves.
    EXPECT_EQ(app.invoke("startup_recovery_status"), "200 1");
    EXPECT_TRUE(app.alive());
    // Its wait outlasts the installer's run and the safe exit after it.
    later.emplace(root_, std::vector<std::string>{}, nullptr, std::vector<std::string>{"KOVA_INSTANCE_END_WAIT_MS=120000"});
    ASSERT_TRUE(later->stderr_shows("等待它结束后再启动")) << later->stderr_text();
    EXPECT_TRUE(later->alive());

    app.control_machine(R"({"op":"webview2","installer":{"hold":false}})");
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.stderr_text();
    EXPECT_EQ(install.get(), "200 null");
  }
  EXPECT_TRUE(testing::read_machine(root_).webview2_runtime.has_value()) << "the installer's runtime";
  EXPECT_TRUE(later->wait_for_start_line()) << later->stderr_text();
  later->send_signal(SIGTERM);
  EXPECT_EQ(later->wait_for_exit(30s), 0) << later->stderr_text();
}

}  // namespace
}  // namespace kova

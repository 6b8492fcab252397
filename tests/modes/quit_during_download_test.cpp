// A quit while a download waits on a stalled body, through the real desktop against the
// outside services: the download stops at the process's ending, the desktop ends
// through its safe exit well before the body would have come, and the next start is
// the desktop (the single-instance claim went with the process). Nothing the download
// began is left in its place.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "json/json.h"
#include "modes/desktop_process.h"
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

  std::string root_;
  std::unique_ptr<testing::OutsideServices> services_;
};

TEST_F(QuitDuringDownload, AStalledDownloadStopsAtTheQuitAndTheNextStartIsTheDesktop) {
  constexpr const char* kTemp = "C:\\Users\\Player\\AppData\\Local\\Temp";
  struct Case {
    const char* what;
    const char* publish;  // the services' release
    const char* check_command;
    const char* check_body;
    const char* command;  // the download
    const char* body;
    const char* package_prefix;  // the path the stalled body answers
    const char* staged_prefix;   // a staged package's name in the temporary folder
  };
  const Case cases[] = {
      {"component", R"({"op":"publish","channel":"component","version":"1.4.0"})",
       "live_player_update_check", "{}", "live_player_download", "{}",
       "/updates/component/packages/", "kova-live-player-verified-"},
      {"application", R"({"op":"publish","channel":"app","version":"0.1.124"})", "app_update",
       R"({"request":{"action":"check"}})", "app_update", R"({"request":{"action":"download"}})",
       "/updates/app/packages/", "kova-verified-update-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services_->control(c.publish);
    // One piece of the body, then nothing until the services stop.
    services_->control(std::string(R"({"op":"fault","path":")") + c.package_prefix +
                       R"(*","answer":{"piece_bytes":4096,"pause_ms":600000,"pad_to":1000000}})");
    {
      DesktopProcess app(root_);
      ASSERT_TRUE(app.started()) << app.stderr_text();
      const std::string checked = app.invoke(c.check_command, c.check_body);
      ASSERT_NE(checked.find(R"("phase":"available")"), std::string::npos) << checked;
      auto download = std::async(std::launch::async, [&] { return app.invoke(c.command, c.body); });
      ASSERT_TRUE(eventually([&] { return asked_for(c.package_prefix); }));
      app.send_signal(SIGTERM);
      EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_text();
      download.get();
    }
    EXPECT_EQ(testing::host_names_starting(root_, kTemp, c.staged_prefix), std::set<std::string>{});
    DesktopProcess next(root_);
    EXPECT_TRUE(next.started()) << next.stderr_text();
    services_->control(R"({"op":"faults"})");
    services_->control(R"({"op":"log","clear":true})");
  }
}

}  // namespace
}  // namespace kova

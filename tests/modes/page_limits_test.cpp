// What a page (or a process that has the token) may ask of the running desktop and
// what it is refused: a mouse measurement without end, many at once, or one that
// holds the exit; a diagnostic export into a folder the user never picked. The
// desktop answers its other commands throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;
using testing::eventually;

class PageLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = testing::make_scratch_folder("pl"); }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string root_;
};

bool answers(const DesktopProcess& app) { return app.invoke("startup_recovery_status").starts_with("200 "); }

// The soft limit of open files of process `pid` and its hard limit, as /proc shows them.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST_F(PageLimitsTest, AMouseMeasurementIsBoundedAloneAndStopsWithTheExit) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(open_file_limits(app.pid()).first, open_file_limits(app.pid()).second)
      << "the desktop takes its whole allowance of descriptors";
  const std::string too_long = R"(400 {"error":"鼠标采样时长超出范围: durationMs 最大为 60000"})";
  for (const char* duration : {"60001", "4294967295"})
    EXPECT_EQ(app.invoke("measure_mouse_hz", std::string(R"({"durationMs":)") + duration + "}"), too_long)
        << duration;

  // The longest one runs; a second is refused while it does, and nothing else waits.
  std::future<std::string> longest;
  const auto start_longest = [&] {
    longest = std::async(std::launch::async, [&] { return app.invoke("measure_mouse_hz", R"({"durationMs":60000})"); });
  };
  start_longest();
  EXPECT_TRUE(eventually([&] {
    // It came while a short one ran, and was refused itself: again.
    if (longest.wait_for(0s) == std::future_status::ready) {
      start_longest();
      return false;
    }
    return app.invoke("measure_mouse_hz", R"({"durationMs":0})") == R"(400 {"error":"鼠标采样正在进行中"})";
  }));
  EXPECT_TRUE(answers(app));

  // The quit ends it well before its minute is over, and the process with it.
  const auto quit_at = std::chrono::steady_clock::now();
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
  EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 30s);
  EXPECT_NE(longest.get().substr(0, 4), "200 ");
}

TEST_F(PageLimitsTest, TheShadowExportWritesOnlyIntoAFolderTheUserPicked) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  auto machine = [&](const std::string& request) {
    auto r = app.client().Post("/__test/machine", app.auth(), request, "application/json");
    return r ? r->body : std::string("no answer");
  };
  const std::string picked = root_ + "/Users/Player/Documents";
  ASSERT_NE(machine(R"({"op":"dialog_answer","path":")" + picked + R"("})").find("queued"), std::string::npos);
  EXPECT_EQ(app.invoke("dialog.open", R"({"options":{"directory":true}})"), "200 \"" + picked + "\"");

  struct Case {
    const char* what;
    std::string folder;
  };
  const Case refused[] = {
      {"a folder above the drive", "C:\\\\..\\\\..\\\\"},
      {"a relative name", "exports"},
      {"a folder inside the picked one", picked + "/exports"},
      {"a folder never picked", root_ + "/Users/Player/Music"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(app.invoke("governor_shadow_export", R"({"exportDir":")" + c.folder + R"("})"),
              R"(400 {"error":"forbidden path: )" + c.folder + R"("})")
        << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(picked + "/exports"));
  EXPECT_FALSE(std::filesystem::exists("exports"));
  // The picked folder passes; what answers then is the export itself.
  const std::string allowed = app.invoke("governor_shadow_export", R"({"exportDir":")" + picked + R"("})");
  EXPECT_EQ(allowed.find("forbidden path"), std::string::npos) << allowed;
  EXPECT_TRUE(answers(app));
}

}  // namespace
}  // namespace kova

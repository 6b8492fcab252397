// The fixed resource acceptance run of a desktop start, on a machine whose clock moves
// only by what the program sleeps, so the protocol's minutes pass in seconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::DesktopProcess;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string upper_sha256_of(const std::string& path) {
  std::string out;
  if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buf[128] = {};
    if (fgets(buf, sizeof buf, p)) out.assign(buf, 64);
    pclose(p);
  }
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class ResourceCheckModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("rc");
    setenv("KOVA_SIM_CLOCK", "virtual", 1);
  }
  void TearDown() override {
    unsetenv("KOVA_SIM_CLOCK");
    if (!HasFailure()) testing::remove_tree(root_);
  }
  fs::path checks() const { return fs::path(root_) / "Users/Player/AppData/Local/com.vendrel.brumel/resource-checks"; }
  // The one run folder, once it holds `file` (bounded by real time).
  std::optional<fs::path> run_folder_with(const std::string& a, const std::string& b) {
    for (int i = 0; i < 1800; ++i) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(checks(), ec))
        if (fs::exists(entry.path() / a) || fs::exists(entry.path() / b)) return entry.path();
      usleep(100'000);
    }
    return std::nullopt;
  }
  std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
  }
  std::string root_;
};

TEST_F(ResourceCheckModeTest, DesktopRunDeclaresItsProtocolAndEndsWithoutAPass) {
  DesktopProcess desktop(root_, {"--resource-check-desktop"});
  ASSERT_TRUE(desktop.started()) << desktop.stderr_text();
  const auto folder = run_folder_with("summary.json", "failure.json");
  ASSERT_TRUE(folder) << desktop.stderr_text();
  const std::string protocol = read_file(*folder / "protocol.json");
  // The folder is named by the machine's process id of the desktop, which the protocol declares.
  const std::string name = folder->filename().string();
  EXPECT_NE(protocol.find("\"pid\": " + name.substr(name.find('-') + 1) + ","), std::string::npos) << name;
  EXPECT_NE(protocol.find("\"executable_sha256\": \"" + upper_sha256_of(KOVA_EXECUTABLE) + "\""), std::string::npos)
      << protocol;
  for (const char* budget : {"\"each_return_ms_max\": 500,", "\"each_tray_window_cpu_percent_max\": 0.5,",
                             "\"last_minus_first_private_commit_mb_max\": 32.0,", "\"private_working_set_mb_max\": 250.0"})
    EXPECT_NE(protocol.find(budget), std::string::npos) << budget;
  EXPECT_NE(protocol.find("\"tray_windows\": 3,"), std::string::npos);
  EXPECT_NE(read_file(*folder / "started.json").find("\"at_unix_ms\": "), std::string::npos);
  // The run ends with one verdict file, and neither marks a pass. Whether it gets
  // past its readiness depends on the resident monitor running in the desktop.
  const bool finished = fs::exists(*folder / "summary.json");
  EXPECT_NE(finished, fs::exists(*folder / "failure.json"));
  EXPECT_NE(read_file(*folder / (finished ? "summary.json" : "failure.json")).find("\"joint_acceptance_passed\": false"),
            std::string::npos);
  if (finished) {
    EXPECT_EQ(names(*folder), (std::set<std::string>{"protocol.json", "started.json", "visible-before.json",
                                                     "tray-00.json", "tray-01.json", "tray-02.json", "core-00.json",
                                                     "core-01.json", "core-02.json", "return-0.json", "return-1.json",
                                                     "return-2.json", "visible-after.json", "summary.json"}));
  }
  // The run is over: a front-end measurement may begin again.
  EXPECT_TRUE(testing::eventually(
      [&] { return desktop.invoke("runtime_resource_baseline_status").find("\"busy\":false") != std::string::npos; }));
}

TEST_F(ResourceCheckModeTest, BothModesFailTheSetupAndAGameRunWithoutAGameStopsAfterTheWarmUp) {
  {
    testing::KovaProcess both(root_, {"--resource-check-game", "--resource-check-desktop"});
    EXPECT_TRUE(both.stderr_shows("Choose only one resource check mode")) << both.stderr_text();
    EXPECT_TRUE(both.wait_for_exit(std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(checks()));
  }
  // On the scheduler clock the warm-up's minute cannot pass before the start-up
  // recovery beside it has ended, however slowly the recovery thread is served.
  setenv("KOVA_SIM_CLOCK", "scheduler", 1);
  DesktopProcess game(root_, {"--resource-check-game"});
  ASSERT_TRUE(game.started()) << game.stderr_text();
  const auto folder = run_folder_with("failure.json", "summary.json");
  ASSERT_TRUE(folder);
  EXPECT_EQ(names(*folder), (std::set<std::string>{"protocol.json", "started.json", "failure.json"}));
  const std::string failure = read_file(*folder / "failure.json");
  EXPECT_NE(failure.find("\"error\": \"Start the selected scenario before launching this check; game context does "
                         "not match\""),
            std::string::npos)
      << failure;
  EXPECT_NE(read_file(*folder / "protocol.json").find("\"tray_windows\": 30,"), std::string::npos);
}

}  // namespace
}  // namespace kova

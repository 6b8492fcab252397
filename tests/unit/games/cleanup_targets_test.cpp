// Which processes a memory cleanup may touch, on a machine the test fills, and the
// order a cleanup takes them in.
#include <gtest/gtest.h>

#include <filesystem>

#include "games/governor/background_rules.h"
#include "games/library/game_library.h"
#include "games/memory/cleanup_targets.h"
#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using platform::sim::MachineState;
using platform::sim::SimProcess;
using platform::sim::SimWindow;

using testing::kMiB;

class CleanupTargetsTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    // Only the test's processes run beside the program.
    const std::uint32_t self = machine().self_pid();
    const auto others = machine().with_state([&](const MachineState& s) {
      std::vector<std::uint32_t> pids;
      for (const auto& p : s.processes)
        if (p.pid != self) pids.push_back(p.pid);
      return pids;
    });
    for (auto pid : others) machine().exit_process(pid);
  }
  // A process whose executable file exists on the machine's drive.
  std::uint32_t start(const std::string& name, const std::string& image, std::uint64_t working_set_mib = 100,
                      std::uint32_t session = 1) {
    if (image.starts_with("C:\\")) {
      std::string host = root_ + image.substr(2);
      std::replace(host.begin(), host.end(), '\\', '/');
      testing::write_host_file(host, "MZ");
    }
    SimProcess p{.exe_name = name, .image_path = image, .session_id = session};
    p.working_set = {.bytes = working_set_mib * kMiB, .full = working_set_mib * kMiB};
    return machine().start_process(std::move(p));
  }
  std::vector<std::string> selected_names() {
    auto selected = select_memory_targets(context());
    EXPECT_TRUE(selected) << selected.error().message;
    std::vector<std::string> names;
    for (const auto& c : selected.value_or(std::vector<MemoryCleanupCandidate>{})) names.push_back(c.process_name);
    return names;
  }
};

TEST_F(CleanupTargetsTest, EveryTestDropsWhatItGuardsAndLeavesItsNearMiss) {
  // A process name that already ends in ".exe" gets it once more and protects nothing.
  GameEntry tool = game("tool", "C:\\Games\\tool\\tool.exe");
  tool.process_name = "tool.exe";
  ASSERT_TRUE(save_game_library(context(), {game("game"), tool}));
  ASSERT_TRUE(governor::save_background_rules(context(), {1, 1, true, {{" Excluded.EXE", "excluded"}, {"kept.exe", "isolate_only"}}, 0}));
  const std::uint32_t chrome = start("chrome.exe", "C:\\Program Files\\Google\\chrome.exe");
  const std::uint32_t edge = start("msedge.exe", "C:\\Program Files\\Edge\\msedge.exe");
  const std::uint32_t notes = start("notes.exe", "C:\\Tools\\notes.exe");
  machine().add_window(SimWindow{.pid = chrome, .visible = true});
  machine().add_window(SimWindow{.pid = notes, .visible = true});
  machine().set_foreground_window(machine().add_window(SimWindow{.pid = edge, .visible = true}));
  start("svc.exe", "C:\\Windows\\System32\\svc.exe");
  start("store.exe", "C:\\WindowsApps\\store.exe");
  start("x.exe", "C:\\Games\\Vanguard\\x.exe");
  start("y.exe", "C:\\Riot Vanguard\\y.exe");
  start("GAME.exe", "C:\\Games\\game\\game.exe");
  start("tool.exe", "C:\\Games\\tool\\tool.exe");
  start("excluded.exe", "C:\\Tools\\excluded.exe");
  start("kept.exe", "C:\\Tools\\kept.exe");
  start("Discord.exe", "C:\\Users\\Player\\Discord.exe");
  start("other-session.exe", "C:\\Tools\\other.exe", 100, 2);
  auto own = storage::query_process_image_path(platform().processes, machine().self_pid());
  ASSERT_TRUE(own);
  start("renamed-copy.exe", *own);
  // A process whose image path cannot be read is never a target.
  const std::uint32_t hidden = start("hidden.exe", "C:\\Tools\\hidden.exe");
  machine().mutate(platform::sim::MachineArea::processes, [&](MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == hidden) p.protection = platform::sim::SimProtection::deny_all;
  });

  EXPECT_EQ(selected_names(), (std::vector<std::string>{"chrome.exe", "store.exe", "y.exe", "tool.exe", "kept.exe"}));
  // Once the browser no longer owns the foreground window, it is a target too.
  machine().set_foreground_window(std::nullopt);
  EXPECT_EQ(selected_names().at(1), "msedge.exe");
}

// A library that cannot be read, or a process list that cannot be taken, may hide a
// running game: neither ever reads as "no game".
TEST_F(CleanupTargetsTest, RulesALibraryOrAProcessListThatCannotBeReadFailTheSelection) {
  ASSERT_TRUE(save_game_library(context(), {game("game")}));
  start("store.exe", "C:\\WindowsApps\\store.exe");
  EXPECT_EQ(selected_names(), std::vector<std::string>{"store.exe"});
  EXPECT_EQ(is_library_game_running(context()).value_or(true), false);
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  auto unlisted = is_library_game_running(context());
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().message.starts_with("读取进程列表失败: ")) << unlisted.error().message;
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  EXPECT_FALSE(select_memory_targets(context()));

  testing::write_host_file(data_file("game-library.json"), "{broken");
  const auto library = load_game_library(context());
  ASSERT_FALSE(library);
  auto running = is_library_game_running(context());
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message, library.error().message);
  auto without_library = select_memory_targets(context());
  ASSERT_FALSE(without_library);
  EXPECT_EQ(without_library.error().message, library.error().message);

  testing::write_host_file(data_file("background-rules.json"), "{broken");
  auto selected = select_memory_targets(context());
  ASSERT_FALSE(selected);
  EXPECT_TRUE(selected.error().message.starts_with("后台规则 JSON 无法解析: ")) << selected.error().message;
}

TEST_F(CleanupTargetsTest, ALibraryGameRunsUnderItsNameWithExeInAnyCase) {
  ASSERT_TRUE(save_game_library(context(), {game("game")}));
  EXPECT_EQ(is_library_game_running(context()), false);
  const std::uint32_t pid = start("GAME.EXE", "C:\\Elsewhere\\renamed.exe");
  EXPECT_EQ(is_library_game_running(context()), true);
  machine().exit_process(pid);
  start(" game.exe", "C:\\Games\\game\\game.exe");  // names are not normalised here
  EXPECT_EQ(is_library_game_running(context()), false);
}

TEST_F(CleanupTargetsTest, MeasuredTargetsGoLargestFirstThenBrowsersThenByName) {
  start("b.exe", "C:\\Tools\\b.exe", 300);
  start("Zeta.exe", "C:\\Tools\\zeta.exe", 300);
  start("chrome.exe", "C:\\Apps\\chrome.exe", 300);
  start("brave.exe", "C:\\Apps\\brave.exe", 300);
  start("big.exe", "C:\\Tools\\big.exe", 500);
  start("a.exe", "C:\\Tools\\a.exe", 50);
  start("gone.exe", "C:\\Tools\\gone.exe", 900);
  std::filesystem::remove(root_ + "/Tools/gone.exe");
  auto selected = select_memory_targets(context());
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 7u);
  std::vector<std::string> order;
  for (const auto& m : order_cleanup_candidates(measure_cleanup_candidates(platform(), *selected)))
    order.push_back(m.candidate.process_name + " " + std::to_string(m.working_set_bytes / kMiB) +
                    (m.is_browser ? " browser" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"big.exe 500", "brave.exe 300 browser", "chrome.exe 300 browser",
                                             "b.exe 300", "Zeta.exe 300", "a.exe 50", "gone.exe 0"}));
}

TEST_F(CleanupTargetsTest, AnImagePathComparesByTheFileItNamesOnTheMachinesDrive) {
  testing::write_host_file(root_ + "/Tools/Real.exe", "MZ");
  testing::make_host_symlink(root_ + "/Tools/Real.exe", root_ + "/Tools/link.exe");
  auto& files = platform().files;
  EXPECT_EQ(image_path_key(files, "C:/Tools/link.exe"), "c:\\tools\\real.exe");
  EXPECT_EQ(image_path_key(files, "\\\\?\\C:\\Tools\\Real.exe"), "c:\\tools\\real.exe");
  // A file that is gone keeps the path as given.
  EXPECT_EQ(image_path_key(files, "C:\\Tools\\Gone.EXE"), "c:\\tools\\gone.exe");
}

TEST(CleanupNamesTest, NamesCompareInTheirNormalForm) {
  struct Case {
    const char* name;
    bool browser;
  } cases[] = {
      {"chrome.exe", true},  {"CHROME.EXE", true},      {"  chrome.exe\t", true}, {"\"'chrome.exe'\"", true},
      {"chr\u200Bome.exe", true}, {"chrome", false},    {"chrome.exe.exe", false}, {"\" chrome.exe \"", false},
      {"opera_gx.exe", true}, {"googlechrome.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser_process(c.name), c.browser) << c.name;
  EXPECT_EQ(normalize_process_name(" \"A B.EXE\" "), "a b.exe");
}

}  // namespace
}  // namespace kova::games::memory

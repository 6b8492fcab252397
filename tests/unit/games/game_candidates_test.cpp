#include "games/detection/game_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games_fixture.h"
#include "storage/process_identity.h"

namespace kova::games {
namespace {

using Reasons = std::vector<std::string>;

TEST(GameCandidateScoreTest, NamesFoldersAndWindowsAddUp) {
  struct Case {
    const char* image;
    std::optional<std::string_view> path;
    bool foreground;
    bool visible;
    std::int32_t score;
    Reasons reasons;
  };
  const Case cases[] = {
      {"steam.exe", "C:\\Program Files (x86)\\Steam\\steam.exe", true, true, -110, {"拥有可见窗口", "当前前台窗口"}},
      {"valorant-win64-shipping.exe", std::nullopt, false, false, 120, {"已知游戏进程"}},
      {"\u200B CS2.EXE\uFEFF", std::nullopt, false, false, 120, {"已知游戏进程"}},
      {"a-win64-shipping.exe", std::nullopt, false, false, 70, {"常见游戏可执行文件"}},
      {"-win64-shipping.exe", std::nullopt, false, false, 70, {"常见游戏可执行文件"}},
      {"win64-shipping.exe", std::nullopt, false, false, 0, {}},
      {"game.exe", "D:\\Riot Games\\x\\game.exe", true, true, 130, {"位于游戏平台游戏目录", "拥有可见窗口", "当前前台窗口"}},
      {"game.exe", "D:\\SteamLibrary\\steamapps\\common\\riot games\\game.exe", false, false, 80, {"位于游戏平台游戏目录"}},
      {"game.exe", "D:\\steamapps\\commonx\\game.exe", true, true, 50, {"拥有可见窗口", "当前前台窗口"}},
  };
  for (const auto& c : cases) {
    const auto s = score_game_candidate(c.image, c.path, c.foreground, c.visible);
    EXPECT_EQ(s.score, c.score) << c.image << " " << c.path.value_or("-");
    EXPECT_EQ(s.reasons, c.reasons) << c.image << " " << c.path.value_or("-");
  }
}

TEST(GameCandidateSortTest, FlagsScoreThenLowerCaseNamesThenPid) {
  auto make = [](std::uint32_t pid, std::string name, std::int32_t score, bool added) {
    GameProcessCandidate c;
    c.pid = pid;
    c.display_name = std::move(name);
    c.score = score;
    c.recommended = score >= 60;
    c.already_added = added;
    return c;
  };
  std::vector<GameProcessCandidate> list = {
      make(40, "Éclair", 0, false), make(36, "ébène", 0, false), make(32, "Zeta", 0, false),
      make(28, "alpha", 0, false),  make(24, "ALPHA", 0, false), make(20, "Added", 200, true),
      make(16, "Low", 50, false),   make(12, "High", 200, false), make(8, "Medium", 60, false),
      // Letters beyond Latin-1 order by their lower case too.
      make(44, "Șb", 0, false),     make(48, "șa", 0, false),     make(52, "Ưd", 0, false),
      make(56, "ưc", 0, false),     make(60, "Άf", 0, false),     make(64, "άe", 0, false),
      make(68, "ẞh", 0, false),     make(72, "ßg", 0, false),
  };
  sort_game_candidates(list);
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (const auto& c : list) order.emplace_back(c.display_name, c.pid);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"High", 12}, {"Added", 20}, {"Medium", 8}, {"Low", 16},     {"ALPHA", 24},
      {"alpha", 28}, {"Zeta", 32}, {"ßg", 72},   {"ẞh", 68},     {"ébène", 36},
      {"Éclair", 40}, {"ưc", 56},  {"Ưd", 52},   {"șa", 48},     {"Șb", 44},
      {"άe", 64},    {"Άf", 60},
  };
  EXPECT_EQ(order, expected);
}

class GameScanTest : public testing::GamesTest {
 protected:
  std::uint32_t start(const std::string& exe, const std::string& path, std::uint32_t session = 1) {
    platform::sim::SimProcess p;
    p.exe_name = exe;
    p.image_path = path;
    p.session_id = session;
    return machine().start_process(std::move(p));
  }
  std::uint64_t window(std::uint32_t pid) { return machine().add_window({.pid = pid, .visible = true}); }
};

// The default gaming PC plus a few games: what the page would offer, in its order.
TEST_F(GameScanTest, TheRunningProcessesRankedAsGames) {
  const std::string common = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\";
  const auto cs2 = start("cs2.exe", common + "Counter-Strike Global Offensive\\game\\bin\\win64\\cs2.exe");
  window(cs2);
  const auto shipping = start("somegame-win64-shipping.exe",
                              "D:\\SteamLibrary\\steamapps\\common\\Some\\somegame-win64-shipping.exe");
  machine().set_foreground_window(window(shipping));
  (void)start("somegame-win64-shipping.exe", "D:\\SteamLibrary\\steamapps\\common\\Some\\somegame-win64-shipping.exe");
  const auto hidden_cs2 = start("\u200Bcs2.exe", "C:\\Games\\cs2\\cs2.exe");
  (void)start("x.exe", "c:\\windowsgames\\x.exe");
  (void)start("notepad.exe", "C:\\WINDOWS\\System32\\notepad.exe");
  (void)start("other.exe", "C:\\Games\\other.exe", 2);
  platform::sim::SimProcess locked;
  locked.exe_name = "locked.exe";
  locked.image_path = "C:\\Games\\locked.exe";
  locked.protection = platform::sim::SimProtection::deny_all;
  const auto locked_pid = machine().start_process(locked);

  auto scan = scan_game_processes(context());
  ASSERT_TRUE(scan) << scan.error().message;
  struct Row {
    std::string display_name;
    std::int32_t score;
    const char* confidence;
    Reasons reasons;
  };
  const std::vector<Row> expected = {
      {"cs2", 225, "high", {"已知游戏进程", "位于游戏平台游戏目录", "拥有可见窗口"}},
      {"somegame-win64-shipping", 200, "high", {"常见游戏可执行文件", "位于游戏平台游戏目录", "拥有可见窗口", "当前前台窗口"}},
      {"cs2", 120, "high", {"已知游戏进程"}},
      {"locked", 0, "low", {}},
      {"x", 0, "low", {}},
      {"chrome", -135, "low", {"拥有可见窗口"}},
      {"Discord", -135, "low", {"拥有可见窗口"}},
      {"steam", -160, "low", {}},
  };
  ASSERT_EQ(scan->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = (*scan)[i];
    SCOPED_TRACE(got.process_name);
    EXPECT_EQ(got.display_name, expected[i].display_name);
    EXPECT_EQ(got.score, expected[i].score);
    EXPECT_EQ(got.confidence, expected[i].confidence);
    EXPECT_EQ(got.recommended, got.score >= 60);
    EXPECT_EQ(got.reasons, expected[i].reasons);
  }
  EXPECT_EQ((*scan)[0].pid, cs2);
  EXPECT_EQ((*scan)[1].pid, shipping);
  EXPECT_EQ((*scan)[2].pid, hidden_cs2);
  EXPECT_EQ((*scan)[2].process_name, "\u200Bcs2.exe");
  EXPECT_TRUE((*scan)[0].creation_time);
  EXPECT_TRUE((*scan)[0].icon_data_url);
  const auto& denied = (*scan)[3];
  EXPECT_EQ(denied.pid, locked_pid);
  EXPECT_FALSE(denied.exe_path);
  EXPECT_FALSE(denied.icon_data_url);
  EXPECT_TRUE(denied.path_error);
}

TEST_F(GameScanTest, ASnapshotThatFailedIsReportedNotAnEmptyScan) {
  start("cs2.exe", "C:\\Games\\cs2\\cs2.exe");
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  auto scan = scan_game_processes(context());
  ASSERT_FALSE(scan);
  EXPECT_TRUE(scan.error().message.starts_with(storage::kProcessListFailed)) << scan.error().message;
}

TEST_F(GameScanTest, GamesOfTheLibraryAreMarkedByPathOrImageName) {
  ASSERT_TRUE(save_game_library(context(), {game("a", "C:\\Games\\A\\a.exe"), game("b", "C:\\Games\\B\\B.exe")}));
  const auto by_path = start("renamed.exe", "c:\\games\\a\\A.EXE");
  const auto by_name = start("B.exe", "E:\\Copy\\B.exe");
  const auto stranger = start("c.exe", "C:\\Games\\C\\c.exe");
  auto scan = scan_game_processes(context());
  ASSERT_TRUE(scan);
  for (const auto& c : *scan) {
    if (c.pid == by_path || c.pid == by_name) { EXPECT_TRUE(c.already_added) << c.process_name; }
    if (c.pid == stranger) { EXPECT_FALSE(c.already_added); }
  }
}

}  // namespace
}  // namespace kova::games

#include "games/library/game_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "games_fixture.h"
#include "json/json.h"

namespace kova::games {
namespace {

constexpr const char* kEntryA =
    R"({"id": "a", "name": "Alpha", "exe_path": "C:\\Games\\A.exe", "process_name": "A", "enable_prelaunch": false})";
constexpr const char* kEntryB =
    R"({"id": "b", "name": "Beta", "exe_path": "D:/B/b.EXE", "process_name": "b", "enable_prelaunch": true})";

std::string entry(const std::string& id, const std::string& name, const std::string& path,
                  const std::string& process = "p") {
  std::string escaped;
  for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "exe_path": ")" + escaped +
         R"(", "process_name": ")" + process + R"(", "enable_prelaunch": false})";
}

std::string document(const std::string& entries) {
  return R"({"schema_version": 1, "games": [)" + entries + "]}";
}

// "OK n bare|file" or the message.
std::string parse_outcome(const std::string& text) {
  auto parsed = parse_game_library(text);
  if (!parsed) return parsed.error().message;
  return "OK " + std::to_string(parsed->games.size()) + (parsed->bare_array ? " bare" : " file");
}

TEST(GameLibraryParseTest, FormsVersionsAndValidationRows) {
  const std::string untagged = "游戏库 JSON 无法解析: data did not match any variant of untagged enum LibraryDocument";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {document(std::string(kEntryA) + "," + kEntryB), "OK 2 file"},
      {std::string("[") + kEntryA + "]", "OK 1 bare"},
      {"[]", "OK 0 bare"},
      {R"({"schema_version": 1, "games": [["a", "A", "C:\\a.exe", "a", true]], "extra": {}})", "OK 1 file"},
      {R"({"schema_version": 2, "games": []})", "不支持的游戏库 schema_version 2"},
      {R"({"schema_version": 2, "games": [{"id": " "}]})", untagged},
      {R"({"games": []})", untagged},
      {document(R"({"id": "a", "name": "A", "exe_path": "C:\\a.exe", "process_name": "a"})"), untagged},
      {"{", "游戏库 JSON 无法解析: EOF while parsing an object at line 1 column 1"},
      {document(entry("   ", "A", "C:\\a.exe")), "游戏库包含空 ID 或重复 ID"},
      {document(entry("a", "A", "C:\\a.exe") + "," + entry("a", "B", "C:\\b.exe")), "游戏库包含空 ID 或重复 ID"},
      {document(entry("a", " ", "C:\\a.exe")), "游戏 a 的名称或进程名为空"},
      {document(entry("a", "A", "C:\\a.exe", "\\t\\u3000")), "游戏 a 的名称或进程名为空"},
      {document(entry("a", "Alpha", "C:\\Games\\a.bat")), "游戏 Alpha 的路径不是 .exe"},
      {document(entry("a", "Alpha", "C:\\Games\\exe")), "游戏 Alpha 的路径不是 .exe"},
      {document(entry("a", "Alpha", "C:\\Games\\.exe")), "游戏 Alpha 的路径不是 .exe"},
      {document(entry("a", "A", "C:\\Games\\a.EXE")), "OK 1 file"},
      {document(entry("a", "A", "C:\\Games\\A.exe") + "," + entry("b", "B", "c:\\games\\a.EXE")),
       "游戏库包含重复的可执行文件路径"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outcome(c.text), c.outcome) << c.text;
  }
}

TEST(GameLibraryParseTest, EntriesDifferComparesPathsByComponent) {
  auto a = GameEntry{"a", "A", "C:\\Games\\A.exe", "A", false};
  auto same_path = a;
  same_path.exe_path = "C:/Games//A.exe";
  auto other_case = a;
  other_case.exe_path = "C:\\games\\A.exe";
  auto prelaunch = a;
  prelaunch.enable_prelaunch = true;
  EXPECT_FALSE(game_library_entries_differ({a}, {same_path}));
  EXPECT_TRUE(game_library_entries_differ({a}, {other_case}));
  EXPECT_TRUE(game_library_entries_differ({a}, {prelaunch}));
  EXPECT_TRUE(game_library_entries_differ({a}, {a, a}));
}

class GameLibraryTest : public testing::GamesTest {};

TEST_F(GameLibraryTest, NothingStoredIsAnEmptyLibraryAndWritesNothing) {
  auto games = load_game_library(context());
  ASSERT_TRUE(games) << games.error().message;
  EXPECT_TRUE(games->empty());
  EXPECT_FALSE(testing::host_file_exists(data_file(kLibraryFileName)));
}

TEST_F(GameLibraryTest, BareArrayIsUpgradedOnceAndUnknownKeysDropped) {
  testing::write_host_file(data_file(kLibraryFileName),
                           std::string("[") + kEntryA + "," + R"({"id": "b", "name": "B", "exe_path": "C:\\b.exe", "process_name": "b", "enable_prelaunch": true, "notes": 1})" + "]");
  auto games = load_game_library(context());
  ASSERT_TRUE(games) << games.error().message;
  ASSERT_EQ(games->size(), 2u);
  const std::string upgraded = testing::read_host_file(data_file(kLibraryFileName));
  EXPECT_EQ(upgraded.rfind("{\n  \"schema_version\": 1,\n  \"games\": [\n    {\n      \"id\": \"a\",", 0), 0u)
      << upgraded;
  EXPECT_EQ(upgraded.find("notes"), std::string::npos);
  auto again = load_game_library(context());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *games);
  EXPECT_EQ(testing::read_host_file(data_file(kLibraryFileName)), upgraded);
}

TEST_F(GameLibraryTest, LegacyFileIsMigratedCheckedAndArchivedOverAnOlderArchive) {
  testing::write_host_file(legacy_library(), std::string("[") + kEntryA + "," + kEntryB + "]");
  testing::write_host_file(legacy_library() + ".migrated.bak", "old archive");
  auto games = load_game_library(context());
  ASSERT_TRUE(games) << games.error().message;
  ASSERT_EQ(games->size(), 2u);
  EXPECT_EQ((*games)[1].exe_path, "D:/B/b.EXE");
  EXPECT_FALSE(testing::host_file_exists(legacy_library()));
  EXPECT_EQ(testing::read_host_file(legacy_library() + ".migrated.bak"),
            std::string("[") + kEntryA + "," + kEntryB + "]");
  auto stored = parse_game_library(testing::read_host_file(data_file(kLibraryFileName)));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->bare_array);
  EXPECT_EQ(stored->games, *games);
}

// A start killed at each write of the migration: the next start reads the same two
// games, once from whichever file the kill left in charge.
TEST_F(GameLibraryTest, AMigrationKilledAtAnyWriteIsFinishedOrRedoneByTheNextStart) {
  // The new library's replace, then the legacy file's rename, made in its held folder.
  for (const char* operation : {"MoveFileExW", "SetFileInformationByHandle"}) {
    SCOPED_TRACE(operation);
    std::filesystem::remove(host().host_file(data_file(kLibraryFileName)));
    testing::write_host_file(legacy_library(), std::string("[") + kEntryA + "," + kEntryB + "]");
    EXPECT_EXIT(
        {
          host().faults().crash_at(operation);
          (void)load_game_library(context());
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    reopen();
    auto games = load_game_library(context());
    ASSERT_TRUE(games) << games.error().message;
    ASSERT_EQ(games->size(), 2u);
    EXPECT_EQ((*games)[1].exe_path, "D:/B/b.EXE");
    EXPECT_TRUE(testing::host_file_exists(data_file(kLibraryFileName)));
  }
}

TEST_F(GameLibraryTest, WithBothFilesTheLegacyOneIsLeftAlone) {
  testing::write_host_file(data_file(kLibraryFileName), document(kEntryA));
  testing::write_host_file(legacy_library(), std::string("[") + kEntryB + "]");
  auto games = load_game_library(context());
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 1u);
  EXPECT_EQ((*games)[0].id, "a");
  EXPECT_EQ(testing::read_host_file(legacy_library()), std::string("[") + kEntryB + "]");
  EXPECT_FALSE(testing::host_file_exists(legacy_library() + ".migrated.bak"));
}

TEST_F(GameLibraryTest, ADamagedLibraryFailsEveryLoadAndStaysAsItIs) {
  testing::write_host_file(data_file(kLibraryFileName), R"({"schema_version": 2, "games": []})");
  for (int i = 0; i < 2; ++i) {
    auto games = load_game_library(context());
    ASSERT_FALSE(games);
    EXPECT_EQ(games.error().message, "不支持的游戏库 schema_version 2");
  }
  EXPECT_EQ(testing::read_host_file(data_file(kLibraryFileName)), R"({"schema_version": 2, "games": []})");
}

TEST_F(GameLibraryTest, AnInvalidListIsNeverWritten) {
  auto saved = save_game_library(context(), {game("a", "C:\\x.exe"), game("b", "c:\\X.EXE")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "游戏库包含重复的可执行文件路径");
  EXPECT_FALSE(testing::host_file_exists(data_file(kLibraryFileName)));
  ASSERT_TRUE(save_game_library(context(), {game("a")}));
  auto games = load_game_library(context());
  ASSERT_TRUE(games);
  EXPECT_EQ(*games, std::vector<GameEntry>{game("a")});
}

}  // namespace
}  // namespace kova::games

// The governor's diagnostic export on the simulated machine's drive: the lines it
// writes, what it records, appending within one millisecond, and the pruning of older
// exports, which never touches another file of the folder.
#include "games/governor/shadow_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>

#include "games_fixture.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "platform/sys_error.h"
#include "json/json.h"

namespace kova::games::governor {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::uint32_t schema_version = 2;
  std::uint32_t sample_index = 0;
  std::string process_name;
  static auto json_record() {
    using namespace kova::json;
    return record<Row>("Row", field("schema_version", &Row::schema_version), field("sample_index", &Row::sample_index),
                       field("process_name", &Row::process_name));
  }
};

// The fields the export reads and writes, as the shadow observation holds them.
struct Observation {
  std::deque<Row> history;
  std::optional<std::string> capture_file;
  std::optional<std::string> persist_error = "写入失败";
  std::uint32_t frames_persisted = 0;
  std::uint64_t last_flush_unix_ms = 0;
};

class ShadowExportTest : public testing::GamesTest {
 protected:
  Observation with_rows(std::uint32_t n) {
    Observation o;
    for (std::uint32_t i = 1; i <= n; ++i) o.history.push_back({2, i, "编码器.exe"});
    return o;
  }
  std::string folder() { return data_file("governor-shadow"); }
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(host().host_file(folder()))) found.insert(e.path().filename().string());
    return found;
  }
  void old_file(const std::string& name, int minutes_ago, std::size_t bytes = 10) {
    fs::create_directories(host().host_file(folder()));
    testing::write_host_file(folder() + "\\" + name, std::string(bytes, 'x'));
    fs::last_write_time(host().host_file(folder() + "\\" + name), fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
  }
  static std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return path.substr(slash + 1);
  }
};

TEST_F(ShadowExportTest, SevenSamplesAreSevenCompactLinesAndTheExportIsRecorded) {
  auto shadow = with_rows(7);
  auto path = export_shadow_diagnostics(context(), shadow, std::nullopt);
  ASSERT_TRUE(path) << path.error().message;
  const std::string name = "shadow-export-" + std::to_string(clock_.unix_ms()) + ".jsonl";
  EXPECT_EQ(file_name_of(*path), name);
  const std::string text = testing::read_host_file(folder() + "\\" + name);
  std::string expected;
  for (int i = 1; i <= 7; ++i)
    expected += R"({"schema_version":2,"sample_index":)" + std::to_string(i) + R"(,"process_name":"编码器.exe"})" + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(shadow.frames_persisted, 7u);
  EXPECT_EQ(shadow.capture_file, *path);
  EXPECT_EQ(shadow.last_flush_unix_ms, clock_.unix_ms());
  EXPECT_FALSE(shadow.persist_error.has_value());
  EXPECT_EQ(shadow.history.size(), 7u) << "the history stays";

  // Within the same millisecond the second export appends; the count is replaced.
  auto more = with_rows(2);
  ASSERT_TRUE(export_shadow_diagnostics(context(), more, std::nullopt));
  EXPECT_EQ(testing::read_host_file(folder() + "\\" + name).size(), text.size() + text.size() / 7 * 2);
  EXPECT_EQ(more.frames_persisted, 2u);
}

TEST_F(ShadowExportTest, OlderExportsArePrunedToThreeAndOtherFilesStay) {
  old_file("shadow-export-100.jsonl", 40);
  old_file("shadow-export-200.jsonl", 30);
  old_file("shadow-export-300.jsonl", 20);
  old_file("shadow-export-400.jsonl", 10);
  old_file("shadow-export-notes.txt", 50);
  old_file("shadow-export-.jsonl", 50);
  old_file("SHADOW-EXPORT-1.jsonl", 50);
  auto shadow = with_rows(1);
  auto path = export_shadow_diagnostics(context(), shadow, std::nullopt);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(names(), (std::set<std::string>{"shadow-export-300.jsonl", "shadow-export-400.jsonl", file_name_of(*path),
                                            "shadow-export-notes.txt", "shadow-export-.jsonl", "SHADOW-EXPORT-1.jsonl"}));
}

TEST_F(ShadowExportTest, LargeOlderExportsGoUntilTwentyMiBRemainButNeverTheNewOne) {
  old_file("shadow-export-1.jsonl", 20, 12 << 20);
  old_file("shadow-export-2.jsonl", 10, 12 << 20);
  auto shadow = with_rows(3);
  auto path = export_shadow_diagnostics(context(), shadow, std::nullopt);
  ASSERT_TRUE(path);
  EXPECT_EQ(names(), (std::set<std::string>{"shadow-export-2.jsonl", file_name_of(*path)}));
}

TEST_F(ShadowExportTest, OnlyTheOwnFolderIsMadeAndAnEmptyHistoryWritesNothing) {
  Observation empty;
  EXPECT_EQ(export_shadow_diagnostics(context(), empty, std::nullopt).error().message, kNoShadowData);
  EXPECT_FALSE(fs::exists(host().host_file(folder())));
  EXPECT_EQ(empty.persist_error, "写入失败") << "a failed export changes nothing";

  // A chosen folder that does not exist is refused, and no part of it is made.
  namespace paths = platform::paths;
  const std::string chosen = paths::join(paths::join(*platform().environment.get_var("APPDATA"), "exports"), "new");
  auto shadow = with_rows(1);
  auto refused = export_shadow_diagnostics(context(), shadow, chosen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kExportFolderInvalid);
  EXPECT_FALSE(fs::exists(host().appdata_folder() + "/exports"));

  auto path = export_shadow_diagnostics(context(), shadow, std::nullopt);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(shadow.frames_persisted, 1u);
  EXPECT_TRUE(fs::exists(host().host_file(folder() + "\\" + file_name_of(*path))));
}

// A chosen folder that cannot be looked at is not called missing: the answer says the
// look failed, and why.
TEST_F(ShadowExportTest, AChosenFolderThatCannotBeReadIsNotCalledMissing) {
  const std::string chosen = "C:\\Users\\Player\\Documents\\Exports";
  fs::create_directories(host().host_file(chosen));
  // Its look-up, and the final path of the folder held.
  for (const char* failing : {"GetFileAttributesExW", "GetFinalPathNameByHandleW"}) {
    faults().fail_next(failing, platform::win32::kAccessDenied);
    auto shadow = with_rows(1);
    auto refused = export_shadow_diagnostics(context(), shadow, chosen);
    faults().clear();
    ASSERT_FALSE(refused) << failing;
    EXPECT_EQ(refused.error().message,
              "读取诊断导出目录失败：" + platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)))
        << failing;
    EXPECT_TRUE(fs::is_empty(host().host_file(chosen))) << failing;
  }
}

// A chosen folder is written only as itself: neither a junction that took its name
// after the user chose it nor a link planted at the export's own name (its time is
// predictable) carries the export into a system folder.
TEST_F(ShadowExportTest, AChosenFolderIsWrittenOnlyAsItselfNeverThroughALink) {
  const std::string chosen = "C:\\Users\\Player\\Documents\\Exports";
  const std::string system = "C:\\Windows\\System32";
  testing::write_host_file(system + "\\kernel32.dll", "system");
  const auto system_names = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(host().host_file(system))) found.insert(e.path().filename().string());
    return found;
  };
  const std::set<std::string> before = system_names();
  const std::string name = "shadow-export-" + std::to_string(clock_.unix_ms()) + ".jsonl";
  const auto junction = [&] {
    control_machine(json::write_compact(
        json::Value::object({{"op", "reparse"}, {"path", chosen}, {"kind", "junction"}, {"target", system}})));
  };
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      // First: the junction's tag stays on the machine's record of the name.
      {"a link at the export's name",
       [&] {
         fs::create_directories(host().host_file(chosen));
         testing::make_host_symlink(host().host_file(system + "\\kernel32.dll"), host().host_file(chosen + "\\" + name));
       }},
      {"a junction in the folder's place", junction},
  };
  for (const auto& c : cases) {
    c.plant();
    auto shadow = with_rows(2);
    auto refused = export_shadow_diagnostics(context(), shadow, chosen);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().message, platform::kPickedPathLinked) << c.what;
    EXPECT_EQ(system_names(), before) << c.what;
    EXPECT_EQ(testing::read_host_file(system + "\\kernel32.dll"), "system") << c.what;
    EXPECT_EQ(shadow.frames_persisted, 0u) << c.what;
    fs::remove_all(host().host_file(chosen));
  }
  const std::string plain = "C:\\Users\\Player\\Documents\\Plain";
  fs::create_directories(host().host_file(plain));
  auto shadow = with_rows(2);
  auto path = export_shadow_diagnostics(context(), shadow, plain);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(file_name_of(*path), name);
}

// A program of the user swaps the chosen folder with a link to the system folder (a
// rename exchange made outside the machine's own calls, which refuse to rename a held
// folder) just before one step of the export, and swaps them back at a later step or
// leaves them swapped. The folder is held from its check to the last prune: the file
// is made, written, listed and pruned in the folder that was checked, so nothing is
// made or deleted in the system folder, where exports of older names were planted.
TEST_F(ShadowExportTest, AFolderSwappedForALinkDuringTheExportGetsNothingThroughIt) {
  const std::string chosen = "C:\\Users\\Player\\Documents\\Exports";
  const std::string system = "C:\\Windows\\System32";
  const std::string sub = host().host_file(chosen);
  const std::string swap = host().host_file("C:\\Users\\Player\\Documents\\Swap");
  testing::write_host_file(system + "\\shadow-export-2.jsonl", "planted");
  testing::write_host_file(system + "\\shadow-export-3.jsonl", "planted");
  const auto names_in = [&](const std::string& host_folder) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(host_folder)) found.insert(e.path().filename().string());
    return found;
  };
  const std::set<std::string> system_before = names_in(host().host_file(system));
  const std::string name = "shadow-export-" + std::to_string(clock_.unix_ms()) + ".jsonl";
  const auto exchange = [&] { ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0); };
  const struct {
    const char* step;
    const char* before;       // the operation the swap comes before
    const char* back_before;  // where it is swapped back; none: it stays swapped
    const char* refusal;      // none: the export is written
  } steps[] = {
      {"the walk down the folder's levels", "NtOpenFile", nullptr, platform::kPickedPathLinked},
      {"the held folder's final path", "GetFinalPathNameByHandleW", nullptr, platform::kPickedPathElsewhere},
      {"the file's create, swapped back at its check", "NtCreateFile", "GetFinalPathNameByHandleW", nullptr},
      {"the file's create, left swapped", "NtCreateFile", nullptr, platform::kPickedPathElsewhere},
      {"the write, the listing and the pruning", "SetFilePointerEx", nullptr, nullptr},
      {"the first deletion of an older export", "SetFileInformationByHandle", nullptr, nullptr},
  };
  for (const auto& s : steps) {
    fs::remove_all(sub);
    fs::remove(swap);
    for (const char* old : {"shadow-export-100.jsonl", "shadow-export-200.jsonl", "shadow-export-300.jsonl"}) {
      testing::write_host_file(chosen + "\\" + old, "old");
      fs::last_write_time(host().host_file(chosen + "\\" + old), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    testing::make_host_symlink(host().host_file(system), swap);
    bool swapped = false;
    faults().act_before(s.before, [&] {
      swapped = true;
      exchange();
      if (s.back_before) faults().act_before(s.back_before, exchange);
    });
    auto shadow = with_rows(2);
    auto path = export_shadow_diagnostics(context(), shadow, chosen);
    faults().clear();
    if (fs::is_symlink(sub)) exchange();
    const std::string where = std::string("swapped before ") + s.step;
    EXPECT_TRUE(swapped) << where;
    EXPECT_EQ(names_in(host().host_file(system)), system_before) << where;
    EXPECT_EQ(testing::read_host_file(system + "\\shadow-export-2.jsonl"), "planted") << where;
    if (s.refusal) {
      ASSERT_FALSE(path) << where;
      EXPECT_EQ(path.error().message, s.refusal) << where;
      EXPECT_EQ(names_in(sub), (std::set<std::string>{"shadow-export-100.jsonl", "shadow-export-200.jsonl",
                                                      "shadow-export-300.jsonl"}))
          << where << ": nothing made, nothing pruned";
    } else {
      ASSERT_TRUE(path) << where << ": " << path.error().message;
      EXPECT_EQ(names_in(sub), (std::set<std::string>{"shadow-export-200.jsonl", "shadow-export-300.jsonl", name}))
          << where;
      EXPECT_EQ(std::ranges::count(testing::read_host_file(chosen + "\\" + name), '\n'), 2) << where;
    }
  }
}

// An export whose write fails leaves no empty file in the chosen folder to take one of
// the kept slots; one that appends to an export of the same millisecond leaves that
// export as it was.
TEST_F(ShadowExportTest, AnExportWhoseWriteFailsLeavesNoFileItMade) {
  const std::string chosen = "C:\\Users\\Player\\Documents\\Exports";
  const std::string name = "shadow-export-" + std::to_string(clock_.unix_ms()) + ".jsonl";
  const std::string disk_full = platform::os_error_text(platform::sys_error(platform::win32::kDiskFull));
  const struct {
    const char* what;
    std::function<void()> arm;
    std::string refusal;
  } cases[] = {
      {"a write refused", [&] { faults().fail_next("WriteFile", platform::win32::kDiskFull); }, disk_full},
      {"a write cut short", [&] { faults().short_write_next(3); },
       platform::os_error_text(platform::sys_error(platform::win32::kWriteFault))},
      {"the seek to its end refused", [&] { faults().fail_next("SetFilePointerEx", platform::win32::kDiskFull); },
       disk_full},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      fs::remove_all(host().host_file(chosen));
      fs::create_directories(host().host_file(chosen));
      if (earlier) testing::write_host_file(chosen + "\\" + name, "earlier\n");
      c.arm();
      auto shadow = with_rows(2);
      auto refused = export_shadow_diagnostics(context(), shadow, chosen);
      faults().clear();
      const std::string where = std::string(c.what) + (earlier ? ", appending" : ", a new file");
      ASSERT_FALSE(refused) << where;
      EXPECT_EQ(refused.error().message, c.refusal) << where;
      EXPECT_EQ(shadow.frames_persisted, 0u) << where;
      if (earlier) {
        EXPECT_EQ(testing::read_host_file(chosen + "\\" + name).substr(0, 8), "earlier\n") << where;
      } else {
        EXPECT_TRUE(fs::is_empty(host().host_file(chosen))) << where;
      }
    }
  }
}

// An export cut off between its file's making and its write (the process ended) left
// an empty file: the next export in the folder removes it, and it takes no slot of the
// three kept.
TEST_F(ShadowExportTest, AnEmptyExportLeftByAnEndedExportTakesNoSlot) {
  old_file("shadow-export-100.jsonl", 40);
  old_file("shadow-export-200.jsonl", 30);
  old_file("shadow-export-300.jsonl", 20);
  old_file("shadow-export-400.jsonl", 10, 0);
  auto shadow = with_rows(1);
  auto path = export_shadow_diagnostics(context(), shadow, std::nullopt);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(names(), (std::set<std::string>{"shadow-export-200.jsonl", "shadow-export-300.jsonl", file_name_of(*path)}));
}

TEST(ShadowExportNames, OnlyThePrefixDigitsAndSuffixCount) {
  for (const char* yes : {"shadow-export-0.jsonl", "shadow-export-1765000000000.jsonl"})
    EXPECT_TRUE(is_shadow_export_name(yes)) << yes;
  for (const char* no : {"shadow-export-.jsonl", "shadow-export-12.jsonl.tmp", "shadow-export-1a.jsonl",
                         "Shadow-export-1.jsonl", "shadow-export-notes.txt", "shadow-export-", "x-shadow-export-1.jsonl"})
    EXPECT_FALSE(is_shadow_export_name(no)) << no;
}

}  // namespace
}  // namespace kova::games::governor

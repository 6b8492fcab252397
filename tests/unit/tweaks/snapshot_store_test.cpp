/*
 * Drives the snapshot store against a simulated machine: a test plants JSON files in the snapshot
 * folder or lets the store create them, then lists, loads, prunes or collects and compares both
 * the results and the files left on disk. The expectations separate two readers of the same
 * folder: list_tweak_snapshots returns just the records it can use, while read_snapshot_folder
 * followed by tweak_snapshots_collect also reports unreadable files and deletes certain invalid
 * old ones. File names matter as much as contents, since a name formed by the store carries tweak,
 * seconds and a random part. Faults are armed after the files are planted, so that planting does
 * not use them up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/sys_error.h"
#include "tweak_test_fixture.h"
#include "tweaks/snapshot_store.h"

namespace kova::testing {
namespace {

using tweaks::SnapshotKind;

// Planted files go to the folder the store itself resolves for this context, so a test does not
// repeat the store's own path rule.
class SnapshotStoreTest : public TweakTest {
 protected:
  std::string folder() { return *tweaks::snapshots_dir(context()); }
  // A snapshot file as an older version (or another hand) left it.
  void put(const std::string& file, const std::string& text) {
    // An ASSERT inside a helper returns from the helper alone: a failed write marks the test as
    // failed, but the test body carries on.
    ASSERT_TRUE(context().writer.write_text(platform::paths::join(folder(), file), text));
  }
  bool exists(const std::string& file) { return host_file_exists(platform::paths::join(folder(), file)); }
  // The text in extra lands directly behind the timestamp's digits, so it has to start with a
  // comma, and value is inserted as raw JSON rather than as a string. The default value is one the
  // mouse tweak accepts.
  static std::string file_of(const std::string& id, const std::string& tweak, std::uint64_t ts, const char* extra = "",
                             const char* value = R"({"MouseSpeed":1,"MouseThreshold1":6,"MouseThreshold2":10})") {
    // Nothing is escaped here: an id or tweak name containing a quote or backslash would produce
    // broken JSON. The result has schema 2 but no order field, which the ranking test relies on.
    return R"({"schema_version":2,"kind":"ApplyOriginal","id":")" + id + R"(","tweak_id":")" + tweak +
           R"(","timestamp":)" + std::to_string(ts) + extra + R"(,"original_value":)" + value + "}";
  }
};

TEST_F(SnapshotStoreTest, ReadingNormalisesTimestampsAndFillsOlderFiles) {
  put("ms.json", R"({"id":"ms","tweak_id":"t","timestamp":1700000000123,"original_value":1})");
  put("edge.json", R"({"id":"edge","tweak_id":"t","timestamp":10000000000,"original_value":1})");
  // Five ways to be passed over: a required field is absent, the kind is unknown, a key occurs
  // twice, the name ends in .tmp, or the extension is in capitals. The last two bodies would be
  // readable under a plain .json name, so the name alone excludes them.
  const struct {
    const char* file;
    const char* body;
  } unreadable[] = {
      {"no_value.json", R"({"id":"no_value","tweak_id":"t","timestamp":5})"},
      {"reset.json", R"({"kind":"Reset","id":"reset","tweak_id":"t","timestamp":5,"original_value":1})"},
      {"twice.json", R"({"id":"twice","id":"twice","tweak_id":"t","timestamp":5,"original_value":1})"},
      {"temp.json.tmp", R"({"id":"temp","tweak_id":"t","timestamp":5,"original_value":1})"},
      {"upper.JSON", R"({"id":"upper","tweak_id":"t","timestamp":5,"original_value":1})"},
  };
  for (const auto& u : unreadable) put(u.file, u.body);

  const auto listed = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "edge");
  // Exactly 10,000,000,000 still counts as seconds, while 1,700,000,000,123 is taken as
  // milliseconds and divided by 1000, dropping the 123. That makes "edge" the newer of the two.
  EXPECT_EQ(listed[0].timestamp, 10'000'000'000u);
  EXPECT_EQ(listed[1].id, "ms");
  EXPECT_EQ(listed[1].timestamp, 1'700'000'000u);
  // An older file without the format fields reads as an "ApplyOriginal" of schema 0.
  EXPECT_EQ(listed[1].kind, SnapshotKind::ApplyOriginal);
  EXPECT_EQ(listed[1].schema_version, 0u);
  EXPECT_EQ(listed[1].app_version, "");

  auto missing = tweaks::load_tweak_snapshot(context(), "no_value");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `original_value`"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(tweaks::load_tweak_snapshot(context(), "reset"));
  // The list skips what it cannot read and leaves it in place.
  for (const auto& u : unreadable) EXPECT_TRUE(exists(u.file)) << u.file;
}

TEST_F(SnapshotStoreTest, NewestFirstAndEqualTimestampsKeepTheFolderOrder) {
  put("a.json", file_of("a", "t", 5));
  put("b.json", file_of("b", "t", 9));
  put("c.json", file_of("c", "t", 5));
  put("d.json", file_of("d", "t", 5000));  // older files wrote milliseconds: 5 seconds
  std::vector<std::string> folder_order;
  // The order for equal timestamps is taken from the directory listing itself instead of being
  // assumed alphabetical.
  const auto entries = platform().directories.list(folder());
  ASSERT_TRUE(entries);
  for (const auto& e : *entries)
    folder_order.push_back(e.name.substr(0, e.name.size() - 5));
  // "b" has the timestamp 9 and must precede "a" and "c", which share 5. It is taken out of the
  // folder order and put in front, and what follows keeps the listing's order.
  std::erase(folder_order, "b");
  std::vector<std::string> expected{"b"};
  expected.insert(expected.end(), folder_order.begin(), folder_order.end());
  std::vector<std::string> ids;
  for (const auto& s : tweaks::list_tweak_snapshots(context())) ids.push_back(s.id);
  // 5000 is below the millisecond floor, so "d" is newest after all.
  EXPECT_EQ(ids.front(), "d");
  // With "d" checked on its own, removing it from both lists leaves "b" followed by the two tied
  // records.
  std::erase(expected, "d");
  std::erase(ids, "d");
  EXPECT_EQ(ids, expected);
}

// Records of one second never tie, even on a clock that did not move between them;
// those an older version wrote without an order keep the folder's order among
// themselves, behind the new ones of their second.
TEST_F(SnapshotStoreTest, RecordsOfOneSecondRankByTheirOrder) {
  // A FILETIME counts units of 100 ns, so milliseconds are multiplied by 10000. The clock then
  // stands still, and the three records below get the same second, 1765000000.
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + 1765000000000ULL * 10000);
  put("old.json", file_of("old", "pointer_accel_off", 1765000000));
  std::vector<std::string> made;
  // The folder is read again before each creation, so the highest order handed in includes the
  // record made in the previous round. Without it the stopped clock would give the three records
  // nothing to differ by.
  for (int i = 0; i < 3; ++i) {
    const auto seen = tweaks::read_snapshot_folder(context());
    auto id = tweaks::create_tweak_snapshot(context(), "pointer_accel_off", json::Value::map({{"n", i}}),
                                            SnapshotKind::ApplyOriginal, tweaks::highest_record_order(seen));
    ASSERT_TRUE(id) << id.error().message;
    // Inserting at the front builds the newest-first order the listing must return: third, second,
    // first. The planted record without an order then goes to the back.
    made.insert(made.begin(), *id);
  }
  made.push_back("old");
  std::vector<std::string> ids;
  for (const auto& s : tweaks::list_tweak_snapshots(context())) ids.push_back(s.id);
  EXPECT_EQ(ids, made);
}

// A record removed by a process killed before its finished mark went leaves the mark
// alone; the tweak's next prune takes it, and leaves other tweaks' marks.
TEST_F(SnapshotStoreTest, APruneRemovesTheMarksItsTweaksRecordsLeft) {
  // Both names have the form the store gives its ids: tweak, seconds, 32 characters. No .json file
  // is planted beside the marks, so the prune has just the mark's name to tell which tweak it
  // belongs to.
  const std::string mine = "pointer_accel_off_1765000000_" + std::string(32, 'a');
  const std::string other = "raw_mouse_throttle_1765000000_" + std::string(32, 'b');
  put(mine + ".finished", "");
  put(other + ".finished", "");
  ASSERT_TRUE(tweaks::prune_tweak_snapshots(context(), "pointer_accel_off"));
  EXPECT_FALSE(exists(mine + ".finished"));
  EXPECT_TRUE(exists(other + ".finished"));
}

TEST_F(SnapshotStoreTest, CreatedSnapshotIsACompleteFileNamedByItsId) {
  // The clock is set 456 ms into the second. The id and the timestamp drop that part, while the
  // order field keeps the full FILETIME value.
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + 1765000000456ULL * 10000);
  auto id = tweaks::create_tweak_snapshot(context(), "raw_mouse_throttle",
                                          json::Value::map({{"RawMouseThrottleDuration", 8}}),
                                          SnapshotKind::PreDefaultReset);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(id->starts_with("raw_mouse_throttle_1765000000_"));
  const std::string random = id->substr(std::string("raw_mouse_throttle_1765000000_").size());
  EXPECT_EQ(random.size(), 32u);
  EXPECT_TRUE(std::all_of(random.begin(), random.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // The whole text is compared, which pins the key order, the two-space indent, the absence of a
  // final newline, and the fact that a new record starts with both finished and reopened false.
  EXPECT_EQ(read_host_file(platform::paths::join(folder(), *id + ".json")),
            "{\n  \"schema_version\": 2,\n  \"app_version\": \"1.0.0\",\n  \"kind\": \"PreDefaultReset\",\n  \"id\": \"" +
                *id + "\",\n  \"tweak_id\": \"raw_mouse_throttle\",\n  \"timestamp\": 1765000000,\n"
                "  \"order\": " + std::to_string(platform::kFiletimeUnixEpoch + 1765000000456ULL * 10000) + ",\n"
                "  \"original_value\": {\n    \"RawMouseThrottleDuration\": 8\n  },\n  \"finished\": false,\n"
                "  \"reopened\": false\n}");
  auto loaded = tweaks::load_tweak_snapshot(context(), *id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->kind, SnapshotKind::PreDefaultReset);
}

TEST_F(SnapshotStoreTest, LoadNamesOnlyFilesInTheFolder) {
  put("inner.json", file_of("inner", "t", 5));
  // A well-formed record is placed one level above the folder. If the id were simply joined to the
  // path, "../outside" would find it and load, so the refusals below cannot be explained by an
  // absent file.
  write_host_file(platform::paths::join(folder(), "..") + "/outside.json", file_of("outside", "t", 5));
  // Ids with separators, a drive prefix, dots or nothing at all get the same answer as an unknown
  // one: the snapshot does not exist, followed by the id as given.
  for (const std::string id : {"nope", "..\\outside", "../outside", "C:outside", "..", ".", ""}) {
    auto loaded = tweaks::load_tweak_snapshot(context(), id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error().message, "快照不存在: " + id);
  }
  EXPECT_TRUE(tweaks::load_tweak_snapshot(context(), "inner"));
}

TEST_F(SnapshotStoreTest, PruneRemovesOnlyTheTweaksApplyOriginals) {
  put("p1.json", file_of("p1", "pointer_accel_off", 1));
  // This value is a text instead of the mouse settings. The prune goes by tweak and kind and
  // removes the record although its value could not be restored.
  put("p2.json", file_of("p2", "pointer_accel_off", 2, "", "\"broken\""));
  put("reset.json", R"({"kind":"PreDefaultReset","id":"reset","tweak_id":"pointer_accel_off","timestamp":3,"original_value":{}})");
  put("other.json", file_of("other", "raw_mouse_throttle", 4));
  ASSERT_TRUE(tweaks::prune_tweak_snapshots(context(), "pointer_accel_off"));
  EXPECT_FALSE(exists("p1.json"));
  EXPECT_FALSE(exists("p2.json"));
  EXPECT_TRUE(exists("reset.json"));
  EXPECT_TRUE(exists("other.json"));
}

// What a prune could not remove fails it, named: the folder it could not list, a record
// of the tweak it could not read, a deletion that failed. The record stays, and the next
// prune takes it.
TEST_F(SnapshotStoreTest, APruneNamesWhatItCouldNotRemoveAndTheNextOneTakesIt) {
  // The id has the store's own form because in the ReadFile case the content is unavailable, and
  // the name is what still ties the file to its tweak.
  const std::string id = "pointer_accel_off_1765000300_" + std::string(32, 'a');
  const std::string denied = platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied));
  const std::string shared = platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation));
  // The three faults hit successive stages of a prune: listing the folder, reading a record,
  // deleting it. The expected texts are built from the same system error text the store appends.
  const struct {
    const char* operation;
    std::uint32_t code;
    std::string failure;
  } cases[] = {
      {"FindFirstFileW", platform::win32::kAccessDenied, "快照目录无法读取: " + denied},
      {"ReadFile", platform::win32::kSharingViolation, "原始快照 " + id + " 无法读取（" + shared + "）"},
      {"SetFileInformationByHandle", platform::win32::kAccessDenied, denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // The file is planted anew in each round, because the second prune of the round before has
    // deleted it.
    put(id + ".json", file_of(id, "pointer_accel_off", 1765000300));
    faults().fail_next(c.operation, c.code);
    auto pruned = tweaks::prune_tweak_snapshots(context(), "pointer_accel_off");
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().message, c.failure);
    EXPECT_TRUE(exists(id + ".json"));
    // The fault was spent on the first prune, so the same call now succeeds without anything being
    // reset.
    EXPECT_TRUE(tweaks::prune_tweak_snapshots(context(), "pointer_accel_off"));
    EXPECT_FALSE(exists(id + ".json"));
  }
}

TEST_F(SnapshotStoreTest, ListingAnnotatesAndCleansOnlyInvalidLegacyFilesOfOrdinaryTweaks) {
  // schema 2 valid; schema 1 invalid of an ordinary tweak (removed); schema 1 invalid
  // of a service tweak (kept); schema 2 of a tweak this version does not know (kept);
  // schema 0 of an unknown tweak (removed).
  put("valid.json", file_of("valid", "pointer_accel_off", 50));
  put("legacy.json", R"({"schema_version":1,"id":"legacy","tweak_id":"pointer_accel_off","timestamp":40,"original_value":{"MouseSpeed":1}})");
  put("service.json", R"({"schema_version":1,"id":"service","tweak_id":"sysmain_off","timestamp":30,"original_value":null})");
  put("gone.json", file_of("gone", "retired_tweak", 20));
  put("gone_legacy.json", R"({"id":"gone_legacy","tweak_id":"retired_tweak","timestamp":10,"original_value":1})");

  // Collecting is not a pure read: this call deletes the two invalid old files, which is why the
  // files are checked after it. Left over are the timestamps 50, 30 and 20, in that order.
  const auto entries = tweaks::tweak_snapshots_collect(context(), tweaks::read_snapshot_folder(context()));
  std::string listing;
  for (const auto& e : entries) listing += json::to_compact(e) + "\n";
  EXPECT_TRUE(exists("service.json"));
  EXPECT_FALSE(exists("legacy.json"));
  EXPECT_FALSE(exists("gone_legacy.json"));
  ASSERT_EQ(entries.size(), 3u) << listing;
  EXPECT_EQ(entries[0].id, "valid");
  EXPECT_TRUE(entries[0].valid);
  EXPECT_NE(listing.find(R"("valid":true,"validation_error":null)"), std::string::npos) << listing;
  EXPECT_EQ(entries[1].id, "service");
  EXPECT_FALSE(entries[1].valid);
  EXPECT_EQ(entries[2].validation_error, "找不到 tweak 实现: retired_tweak");
}

TEST_F(SnapshotStoreTest, UnreadableFilesAreListedAsEntriesThatCannotBeRestoredAndStayInPlace) {
  const std::string random(32, 'c');
  // The record is 241 characters long. Its first half, 120 characters, ends inside the key
  // "tweak_id", hence the error about an unfinished string at column 120 in the first case below.
  const std::string good = file_of("pointer_accel_off_1765000300_" + random, "pointer_accel_off", 1765000300);
  // The id of each case is its file name without .json, and the listing must show that id even
  // when the body holds none. The last case misses the store's form twice: five digits of seconds
  // and 31 random characters instead of 32.
  const struct {
    std::string id;
    std::string body;
    const char* tweak_id;  // as the name tells it
    std::uint64_t timestamp;
    const char* reason;
  } cases[] = {
      {"pointer_accel_off_1765000200_" + random, good.substr(0, good.size() / 2), "pointer_accel_off", 1765000200,
       "EOF while parsing a string at line 1 column 120"},
      {"raw_mouse_throttle_1765000100_" + random, "", "raw_mouse_throttle", 1765000100,
       "EOF while parsing a value at line 1 column 0"},
      // Names not formed by the store tell nothing about the tweak or the time.
      {"garbage", "not a snapshot", "", 0, "expected ident at line 1 column 2"},
      {"latin1", "{\"id\":\"caf\xe9\"}", "", 0, "invalid unicode code point at line 1 column 12"},
      {"pointer_accel_off_17650_" + random.substr(1), "{}", "", 0, "missing field `id` at line 1 column 2"},
  };
  put("pointer_accel_off_1765000300_" + random + ".json", good);
  for (const auto& c : cases) put(c.id + ".json", c.body);

  // Restores and searches never see them.
  ASSERT_EQ(tweaks::list_tweak_snapshots(context()).size(), 1u);
  const auto entries = tweaks::tweak_snapshots_collect(context(), tweaks::read_snapshot_folder(context()));
  // One readable record plus the five unreadable ones.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(entries[0].valid);
  EXPECT_EQ(entries[0].tweak_id, "pointer_accel_off");
  // Newest first by the time in the name; those without one last.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].timestamp, 1765000300 - 100 * i);
  for (const auto& c : cases) {
    const auto e = *std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == c.id; });
    EXPECT_EQ(e.tweak_id, c.tweak_id) << c.id;
    EXPECT_EQ(e.timestamp, c.timestamp) << c.id;
    EXPECT_FALSE(e.valid) << c.id;
    EXPECT_EQ(e.validation_error, std::string("快照文件无法读取: ") + c.reason) << c.id;
    EXPECT_TRUE(e.original_value.is_null()) << c.id;
    EXPECT_TRUE(exists(c.id + ".json")) << c.id;
  }
  // The same form as an entry whose values its tweak rejects.
  EXPECT_EQ(json::to_compact(entries[2]),
            R"({"schema_version":0,"app_version":"","kind":"ApplyOriginal","id":"raw_mouse_throttle_1765000100_)" + random +
                R"(","tweak_id":"raw_mouse_throttle","timestamp":1765000100,"original_value":null,"valid":false,)"
                R"("validation_error":"快照文件无法读取: EOF while parsing a value at line 1 column 0","stale":false})");
}

TEST_F(SnapshotStoreTest, AFileThatCannotBeOpenedIsListedWithTheSystemsTextButAVanishedOneIsNot) {
  put("locked.json", file_of("locked", "pointer_accel_off", 5));
  // Armed after the file is written, so the failure meets the store's read of the folder.
  faults().fail_next("ReadFile", platform::win32::kSharingViolation);
  auto folder = tweaks::read_snapshot_folder(context());
  ASSERT_EQ(folder.unreadable.size(), 1u);
  EXPECT_EQ(folder.unreadable[0].reason, "另一个程序正在使用此文件，进程无法访问。 (os error 32)");
  // Deleted between the folder listing and the read: nothing is left to report.
  faults().fail_next("ReadFile", platform::win32::kFileNotFound);
  // The file is still on disk here; the read merely reports it as not found. It must then appear
  // in neither list, unlike the locked file above.
  folder = tweaks::read_snapshot_folder(context());
  EXPECT_TRUE(folder.readable.empty());
  EXPECT_TRUE(folder.unreadable.empty());
}

// Reading has to cope with a folder that does not exist and must not create it as a side effect.
TEST_F(SnapshotStoreTest, ANeverUsedStoreListsNothingAndCreatesNoFolder) {
  EXPECT_TRUE(tweaks::tweak_snapshots_collect(context(), tweaks::read_snapshot_folder(context())).empty());
  EXPECT_FALSE(host_file_exists(folder()));
}

}  // namespace
}  // namespace kova::testing

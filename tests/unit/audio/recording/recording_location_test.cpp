// The recording root on the simulated disk: the document's strict form, a change
// under its revision, lock, on-disk bytes, write probe, nesting and location limit,
// and the latch after a failed read-back.
#include "recording/recording_location.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace location_test {

using testing::shown;

// This folder holds the configuration document and also counts as a recording root itself: it
// takes part in the nesting checks and is listed among the library roots without being stored in
// known_roots.
constexpr const char* kData = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kInstall = "C:\\Program Files\\Kova";
// The root in force while the location is the installation: a fixed folder below kInstall.
constexpr const char* kDefault = "C:\\Program Files\\Kova\\data\\audio-positioning";
const std::string kDocument = std::string(kData) + "\\recording-storage.json";

RecordingLocation custom(std::string root) { return CustomLocation{std::move(root)}; }

// Keeps the document on a simulated disk and turns each outcome into a string, "ok" or the error's
// code and message, so the tests can compare outcomes directly.
class RecordingLocationTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    make_folders(std::string(kData) + "\\x");
  }
  CopyServices services() { return {platform().files, platform().directories, platform().random, platform().processes}; }
  // A failed load is reported and replaced by an empty state, so the test goes on to its own
  // checks.
  RecordingStorage load() {
    auto storage = load_recording_storage_config(platform().files, kData, kInstall);
    EXPECT_TRUE(storage) << shown(storage.error());
    return storage ? std::move(*storage) : RecordingStorage{};
  }
  std::string load_outcome(const std::string& document) {
    EXPECT_TRUE(platform().files.write_whole(kDocument, document));
    auto storage = load_recording_storage_config(platform().files, kData, kInstall);
    return storage ? "ok" : shown(storage.error());
  }
  // Passes the storage's own current revision, so a refusal from here comes from some other check.
  // Tests of a stale revision call set_recording_storage directly.
  std::string change(RecordingStorage& storage, RecordingLocation location, bool copy = false) {
    auto changed = set_recording_storage(services(), storage, std::move(location), storage.config.revision, copy);
    return changed ? "ok" : shown(changed.error());
  }
  std::string on_disk(const std::string& path) {
    auto bytes = platform().files.read_file(path);
    return bytes ? *bytes : "<missing>";
  }
  // `head` replaces the start of the object, so a test can put in another version, an unknown key
  // or a repeated one while the rest stays valid.
  std::string document_with(const std::string& roots_json, const std::string& head = "\"schema_version\": 1") {
    return "{" + head + ", \"revision\": 3, \"location\": {\"kind\": \"installation\"}, \"known_roots\": " +
           roots_json + "}";
  }
};

TEST_F(RecordingLocationTest, TheFirstChangeWritesRevisionOneWithBothRootsAndNoBackup) {
  RecordingStorage storage = load();
  // With no document on disk, loading succeeds with the defaults and keeps no snapshot. A later
  // change relies on that snapshot to tell whether the file is still the one it read.
  EXPECT_EQ(storage.config, RecordingStorageConfig{});
  EXPECT_FALSE(storage.disk_snapshot);
  EXPECT_EQ(storage_location_path(storage), kDefault);
  // 0 is the revision of the default configuration, the one the caller must have seen for the
  // first change.
  auto changed = set_recording_storage(services(), storage, custom("D:\\Rec"), 0, false);
  ASSERT_TRUE(changed) << shown(changed.error());
  // The exact bytes are pinned, indentation included. The installation root is stored next to the
  // new one, so recordings made there can still be found.
  EXPECT_EQ(on_disk(kDocument),
            "{\n  \"schema_version\": 1,\n  \"revision\": 1,\n  \"location\": {\n    \"kind\": \"custom\",\n"
            "    \"root\": \"D:\\\\Rec\"\n  },\n  \"known_roots\": [\n    \"C:\\\\Program Files\\\\Kova\\\\data\\\\"
            "audio-positioning\",\n    \"D:\\\\Rec\"\n  ]\n}");
  // Nothing was replaced, so there is nothing to back up.
  EXPECT_EQ(on_disk(kDocument + ".previous"), "<missing>");
  EXPECT_EQ(json::write_compact(storage_set_result_json(*changed)),
            "{\"info\":{\"root\":\"D:\\\\Rec\",\"recordings\":\"D:\\\\Rec\\\\recordings\",\"default_root\":"
            "\"C:\\\\Program Files\\\\Kova\\\\data\\\\audio-positioning\",\"location\":{\"kind\":\"custom\",\"root\":"
            "\"D:\\\\Rec\"},\"revision\":1,\"previous_roots\":[\"C:\\\\Program Files\\\\Kova\\\\data\\\\"
            "audio-positioning\"," + json::write_compact(json::Value(kData)) + "],\"writable_error\":null},"
            "\"copied\":{\"copied\":0,\"already_present\":0,\"skipped_partial\":0,\"originals_retained\":false}}");
  const std::string first = on_disk(kDocument);
  // A stale revision is refused before anything else.
  EXPECT_EQ(shown(set_recording_storage(services(), storage, InstallationLocation{}, 0, false).error()),
            "revision_conflict: 录音位置已变化，请刷新后重试");
  // The location in force again: passes, raises the revision, adds nothing.
  EXPECT_EQ(change(storage, custom("D:\\Rec")), "ok");
  EXPECT_EQ(storage.config.revision, 2u);
  EXPECT_EQ(storage.config.known_roots.size(), 2u);
  // The backup holds the document just replaced, byte for byte.
  EXPECT_EQ(on_disk(kDocument + ".previous"), first);
  // A fresh process reads what was written.
  RecordingStorage reloaded = load();
  EXPECT_EQ(reloaded.config, storage.config);
  // The root in force comes first, then the other known roots, then the data folder; the current
  // root isn't repeated.
  EXPECT_EQ(library_roots(reloaded), (std::vector<std::string>{"D:\\Rec", kDefault, kData}));
}

TEST_F(RecordingLocationTest, TheDocumentIsReadStrictly) {
  auto roots = [](int count) {
    json::Value list = json::Value::array();
    for (int n = 1; n <= count; ++n) list.push_back("D:\\R" + std::to_string(n));
    return json::write_compact(list);
  };
  // 14 roots is the most a document may list. The 15-root case below is refused as a whole and not
  // cut down to 14.
  const std::string fourteen = roots(14), fifteen = roots(15);
  // Only whitespace may follow the object. Unknown, repeated and missing keys are refused, and so
  // is an extra key in a custom location, yet an installation location may carry a root. The order
  // of keys inside a location doesn't matter.
  const struct {
    std::string document;
    std::string outcome;
  } cases[] = {
      {document_with(fourteen), "ok"},
      {document_with(fifteen), "invalid_storage_config: 录音位置配置版本或目录数量不正确"},
      {document_with("[]", "\"schema_version\": 2"), "invalid_storage_config: 录音位置配置版本或目录数量不正确"},
      {document_with("[]") + " \n\r\t", "ok"},
      {document_with("[]") + " x", "invalid_json"},
      {document_with("[]", "\"schema_version\": 1, \"extra\": 0"), "invalid_json"},
      {document_with("[]", "\"schema_version\": 1, \"schema_version\": 1"), "invalid_json"},
      {"{\"schema_version\": 1, \"revision\": 0, \"location\": {\"kind\": \"installation\"}}", "invalid_json"},
      {"{\"schema_version\": 1, \"revision\": 0, \"location\": {\"root\": \"D:\\\\R\", \"kind\": \"custom\"}, "
       "\"known_roots\": []}",
       "ok"},
      {"{\"schema_version\": 1, \"revision\": 0, \"location\": {\"kind\": \"custom\", \"root\": \"D:\\\\R\", "
       "\"x\": 1}, \"known_roots\": []}",
       "invalid_json"},
      {"{\"schema_version\": 1, \"revision\": 0, \"location\": {\"kind\": \"installation\", \"root\": \"D:\\\\R\"}, "
       "\"known_roots\": []}",
       "ok"},
      {"{\"schema_version\": 1, \"revision\": 0, \"location\": {\"kind\": \"custom\", \"root\": \"rel\\\\x\"}, "
       "\"known_roots\": []}",
       "unsafe_path"},
  };
  for (const auto& c : cases) {
    const std::string got = load_outcome(c.document);
    // An outcome may give just the error code, so only that many characters are compared.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.document << " → " << got;
    if (c.outcome == "invalid_json") {
      EXPECT_TRUE(got.starts_with("invalid_json: ")) << got;
    }
  }
  // 24 is the length of the installation location being replaced, quotes, space and braces
  // included.
  ASSERT_EQ(load_outcome(document_with("[]").replace(document_with("[]").find("{\"kind\": \"installation\"}"),
                                                    24, "{\"root\": \"D:\\\\R\", \"kind\": \"custom\"}")),
            "ok");
  EXPECT_EQ(storage_location_path(load()), "D:\\R");
}

TEST_F(RecordingLocationTest, AChangeNeverOverwritesADocumentItDidNotSeeOrWhileTheLockIsHeld) {
  RecordingStorage storage = load();
  ASSERT_EQ(change(storage, custom("D:\\Rec")), "ok");
  const std::string seen = on_disk(kDocument);
  // Holding the lock file open stands for another process in the middle of its own change.
  auto held = platform().files.open_file(std::string(kData) + "\\.recording-storage-lock", {.read = true}, {},
                                         platform::Disposition::open_existing);
  ASSERT_TRUE(held);
  EXPECT_TRUE(change(storage, custom("D:\\Other")).starts_with("storage_busy: ")) << change(storage, custom("D:\\O"));
  // A stale revision is reported as a conflict even while the lock is held, so that check runs
  // before the lock is taken.
  EXPECT_EQ(shown(set_recording_storage(services(), storage, custom("D:\\Other"), 0, false).error()),
            "revision_conflict: 录音位置已变化，请刷新后重试");
  ASSERT_TRUE(platform().files.close(*held));
  const std::string external = "external_change: 录音位置配置被外部修改，不覆盖";
  // One added space leaves the meaning the same, yet the change is refused: the file is compared
  // with the snapshot by its bytes.
  ASSERT_TRUE(platform().files.write_whole(kDocument, seen + " "));
  EXPECT_EQ(change(storage, custom("D:\\Other")), external);
  // A document that has vanished counts as changed too and isn't simply written anew.
  ASSERT_TRUE(platform().files.delete_file(kDocument));
  EXPECT_EQ(change(storage, custom("D:\\Other")), external);
  // With the exact bytes back the change goes through, so the refusals above didn't block the
  // storage for good.
  ASSERT_TRUE(platform().files.write_whole(kDocument, seen));
  EXPECT_EQ(change(storage, custom("D:\\Other")), "ok");
  EXPECT_EQ(on_disk(kDocument + ".previous"), seen);
}

TEST_F(RecordingLocationTest, RootsMayNeitherNestNorExceedFourteen) {
  RecordingStorage storage = load();
  // A folder the user picked is there already: nothing above it is ever made.
  make_folders("D:\\Rec\\Sub\\x");
  ASSERT_EQ(change(storage, custom("D:\\Rec\\Sub")), "ok");
  const std::string nested = "nested_storage: 新旧录音位置不能互相嵌套，请选择独立目录";
  // Nesting is refused in both directions, above and below, and against three roots: the custom
  // one, the data folder and the installation root.
  for (const char* root : {"D:\\Rec", "D:\\", "D:\\Rec\\Sub\\Deeper", "C:\\Users\\Player\\AppData",
                           "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\mine",
                           "C:\\Program Files"})
    EXPECT_EQ(change(storage, custom(root)), nested) << root;
  // Another spelling of the current root is the same root, so it isn't nested in itself and adds
  // no entry; the spelling stored first is kept.
  EXPECT_EQ(change(storage, custom("d:/rec/sub/")), "ok");
  EXPECT_EQ(storage.config.known_roots, (std::vector<std::string>{kDefault, "D:\\Rec\\Sub"}));
  // Two roots are known already, so numbers 3 to 14 bring the list to exactly 14.
  for (int n = 3; n <= 14; ++n) ASSERT_EQ(change(storage, custom("D:\\R" + std::to_string(n))), "ok") << n;
  EXPECT_EQ(change(storage, custom("D:\\R15")), "storage_location_limit: 已保存 14 个位置；不会遗忘仍有录音的旧目录");
  // At the limit only a new root is refused; going back to a known one, or to the installation,
  // needs no new entry.
  EXPECT_EQ(change(storage, custom("D:\\R3")), "ok");
  EXPECT_EQ(change(storage, InstallationLocation{}), "ok");
  EXPECT_EQ(storage.config.known_roots.size(), 14u);
}

// Two spellings of one folder are one root whatever the script of the letter whose
// case differs: a folder inside the other spelling nests in it.
TEST_F(RecordingLocationTest, ARootInsideAnotherSpellingOfAKnownRootIsNested) {
  RecordingStorage storage = load();
  // The pairs differ in the case of letters outside ASCII, so folding only A to Z would take the
  // two spellings for different folders and let the nested one through.
  for (auto [known, other] : {std::pair{"ÄA", "äa"}, {"ȘA", "șa"}, {"ƯA", "ưa"}, {"ΆA", "άa"}, {"ẞA", "ßa"}}) {
    // The known roots are siblings under one parent, so a pair can't be refused because of an
    // earlier pair.
    const std::string known_root = std::string("C:\\Users\\Player\\") + known;
    const std::string other_folder = std::string("C:\\Users\\Player\\") + other;
    make_folders(known_root + "\\x");
    make_folders(other_folder + "\\x");
    ASSERT_EQ(change(storage, custom(known_root)), "ok") << known;
    EXPECT_EQ(change(storage, custom(other_folder + "\\sub")), "nested_storage: 新旧录音位置不能互相嵌套，请选择独立目录")
        << other;
  }
}

TEST_F(RecordingLocationTest, AnUnwritableOrUnsafeRootIsRefusedWithItsCause) {
  RecordingStorage storage = load();
  volume("E", 1'000'000'000);
  make_folders("E:\\Rec\\recordings\\x");
  // The last argument makes the volume refuse writes. It is set only after the folders exist,
  // since they couldn't be made afterwards.
  volume("E", 1'000'000'000, true);
  const std::string refused = change(storage, custom("E:\\Rec"));
  EXPECT_TRUE(refused.starts_with("recording_storage_unwritable: 录音目录不可写：E:\\Rec\\recordings；请在音频设置中选择其他位置。io_error: "))
      << refused;
  // No folder was prepared at E:\New, and this refusal carries the bare io_error without the text
  // about an unwritable recording folder.
  EXPECT_TRUE(change(storage, custom("E:\\New")).starts_with("io_error: ")) << change(storage, custom("E:\\New"));
  // A relative path, a network share, a device path and a path with a parent step are refused for
  // their form, so the message names no disk error.
  for (const char* root : {"Rec", "\\\\server\\share\\Rec", "\\\\.\\PhysicalDrive0", "D:\\a\\..\\b"})
    EXPECT_TRUE(change(storage, custom(root)).starts_with("unsafe_path: ")) << root;
  // None of the refusals may raise the revision, or the caller's next change would conflict.
  EXPECT_EQ(storage.config.revision, 0u);
  // The probe leaves nothing behind.
  ASSERT_EQ(change(storage, custom("D:\\Rec")), "ok");
  auto listed = platform().directories.list("D:\\Rec\\recordings");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(RecordingLocationTest, AFailedReadBackBlocksEveryLaterChangeWhileTheDescriptionAnswers) {
  RecordingStorage storage = load();
  // No document existed when the storage was loaded, so the next read of this file is the one that
  // verifies the write. The added space makes it differ from what was written.
  faults().alter_next_handle_read([](std::string bytes) { return bytes + " "; }, "recording-storage.json");
  EXPECT_EQ(change(storage, custom("D:\\Rec")), "readback_mismatch: 持久化后回读不同，阻止后续写入");
  EXPECT_TRUE(storage.write_blocked);
  // The fault is used up by now; it is the latch alone that refuses this change.
  EXPECT_EQ(change(storage, custom("D:\\Rec")), "storage_write_blocked: 位置配置回读失败，重启并检查配置前禁止继续写入");
  const RecordingStorageInfo info = describe_recording_storage(services(), storage);
  // The failed change never took effect in memory: the root and the revision are still the ones
  // from before it, and the latch isn't reported as a writing problem of the root.
  EXPECT_EQ(info.root, kDefault);
  EXPECT_EQ(info.revision, 0u);
  EXPECT_FALSE(info.writable_error);
  EXPECT_EQ(current_recording_root(services(), storage), std::string(kDefault));
}

TEST_F(RecordingLocationTest, AnUnwritableCurrentRootIsDescribedNotFailed) {
  RecordingStorage storage = load();
  ASSERT_EQ(change(storage, custom("D:\\Rec")), "ok");
  // The volume turns unwritable only after the change was accepted, so the configured root is
  // valid but can't be used now.
  volume("D", 4'000'000'000, true);
  const RecordingStorageInfo info = describe_recording_storage(services(), storage);
  ASSERT_TRUE(info.writable_error);
  EXPECT_TRUE(info.writable_error->starts_with("recording_storage_unwritable: 录音目录不可写：")) << *info.writable_error;
  EXPECT_EQ(info.previous_roots, (std::vector<std::string>{kDefault, kData}));
  // The same problem is an error here but only a field in the description: a caller about to
  // record must stop, while one that shows the settings must still get the root to show.
  EXPECT_EQ(current_recording_root(services(), storage).error().code, "recording_storage_unwritable");
}

TEST(StoragePathTest, RootsCompareByTheirNormalisedText) {
  // The long-path prefix and the trailing backslash are dropped and letters are lowered, so the
  // result serves for comparing and not for opening files.
  EXPECT_EQ(normalize_storage_path("\\\\?\\D:\\Rec\\"), "d:\\rec");
  EXPECT_EQ(normalize_storage_path("d:/rec"), "d:\\rec");
  // A drive root loses its backslash like any other path. That lets the nesting check put a
  // separator after it: "d:" and a backslash begin "d:\rec".
  EXPECT_EQ(normalize_storage_path("C:\\"), "c:");
  EXPECT_EQ(normalize_storage_path("\\\\?\\UNC\\srv\\s"), "unc\\srv\\s");
  // Case of every script: Latin-1, Cyrillic, and letters beyond them.
  for (auto [upper, lower] : {std::pair{"D:\\ÄUDIO", "d:\\äudio"}, {"D:\\ПАПКА", "d:\\папка"},
                              {"D:\\ȘA", "d:\\șa"}, {"D:\\ƯA", "d:\\ưa"}, {"D:\\ΆA", "d:\\άa"},
                              {"D:\\ẞA", "d:\\ßa"}}) {
    // Both functions are checked, so the comparison and the normalised text can't drift apart for
    // these letters.
    EXPECT_TRUE(same_storage_root(upper, lower)) << upper;
    EXPECT_EQ(normalize_storage_path(upper), lower) << upper;
  }
  EXPECT_FALSE(same_storage_root("D:\\Rec", "D:\\Rec2"));
  EXPECT_TRUE(storage_root_nested("D:\\Rec\\Sub", "d:/rec/"));
  EXPECT_TRUE(storage_root_nested("D:\\Rec", "D:\\"));
  // Equal roots aren't nested, which is what lets the current location be chosen again.
  EXPECT_FALSE(storage_root_nested("D:\\Rec", "D:\\Rec"));
  // "recordings" begins with "rec", but the match has to end at a separator, so a sibling with a
  // longer name stays independent.
  EXPECT_FALSE(storage_root_nested("D:\\Recordings", "D:\\Rec"));
}

}  // namespace location_test
}  // namespace kova::audio

// Recordings copied between roots and deleted in every copy, on the simulated disk:
// what counts as the same recording, what a copy refuses to overwrite, and what
// makes a delete remove nothing at all.
#include "library/recording_copies.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "library/imports.h"
#include "library/recording_delete.h"
#include "library/recording_migration.h"
#include "recording/recording_location.h"
#include "recording/wav.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/library/sealed_recording.h"

namespace kova::audio {
namespace copies_test {

using testing::shown;

// Copies and deletes small sealed recordings across several roots on a simulated disk, and checks
// both the answer and what is left in the folders. Tests plant a recording under one or more
// roots, damage or hold a file where needed, then run a migration, a change of storage location or
// a delete. Migrations go into one fixed target root, and the delete helper names one fixed id, so
// a test varies only the sources and the start time. Refusals are compared as full texts where
// possible, followed by a look at the disk to see that the files survived.
constexpr const char* kOld = "D:\\Old";
constexpr const char* kNew = "D:\\New";
constexpr const char* kStorageFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kId = "00000000-0000-4000-8000-000000000001";
constexpr std::uint64_t kStarted = 1'765'000'000'000;
// The day number is the start time divided by the milliseconds of a day, rounded down:
// 1,765,000,000,000 / 86,400,000 gives 20428. The remainder, 20,800,000 ms, is how far into that
// day the recording began.
const std::string kDay = "utc-day-" + std::to_string(kStarted / 86'400'000);

class RecordingCopiesTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
  }
  CopyServices services() { return {platform().files, platform().directories, platform().random, platform().processes}; }
  LibraryServices library() { return {platform().files, platform().directories}; }
  // A sealed recording of 4 stereo frames (`sample` fills their bytes), or, with
  // `media` "source.wav.partial", one still being written.
  std::string plant(const std::string& root, const std::string& id = kId, char sample = '\0',
                    const std::string& media = "source.wav", std::uint64_t started = kStarted) {
    // The day comes from the same start time as the metadata, so the folder and its contents
    // agree. Planting again at the same place rewrites both files, which the table of delete cases
    // relies on.
    const std::string folder =
        root + "\\recordings\\manual\\utc-day-" + std::to_string(started / 86'400'000) + "\\" + id;
    make_folders(folder);
    // The metadata is the same for sealed and partial recordings. Only the name of the sound file
    // tells them apart.
    EXPECT_TRUE(platform().files.write_whole(folder + "\\metadata.json",
                                             *recording_metadata_json(testing::sealed_recording_metadata(id, started))));
    EXPECT_TRUE(platform().files.write_whole(folder + "\\" + media, testing::sealed_recording_wav(sample)));
    return folder;
  }
  // The report is filled only on success, so after a refusal it still holds what an earlier call
  // left there.
  std::string migrate(std::vector<std::string> roots, MigrationReport* report = nullptr) {
    auto out = migrate_recordings(services(), roots, kNew);
    if (out && report) *report = *out;
    return out ? "ok" : shown(out.error());
  }
  // Watches every read through a handle (bytes unchanged) until `act` says it is done.
  void watch_handle_reads(std::function<bool(const std::string&)> act) {
    // One alteration covers one read, so the hook sets itself again after each read until `act`
    // returns true. It then stops and later reads go through unwatched.
    faults().alter_next_handle_read([this, act](std::string bytes) {
      if (!act(bytes)) watch_handle_reads(act);
      return bytes;
    });
  }
  // The storage configuration of a document whose location is the old root.
  EngineResult<RecordingStorage> storage_at_old_root(const std::string& revision) {
    // The revision is passed as text and put into the JSON unquoted, so a test can use the largest
    // 64-bit number as easily as 3.
    make_folders(std::string(kStorageFolder) + "\\x");
    EXPECT_TRUE(platform().files.write_whole(
        std::string(kStorageFolder) + "\\recording-storage.json",
        R"({"schema_version": 1, "revision": )" + revision +
            R"(, "location": {"kind": "custom", "root": "D:\\Old"}, "known_roots": []})"));
    return load_recording_storage_config(platform().files, kStorageFolder, "C:\\Program Files\\Kova");
  }
  bool there(const std::string& path) { return platform().files.attributes_no_follow(path).has_value(); }
  // A folder that cannot be listed gives an empty result, the same as an empty folder. The names
  // are sorted so that comparisons don't depend on the order of the listing.
  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (auto listed = platform().directories.list(folder))
      for (const auto& e : *listed) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Always asks for kId, whatever else the roots hold. `result` is written only when the delete
  // succeeds.
  std::string remove(std::vector<std::string> roots, bool confirmed = true, std::uint64_t started = kStarted,
                     RecordingDeleteResult* result = nullptr) {
    auto out = delete_tool_recording(library(), roots, *parse_uuid(kId), started, confirmed);
    if (out && result) *result = *out;
    return out ? "ok" : shown(out.error());
  }
};

TEST_F(RecordingCopiesTest, AMigrationCopiesSealedRecordingsAndCountsTheRest) {
  MigrationReport report;
  // A source root that doesn't exist and the target named as its own source are both accepted and
  // add nothing to the counts.
  ASSERT_EQ(migrate({"D:\\Empty", kNew}, &report), "ok");
  EXPECT_EQ(report, (MigrationReport{0, 0, 0, true}));
  const std::string source = plant(kOld);
  plant(kOld, "00000000-0000-4000-8000-000000000002", '\0', "source.wav.partial");
  // The id is written in upper case here. The copy's folder gets the lower-case form, as the names
  // checked below show.
  plant(kOld, "00000000-0000-4000-8000-0000000000AB");
  // Cut off before its first metadata: partial as well, and no obstacle to the rest.
  const std::string unwritten = plant(kOld, "00000000-0000-4000-8000-000000000004", '\0', "source.wav.partial");
  ASSERT_TRUE(platform().files.delete_file(unwritten + "\\metadata.json"));
  // "d:/new/" is another spelling of the target root, so it brings in no recordings of its own.
  // Two sealed recordings are copied and two partial ones counted.
  ASSERT_EQ(migrate({kOld, "d:/new/"}, &report), "ok");
  EXPECT_EQ(report, (MigrationReport{2, 0, 2, true}));
  const std::string day = std::string(kNew) + "\\recordings\\manual\\" + kDay;
  EXPECT_EQ(names_in(day), (std::vector<std::string>{kId, "00000000-0000-4000-8000-0000000000ab"}));
  EXPECT_EQ(names_in(day + "\\" + kId), (std::vector<std::string>{"metadata.json", "source.wav"}));
  // Compares the snapshot of the copy with that of the source, so the copy has to match in its
  // files and not just in its names.
  EXPECT_EQ(*snapshot_recording_files(platform().files, day + "\\" + kId),
            *snapshot_recording_files(platform().files, source));
  // Copied again: already there, nothing written.
  ASSERT_EQ(migrate({kOld}, &report), "ok");
  EXPECT_EQ(report, (MigrationReport{0, 2, 2, true}));
  EXPECT_TRUE(there(source + "\\source.wav"));
}

TEST_F(RecordingCopiesTest, ACopyNeverOverwritesADifferentRecordingOrTakesAnOversizedOne) {
  // Same id and same metadata, but the samples differ, so only the content of the sound file can
  // show the conflict.
  plant(kOld, kId, '\x01');
  const std::string target = plant(kNew, kId, '\x02');
  EXPECT_EQ(migrate({kOld}), "recording_copy_conflict: 目标录音 " + std::string(kId) +
                                 " 已存在且内容不同，不覆盖；源文件保留。");
  // The last byte is still the target's own sample, so the refused copy did not write over it.
  EXPECT_EQ(platform().files.read_file(target + "\\source.wav")->back(), '\x02');
  std::vector<std::string> seventeen(17, kOld);
  EXPECT_EQ(migrate(seventeen), "library_limit: 复制来源超过受控目录上限");
  // A 3 GiB file whose header still agrees with its metadata.
  const std::string big = plant("D:\\Big", "00000000-0000-4000-8000-000000000003");
  auto file = platform().files.open_file(big + "\\source.wav", {.write = true}, {}, platform::Disposition::open_existing);
  ASSERT_TRUE(file);
  // Seeking first and writing a single byte makes the file 3 GiB and one byte long without writing
  // all of it.
  ASSERT_TRUE(platform().files.seek(*file, 3LL << 30, platform::SeekFrom::begin));
  ASSERT_TRUE(platform().files.write(*file, std::string_view("x")));
  ASSERT_TRUE(platform().files.close(*file));
  EXPECT_EQ(migrate({"D:\\Big"}), "invalid_copy_source: 录音文件类型或大小超过上限");
}

TEST_F(RecordingCopiesTest, ASourceChangedDuringTheCopyLeavesTheStagingFolderAndNoCopy) {
  const std::string source = plant(kOld, kId, '\x07');
  // The second read of the samples is the copy's: another program rewrites the
  // source just then.
  int seen = 0;
  watch_handle_reads([&](const std::string& bytes) {
    // Counts only reads that contain the 32 sample bytes, 4 frames of 8 bytes. Reads of the
    // metadata return before `seen` is raised.
    if (bytes.find(std::string(32, '\x07')) == std::string::npos || ++seen < 2) return false;
    // The new file has the same length and the same header, so nothing but the samples reveals the
    // change.
    const auto header = wav_header({2, 8'000}, 32);
    (void)platform().files.write_whole(source + "\\source.wav",
                                       std::string(header.data(), header.size()) + std::string(32, '\x08'));
    return true;
  });
  const std::string refused = migrate({kOld});
  // The staging folder's name ends differently each time, so the text is compared only up to
  // ".copy-" and the rest is taken from the message.
  const std::string prefix = "recording_copy_readback: 复制回读或源快照变化；原件保留，暂存目录：" + std::string(kNew) +
                             "\\recordings\\manual\\" + kDay + "\\.copy-";
  ASSERT_TRUE(refused.starts_with(prefix)) << refused;
  // The full-width colon takes several bytes in UTF-8, so its length is measured to reach the "D"
  // of the path.
  const std::string staging = refused.substr(refused.find("：D:") + std::string("：").size());
  EXPECT_EQ(names_in(staging), (std::vector<std::string>{"metadata.json", "source.wav"}));
  EXPECT_FALSE(there(std::string(kNew) + "\\recordings\\manual\\" + kDay + "\\" + kId));

  // The next copy into the root removes that staging folder first; one that holds a
  // file of another name is not ours to clear.
  const std::string foreign =
      std::string(kNew) + "\\recordings\\manual\\" + kDay + "\\.copy-0f8fad5b-d9cb-469f-a165-70867728950e";
  // Named just like a staging folder, so only the file inside it can keep it from being cleared.
  ASSERT_TRUE(platform().files.create_directory(foreign));
  ASSERT_TRUE(platform().files.write_whole(foreign + "\\notes.txt", std::string("mine")));
  ASSERT_EQ(migrate({kOld}), "ok");
  EXPECT_FALSE(there(staging));
  EXPECT_TRUE(there(foreign + "\\notes.txt"));
  EXPECT_TRUE(there(std::string(kNew) + "\\recordings\\manual\\" + kDay + "\\" + kId));
}

TEST_F(RecordingCopiesTest, AChangeWithCopiesKeepsThemWhenTheRevisionCannotRise) {
  // The largest 64-bit value, which cannot be raised by one.
  auto storage = storage_at_old_root("18446744073709551615");
  ASSERT_TRUE(storage) << shown(storage.error());
  plant(kOld);
  // The recordings are copied before the revision is found to be at its limit, so the change fails
  // but the copy stays in the new root.
  auto changed = set_recording_storage(services(), *storage, CustomLocation{kNew}, storage->config.revision, true);
  EXPECT_EQ(shown(changed.error()), "revision_limit: 位置版本超过上限");
  EXPECT_TRUE(there(std::string(kNew) + "\\recordings\\manual\\" + kDay + "\\" + kId + "\\source.wav"));
  EXPECT_EQ(storage->config.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(RecordingCopiesTest, ACutCopyKeepsWhatWasCopiedAndWritesNoDocument) {
  auto storage = storage_at_old_root("3");
  ASSERT_TRUE(storage) << shown(storage.error());
  const std::string second = "00000000-0000-4000-8000-000000000002";
  plant(kOld);
  plant(kOld, second);
  // Asked before each recording: the first goes, the cut comes before the second.
  int asked = 0;
  // Answers no the first time and yes the second. The count of 2 checked below shows that nothing
  // is asked again once the answer was yes.
  auto changed = set_recording_storage(services(), *storage, CustomLocation{kNew}, 3, true, [&] { return ++asked > 1; });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "migration_cancelled");
  EXPECT_EQ(asked, 2);
  const std::string copies = std::string(kNew) + "\\recordings\\manual\\" + kDay + "\\";
  // Two unequal booleans mean that one copy exists and the other doesn't, without assuming which
  // recording was taken first.
  EXPECT_NE(there(copies + kId), there(copies + second)) << "exactly one recording was copied";
  EXPECT_TRUE(there(std::string(kOld) + "\\recordings\\manual\\" + kDay + "\\" + kId));
  EXPECT_TRUE(there(std::string(kOld) + "\\recordings\\manual\\" + kDay + "\\" + second));
  // Neither the configuration in memory nor the document on disk moves on to revision 4, so the
  // old root remains the recording location.
  EXPECT_EQ(storage->config.revision, 3u);
  auto document = platform().files.read_file(std::string(kStorageFolder) + "\\recording-storage.json");
  ASSERT_TRUE(document);
  EXPECT_NE(document->find(R"("revision": 3)"), std::string::npos) << *document;
  // The note naming the root being copied into goes when the copy ends, as it ended.
  for (const auto& name : names_in(kStorageFolder)) EXPECT_FALSE(name.starts_with(".recording-copy-")) << name;
}

TEST_F(RecordingCopiesTest, IdenticalCopiesAreAllDeletedAndTheDayFolderStays) {
  const std::string first = plant(kOld), second = plant(kNew);
  EXPECT_EQ(remove({kOld}, false), "confirmation_required: 删除录音需要明确确认");
  const std::string invalid = "invalid_identity: 录音身份或受控位置数量无效";
  // No roots, 17 roots and an all-zero id share one refusal, given before any file is touched.
  EXPECT_EQ(remove({}), invalid);
  EXPECT_EQ(remove(std::vector<std::string>(17, kOld)), invalid);
  EXPECT_EQ(shown(delete_tool_recording(library(), {kOld}, Uuid{}, kStarted, true).error()), invalid);
  std::uint64_t copy_bytes = 0;
  const auto manifest = snapshot_recording_files(platform().files, first);
  ASSERT_TRUE(manifest);
  // Sums the files of one copy, metadata included. Two identical copies must then report twice
  // this number.
  for (const auto& entry : *manifest) copy_bytes += entry.size;
  RecordingDeleteResult result;
  // "d:/old" names the first root again. It is counted once, so the result shows 2 copies and not
  // 3.
  ASSERT_EQ(remove({kOld, kNew, "d:/old"}, true, kStarted, &result), "ok");
  EXPECT_EQ(result.deleted_copies, 2u);
  EXPECT_EQ(result.deleted_bytes, 2 * copy_bytes);
  EXPECT_EQ(result.source_paths, (std::vector<std::string>{first + "\\source.wav", second + "\\source.wav"}));
  EXPECT_FALSE(there(first));
  EXPECT_FALSE(there(second));
  EXPECT_TRUE(there(std::string(kOld) + "\\recordings\\manual\\" + kDay));
  // A second delete finds nothing and says so, rather than reporting success with 0 copies.
  EXPECT_EQ(remove({kOld, kNew}), "recording_not_found: 工具录音不存在或已经删除；导入文件的原件不允许删除");
}

TEST_F(RecordingCopiesTest, ADeleteRemovesNothingUnlessEveryCopyIsItsOwnUnusedIdenticalFiles) {
  // Each case spoils a freshly planted recording in one way. `spoil` receives its folder, and
  // `outcome` is the exact refusal expected.
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
    std::string outcome;
  };
  const Case cases[] = {
      {"one byte different in the other copy",
       [&](const std::string&) { plant(kNew, kId, '\x05'); },
       "recording_delete_conflict: 同身份录音在不同位置内容不一致；未删除任何文件，请检查这些副本"},
      {"a stray file",
       [&](const std::string& f) { (void)platform().files.write_whole(f + "\\notes.txt", std::string("x")); },
       "recording_delete_unknown_file: 录音目录包含额外文件或子目录；未删除任何文件，不自动清理用户数据"},
      {"a name in another case",
       [&](const std::string& f) {
         // The sound is read before it is deleted and written back unchanged, so the case of the
         // name is the only difference.
         auto sound = platform().files.read_file(f + "\\source.wav");
         (void)platform().files.delete_file(f + "\\source.wav");
         (void)platform().files.write_whole(f + "\\Source.wav", *sound);
       },
       "recording_delete_unknown_file: 录音目录包含额外文件或子目录；未删除任何文件，不自动清理用户数据"},
      // Sound without metadata is deleted (see below), but never beside another file.
      {"a sound file without metadata beside a stray file",
       [&](const std::string& f) {
         (void)platform().files.write_whole(f + "\\notes.txt", std::string("x"));
         (void)platform().files.delete_file(f + "\\metadata.json");
       },
       "recording_delete_unknown_file: 录音目录包含额外文件或子目录；未删除任何文件，不自动清理用户数据"},
  };
  for (const auto& c : cases) {
    const std::string folder = plant(kOld);
    c.spoil(folder);
    EXPECT_EQ(remove({kOld, kNew}), c.outcome) << c.name;
    // In the case of the changed name only Source.wav is there. The check still finds it, because
    // file names are looked up without regard to case.
    EXPECT_TRUE(there(folder + "\\source.wav")) << c.name;
    (void)platform().files.delete_file(folder + "\\notes.txt");
    (void)platform().files.delete_file(folder + "\\recovered.wav");
    (void)platform().files.delete_file(folder + "\\Source.wav");
    // Removes the differing copy left by the first case, which would otherwise conflict in the
    // later ones. In those the folder is still there but holds no recording, so the answer is
    // ignored.
    if (there(std::string(kNew) + "\\recordings")) (void)remove({kNew});
  }
}

TEST_F(RecordingCopiesTest, ADeleteRefusesAHeldFileAnotherDayAndImports) {
  const std::string folder = plant(kOld);
  // Holds the sound open for shared reading, as a player would. It has to be closed again before
  // the later checks, or they would be refused as busy.
  auto player = platform().files.open_read_shared(folder + "\\source.wav");
  ASSERT_TRUE(player);
  const std::string busy = remove({kOld});
  EXPECT_TRUE(busy.starts_with("recording_delete_busy: 录音被占用或不可删除：")) << busy;
  EXPECT_TRUE(busy.ends_with("；请停止播放并关闭外部播放器后重试")) << busy;
  ASSERT_TRUE(platform().files.close(*player));
  // One day later and one millisecond later are both refused: where metadata exists, the start
  // time must match exactly.
  for (std::uint64_t other : {kStarted + 86'400'000, kStarted + 1})
    EXPECT_EQ(remove({kOld}, true, other), "identity_mismatch: 录音身份或创建时间变化，请刷新后重试");
  EXPECT_TRUE(there(folder + "\\source.wav"));
  // Metadata with a partial recording is deleted.
  const std::string partial = plant("D:\\P", kId, '\0', "source.wav.partial");
  RecordingDeleteResult result;
  ASSERT_EQ(remove({"D:\\P"}, true, kStarted, &result), "ok");
  EXPECT_EQ(result.source_paths, (std::vector<std::string>{partial + "\\source.wav.partial"}));
  EXPECT_FALSE(there(partial));
  // Sound without metadata, a recording cut off before its first metadata: only its
  // day names it, so any time of that day deletes it and another day's does not.
  const std::string unwritten = plant("D:\\U", kId, '\0', "source.wav.partial");
  ASSERT_TRUE(platform().files.delete_file(unwritten + "\\metadata.json"));
  EXPECT_EQ(remove({"D:\\U"}, true, kStarted + 86'400'000), "identity_mismatch: 录音身份或创建时间变化，请刷新后重试");
  // The first millisecond of the day, 20,800,000 ms before kStarted. It would be refused if
  // metadata were present, but here the day alone decides.
  ASSERT_EQ(remove({"D:\\U"}, true, kStarted - kStarted % 86'400'000, &result), "ok");
  EXPECT_EQ(result.source_paths, (std::vector<std::string>{unwritten + "\\source.wav.partial"}));
  EXPECT_FALSE(there(unwritten));
}

}  // namespace copies_test
}  // namespace kova::audio

// The recordings library on the simulated disk: pages within their bounds, every
// recording folder classified by what it holds, imports listed while the user's file
// keeps its size, and the recordings folder opened through the shell.
#include "library/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "json/json.h"
#include "library/imports.h"
#include "library/library_import.h"
#include "library/recording_delete.h"
#include "recording/recording.h"
#include "recording/wav.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

// Builds recordings and import documents on a simulated disk, then compares what the listing,
// import, delete and shell calls answer with exact entries, counts and error texts. Most tests
// follow one path: the fixture plants folders under a root, asks for a page of the listing, and
// indexes the answer by id or by path. The roots are plain strings handed to each call, so a test
// chooses what is scanned. The drive has to be set up before any folder on it, and a recording has
// to be planted whole before a test removes or renames part of it.
constexpr const char* kData = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kLibraryRoot = "D:\\Rec";
constexpr const char* kSecondRoot = "D:\\Older";
// As long as an import's digest has to be: the import cases below refuse one of 63 digits and one
// holding a letter after f.
const std::string kDigest(64, 'a');

// Twelve zero-padded digits keep the text at 36 characters for any int and make text order follow
// number order for n from 0 up, so a test can reason about ids as numbers. For example, 150 ends
// in "000000000150". The buffer of 40 leaves room for the terminator.
std::string id_text(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Recordings written by hand let a test break one property at a time, which the real writer would
// not do. The helpers report a failed write through EXPECT, so the test goes on and may fail again
// further down.
class LibraryTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    // The extra "x" below each root does not show up in a listing: the first test scans this root
    // and finds neither an entry nor an issue.
    make_folders(std::string(kLibraryRoot) + "\\x");
    make_folders(std::string(kData) + "\\x");
  }
  LibraryServices services() { return {platform().files, platform().directories}; }
  // The default limit of 100 is also the largest one accepted. A test with more recordings than
  // that has to read `total` or ask for further pages instead of counting the entries.
  EngineResult<LibraryPage> page(std::uint64_t offset = 0, std::uint64_t limit = 100,
                                 std::vector<std::string> roots = {kLibraryRoot}) {
    return list_library_page(services(), kData, roots, offset, limit);
  }
  // A sealed-looking recording folder written by hand: its metadata and, unless
  // `media` is empty, that media file holding `wav_frames` frames (or `wav` itself).
  std::string plant(const std::string& root, int n,
                    std::function<void(RecordingMetadata&)> change = {},
                    std::string media = "source.wav", std::optional<std::string> wav = std::nullopt,
                    std::string day = "utc-day-20432") {
    // Unchanged, these values describe a whole recording that ended normally, which lists as
    // "finalized". Each test changes only the field it is about.
    RecordingMetadata m;
    m.id = *parse_uuid(id_text(n));
    m.capture_scope = "synthetic_test_signal";
    m.sample_rate = 8'000;
    m.frames = 4;
    m.stop_reason = StopReason::user_stop;
    m.integrity_complete = true;
    // A higher n starts one second later than the one before, so listing newest first means
    // descending n unless a test sets the time itself.
    m.started_unix_ms = 1'000'000 + static_cast<std::uint64_t>(n) * 1'000;
    // Runs before the sound is built, so a changed frame count or sample rate also reaches the
    // default WAV header. The folder name and the file path still come from n.
    if (change) change(m);
    const std::string day_folder = root + "\\recordings\\manual\\" + day;
    // insert() reports true only for a day folder not seen before, so 250 recordings of one day
    // create their parent once.
    if (made_.insert(day_folder).second) make_folders(day_folder);
    const std::string folder = day_folder + "\\" + id_text(n);
    (void)platform().files.create_directory(folder);
    EXPECT_TRUE(
        platform().files.write_whole(folder + "\\metadata.json", *recording_metadata_json(m)));
    // With no media name the folder holds metadata alone, the state listed as missing_media.
    if (!media.empty()) {
      std::string bytes;
      if (wav) {
        bytes = *wav;
      } else {
        // A frame is 8 bytes, 4 for each of the 2 channels, so the default 4 frames need 32 bytes
        // of samples. The header is given the same length as the data that follows, so the two
        // agree.
        const auto header =
            wav_header({2, m.sample_rate}, static_cast<std::uint32_t>(m.frames * 8));
        bytes = std::string(header.data(), header.size()) + std::string(m.frames * 8, '\0');
      }
      EXPECT_TRUE(platform().files.write_whole(folder + "\\" + media, bytes));
    }
    return folder;
  }
  // A repeated id would keep only its last entry here, so the size of the map counts distinct ids.
  std::map<std::string, LibraryEntry> by_id(const LibraryPage& p) {
    std::map<std::string, LibraryEntry> out;
    for (const auto& e : p.entries) out[uuid_text(e.id)] = e;
    return out;
  }
  // Looking up a path that had no issue yields an empty text, so an expected issue that is absent
  // fails the comparison and does not throw.
  std::map<std::string, std::string> issues_by_path(const LibraryPage& p) {
    std::map<std::string, std::string> out;
    for (const auto& issue : p.issues) out[issue.owned_entry_path] = shown(issue.error);
    return out;
  }
  // Day folders already created. GoogleTest builds a new fixture object for each test, so the set
  // starts empty every time.
  std::set<std::string> made_;
  // Takes the summary as given and passes no roots, so nothing here measures the library's size.
  // The test of the library's bound calls import_into_library for that.
  EngineResult<ImportEntry> import(const std::string& path, DecodedMediaSummary summary) {
    return import_user_file({platform().files, platform().random, platform().clock, platform().processes}, kData, path,
                            summary);
  }
};

TEST_F(LibraryTest, PagesSliceTheWholeScanWithinTheirBounds) {
  auto empty = page();
  ASSERT_TRUE(empty) << shown(empty.error());
  EXPECT_EQ(json::write_compact(library_page_json(*empty)),
            "{\"entries\":[],\"total\":0,\"next_offset\":null,\"issues\":[],\"issue_count\":0,"
            "\"issues_truncated\":false,\"bounded_scan\":true}");
  for (int n = 1; n <= 250; ++n) plant(kLibraryRoot, n);
  // 250 recordings less an offset of 200 leaves 50, fewer than the limit, so there is no next
  // offset.
  auto last = page(200, 100);
  ASSERT_TRUE(last) << shown(last.error());
  EXPECT_EQ(last->entries.size(), 50u);
  EXPECT_EQ(last->total, 250u);
  EXPECT_FALSE(last->next_offset);
  // Index 0 holds recording 250, so index 100 holds recording 150. The page ends at 200 with 50
  // still to come, which is why a next offset is given.
  auto middle = page(100, 100);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->entries.size(), 100u);
  EXPECT_EQ(middle->next_offset, 200u);
  // Newest first.
  EXPECT_EQ(uuid_text(middle->entries.front().id), id_text(150));
  // An offset of 4,096 is within the bound even though only 250 recordings exist: past the end is
  // an empty page, not an error. One more is refused below.
  auto beyond = page(4'096, 1);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->entries.empty());
  for (auto [offset, limit] : {std::pair{4'097ull, 1ull}, {0ull, 0ull}, {0ull, 101ull}})
    EXPECT_EQ(shown(page(offset, limit).error()),
              "invalid_page: 每页 1\u2013100 条，offset 不能超过库上限");
  // The same root 17 times is still refused, so the limit counts the roots passed in, not the
  // distinct ones.
  EXPECT_EQ(shown(page(0, 1, std::vector<std::string>(17, kLibraryRoot)).error()),
            "library_limit: 录音位置超过 16 个受控目录上限");
}

TEST_F(LibraryTest, EachRecordingFolderIsClassifiedByItsMediaAndMetadata) {
  plant(kLibraryRoot, 1);
  plant(kLibraryRoot, 2, [](RecordingMetadata& m) { m.discontinuities = 3; });
  // A stop by overrun with incomplete integrity still has a whole WAV file, so it is listed as
  // playable but "incomplete".
  plant(kLibraryRoot, 3, [](RecordingMetadata& m) {
    m.stop_reason = StopReason::queue_overrun;
    m.integrity_complete = false;
  });
  plant(
      kLibraryRoot, 4,
      [](RecordingMetadata& m) {
        m.stop_reason.reset();
        m.integrity_complete = false;
      },
      "source.wav.partial");
  const std::string missing = plant(kLibraryRoot, 5, {}, "");
  // The header promises 8 frames, 64 bytes, and the metadata agrees, but only 32 bytes follow. The
  // length of the file is therefore the one thing wrong.
  const auto long_header = wav_header({2, 8'000}, 8 * 8);
  const std::string truncated = plant(
      kLibraryRoot, 6, [](RecordingMetadata& m) { m.frames = 8; }, "source.wav",
      std::string(long_header.data(), long_header.size()) + std::string(8 * 4, '\0'));
  const std::string mismatched = plant(kLibraryRoot, 7, {}, "source.wav", std::string(68, 'x'));
  // A folder whose name is not the id in its metadata.
  const std::string moved = plant(kLibraryRoot, 8);
  // Turns the folder name ending in 8 into one ending in 9 while the metadata keeps id 8.
  // Recording 9 is not planted here, so the new name is free.
  ASSERT_TRUE(platform().files.rename(moved, moved.substr(0, moved.size() - 1) + "9", false));
  // Day names: only "utc-day-" and digits are entered.
  for (const char* day : {"utc-day-", "utc-day-1a", "UTC-DAY-1"})
    plant(kLibraryRoot, 20, {}, "source.wav", {}, day);
  plant(kLibraryRoot, 21, {}, "source.wav", {}, "utc-day-0");
  // The same id in a later root is not listed again.
  make_folders(std::string(kSecondRoot) + "\\x");
  // A different scope marks this copy, so the listed entry shows which root it came from.
  plant(kSecondRoot, 1, [](RecordingMetadata& m) {
    m.capture_scope = "endpoint_mix";
    m.endpoint_id = "e";
  });

  auto listed = page(0, 100, {kLibraryRoot, kSecondRoot});
  ASSERT_TRUE(listed) << shown(listed.error());
  auto entries = by_id(*listed);
  // Recordings 1, 2, 3, 4 and 21. Numbers 5 to 8 become issues, and the second copy of 1 is
  // dropped without one.
  ASSERT_EQ(entries.size(), 5u);
  const auto& finalized = entries[id_text(1)];
  EXPECT_EQ(finalized.state, "finalized");
  EXPECT_EQ(finalized.title, "录音 · 00000000");
  EXPECT_EQ(finalized.capture_scope, "synthetic_test_signal") << "from the first root";
  EXPECT_TRUE(finalized.playable && finalized.integrity_complete);
  const auto& warned = entries[id_text(2)];
  EXPECT_EQ(warned.state, "finalized_with_warnings");
  EXPECT_TRUE(warned.integrity_complete);
  EXPECT_EQ(warned.diagnostic,
            "捕获中记录了 3 次断续；已封口的有效音频可试听，断续不代表声源无损。");
  EXPECT_EQ(entries[id_text(3)].state, "incomplete");
  EXPECT_TRUE(entries[id_text(3)].playable);
  EXPECT_FALSE(entries[id_text(3)].integrity_complete);
  EXPECT_EQ(entries[id_text(4)].state, "partial_or_recording");
  EXPECT_FALSE(entries[id_text(4)].playable);
  EXPECT_TRUE(entries.contains(id_text(21)));
  // The three day folders with malformed names are passed over silently. The issue count of 4
  // below has no place for them either.
  EXPECT_FALSE(entries.contains(id_text(20)));

  auto issues = issues_by_path(*listed);
  EXPECT_EQ(issues[missing], "missing_media: metadata 存在但录音文件缺失");
  EXPECT_EQ(issues[truncated],
            "recording_wav_truncated: WAV 数据实际长度不足，不标记完成或授权试听");
  // Only the 21 characters of the code are compared, which leaves the message after it free.
  EXPECT_EQ(issues[mismatched].substr(0, 21), "invalid_recording_wav");
  EXPECT_EQ(issues[moved.substr(0, moved.size() - 1) + "9"],
            "identity_mismatch: 录音目录与 metadata UUID 不同");
  EXPECT_EQ(listed->issue_count, 4u);

  // Resolving follows playability: the incomplete but whole recording 3 is found, while recording
  // 4, still a partial file, is refused.
  auto resolved = resolve_recording(services(), kData, {kLibraryRoot}, *parse_uuid(id_text(3)));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->source_path.substr(resolved->source_path.size() - 10), "source.wav");
  EXPECT_EQ(shown(resolve_recording(services(), kData, {kLibraryRoot}, *parse_uuid(id_text(4))).error()),
            "source_unavailable: 所选录音不存在、未封口或原件不可读");
}

// Newest first; equal start times by id, whatever order the scan found them in (here
// the first root's recording, then the second's).
TEST_F(LibraryTest, EqualStartTimesAreListedById) {
  // Builds a change for plant() that replaces the start time derived from n, so that two
  // recordings can share one.
  const auto at = [](std::uint64_t ms) { return [ms](RecordingMetadata& m) { m.started_unix_ms = ms; }; };
  plant(kLibraryRoot, 9, at(5'000));
  plant(kLibraryRoot, 1, at(4'000));
  plant(kSecondRoot, 3, at(5'000));
  auto listed = page(0, 100, {kLibraryRoot, kSecondRoot});
  ASSERT_TRUE(listed) << shown(listed.error());
  std::vector<std::string> order;
  for (const auto& e : listed->entries) order.push_back(uuid_text(e.id));
  // 3 comes before 9 although the root of 9 is scanned first, and 1 comes last despite the lowest
  // id because it started earlier.
  EXPECT_EQ(order, (std::vector<std::string>{id_text(3), id_text(9), id_text(1)}));
}

// The whole scan's bounds, each at its edge: 16,384 directory entries in the imports
// folder and per level of a root's recordings tree (a skipped name counts), and 4,096
// items. The entry past a bound fails the listing rather than cutting it short.
TEST_F(LibraryTest, TheWholeScanFailsOneEntryPastEachOfItsBounds) {
  // Empty files straight on the machine's disk: the scan only needs their names.
  const auto fill = [&](const std::string& folder, int from, int to, const std::string& suffix) {
    // `from` is included and `to` is not, so a second call starting where the first ended adds
    // exactly the one entry that passes the bound.
    const std::filesystem::path host_folder = host().host_file(folder);
    std::filesystem::create_directories(host_folder);
    for (int n = from; n < to; ++n) std::ofstream(host_folder / ("n" + std::to_string(n) + suffix));
  };
  // Adds entries and issues, since both count as items. A limit of 1 keeps the page small while
  // the whole library is still scanned.
  const auto outcome = [&](std::vector<std::string> roots) {
    auto listed = page(0, 1, std::move(roots));
    return listed ? "ok " + std::to_string(listed->total + listed->issue_count) : shown(listed.error());
  };
  const std::string imports = std::string(kData) + "\\imports";

  // Text files are no import documents, so they use up directory entries without becoming items.
  // That keeps the 4,096 item bound out of this check.
  fill(imports, 0, 16'384, ".txt");
  EXPECT_EQ(outcome({}), "ok 0");
  fill(imports, 16'384, 16'385, ".txt");
  EXPECT_EQ(outcome({}), "library_limit: 导入目录达到扫描上限");
  // Left in place, the overfull imports folder would fail every later listing before the roots
  // could be judged.
  std::filesystem::remove_all(host().host_file(imports));

  // Two roots of their own on the system drive, whose host folders the test fills.
  const std::string days_root = "C:\\Recordings\\Days";
  // These names are not day folders and are never entered, yet each still counts towards the
  // level's bound.
  fill(days_root + "\\recordings\\manual", 0, 16'384, "");
  EXPECT_EQ(outcome({days_root}), "ok 0");
  fill(days_root + "\\recordings\\manual", 16'384, 16'385, "");
  EXPECT_EQ(outcome({days_root}), "library_limit: 自有录音目录达到扫描上限，不扫描其他磁盘");

  // One day folder and 16,383 names in it make 16,384 entries of the walk.
  const std::string one_day_root = "C:\\Recordings\\OneDay";
  const std::string day = one_day_root + "\\recordings\\manual\\utc-day-1";
  fill(day, 0, 16'383, "");
  EXPECT_EQ(outcome({one_day_root}), "ok 0");
  fill(day, 16'383, 16'384, "");
  EXPECT_EQ(outcome({one_day_root}), "library_limit: 自有录音目录达到扫描上限");

  // Documents that do not read are items too (issues).
  fill(imports, 0, 4'096, ".json");
  EXPECT_EQ(outcome({}), "ok 4096");
  fill(imports, 4'096, 4'097, ".json");
  EXPECT_EQ(outcome({}), "library_limit: 录音/导入库超过 4096 条首阶段上限");
}

// Recordings without sound are issues and not entries, so `total` stays 0 while `issue_count`
// keeps the full number past the cut at 100.
TEST_F(LibraryTest, AtMostAHundredIssuesAreShownOfAllThatWereFound) {
  for (int n = 1; n <= 101; ++n) plant(kLibraryRoot, n, {}, "");
  auto listed = page();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->issues.size(), 100u);
  EXPECT_EQ(listed->issue_count, 101u);
  EXPECT_TRUE(listed->issues_truncated);
  EXPECT_EQ(listed->total, 0u);
}

// What a crash left of a recording being made (sound without metadata) or deleted
// (metadata without sound) is an issue that offers the delete, with the time to ask it
// with; a folder holding another file, or a whole recording failing its checks, offers
// nothing. Deleted as offered, they are listed no more.
TEST_F(LibraryTest, AFolderACrashLeftIsOfferedForDeletion) {
  // The first millisecond of the day in plant()'s default folder name, utc-day-20432. The start
  // time plant() gives by default lies in day 0 and would not fit that folder.
  constexpr std::uint64_t kDayStart = 20432ull * 86'400'000;
  const auto in_its_day = [](RecordingMetadata& m) { m.started_unix_ms = kDayStart + 5'000; };
  const std::string half_deleted = plant(kLibraryRoot, 1, in_its_day, "");
  const std::string unwritten = plant(kLibraryRoot, 2, in_its_day, "source.wav.partial");
  // plant() always writes metadata, so a recording cut off before its first metadata is made by
  // deleting it afterwards.
  ASSERT_TRUE(platform().files.delete_file(unwritten + "\\metadata.json"));
  const std::string beside_other = plant(kLibraryRoot, 3, in_its_day, "source.wav.partial");
  ASSERT_TRUE(platform().files.delete_file(beside_other + "\\metadata.json"));
  ASSERT_TRUE(platform().files.write_whole(beside_other + "\\notes.txt", std::string("mine")));
  const std::string mismatched = plant(kLibraryRoot, 4, in_its_day, "source.wav", std::string(68, 'x'));
  const auto issues = [&] {
    std::map<std::string, LibraryIssue> out;
    auto listed = page();
    EXPECT_TRUE(listed) << shown(listed.error());
    if (listed)
      for (const auto& issue : listed->issues) out.emplace(issue.owned_entry_path, issue);
    return out;
  };
  auto found = issues();
  ASSERT_EQ(found.size(), 4u);
  // Metadata supplies the exact start time. Without it, as in the next check, only the folder's
  // day is known and the start of that day is offered.
  EXPECT_EQ(found.at(half_deleted).delete_created_unix_ms, kDayStart + 5'000);
  EXPECT_EQ(found.at(unwritten).delete_created_unix_ms, kDayStart);
  EXPECT_EQ(found.at(beside_other).delete_created_unix_ms, std::nullopt);
  EXPECT_EQ(found.at(mismatched).delete_created_unix_ms, std::nullopt);
  // The last 36 characters of the path are the folder's own name, so the id is known even where
  // the metadata is gone or the sound is unreadable.
  for (const auto& [path, issue] : found) EXPECT_EQ(issue.recording_id, parse_uuid(path.substr(path.size() - 36)));
  LibraryPage shown_page;
  shown_page.issues = {found.at(unwritten), found.at(beside_other)};
  const std::string text = json::write_compact(library_page_json(shown_page));
  EXPECT_NE(text.find(R"("recording_id":")" + id_text(2) + R"(","deletable":true,"created_unix_ms":)" +
                      std::to_string(kDayStart) + "}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("recording_id":")" + id_text(3) + R"(","deletable":false,"created_unix_ms":null})"),
            std::string::npos)
      << text;

  // Passes back exactly the id and time the listing offered, which shows that the offer is enough
  // for the delete to accept.
  for (const std::string& folder : {half_deleted, unwritten}) {
    const LibraryIssue& issue = found.at(folder);
    auto deleted =
        delete_tool_recording(services(), {kLibraryRoot}, *issue.recording_id, *issue.delete_created_unix_ms, true);
    ASSERT_TRUE(deleted) << shown(deleted.error());
    EXPECT_EQ(deleted->deleted_copies, 1u);
  }
  found = issues();
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(found.contains(beside_other) && found.contains(mismatched));
}

// Goes through the real writer instead of plant(), so the listing is checked against the files
// that writer leaves. The files are moved into finalize_recording and must not be used after it.
TEST_F(LibraryTest, ASealedRecordingOfTheWriterIsListedFinalized) {
  auto files = begin_recording_files({platform().files, platform().random, platform().clock, platform().processes},
                                     {kLibraryRoot, 8'000, "synthetic_test_signal", {}, {}, 1});
  ASSERT_TRUE(files);
  ASSERT_TRUE(write_recording_block(*files, std::string(800 * 8, '\0')));
  auto sealed = finalize_recording(std::move(*files), StopReason::user_stop, std::nullopt);
  ASSERT_TRUE(sealed);
  auto listed = page();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "finalized");
  EXPECT_EQ(listed->entries[0].source_path, sealed->source_path);
  EXPECT_EQ(listed->entries[0].frames, 800u);
}

TEST_F(LibraryTest, AnImportPointsAtTheUsersFileAndIsListedWhileItKeepsItsSize) {
  const std::string song = "D:\\Music\\song.flac";
  make_folders("D:\\Music");
  ASSERT_TRUE(platform().files.write_whole(song, std::string(1'000, 's')));
  // Digest, size in bytes, sample rate, channels and frames: one minute at 44,100 Hz. The size has
  // to match the file written above, because the listing compares them.
  const DecodedMediaSummary summary{kDigest, 1'000, 44'100, 2, 44'100 * 60};
  auto first = import(song, summary);
  auto second = import(song, summary);
  ASSERT_TRUE(first && second) << shown((first ? second : first).error());
  EXPECT_NE(first->id, second->id) << "two imports are two documents";
  auto listed = page();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 2u);
  const LibraryEntry& entry = listed->entries[0];
  EXPECT_EQ(entry.state, "imported_read_only");
  EXPECT_EQ(entry.title, "song.flac");
  EXPECT_EQ(entry.origin, "user_selected_import");
  EXPECT_EQ(entry.capture_scope, "local_file_not_capture");
  EXPECT_EQ(entry.source_sha256, kDigest);
  EXPECT_TRUE(entry.playable);
  EXPECT_EQ(platform().files.read_file(song).value_or(""), std::string(1'000, 's'))
      << "never copied or changed";

  // One byte shorter than the recorded 1,000. The second import's document is untouched and stays
  // an entry, now unavailable, while the first import's renamed document turns into an issue.
  ASSERT_TRUE(platform().files.write_whole(song, std::string(999, 's')));
  const std::string document = std::string(kData) + "\\imports\\" + uuid_text(first->id) + ".json";
  ASSERT_TRUE(platform().files.rename(
      document, std::string(kData) + "\\imports\\" + id_text(77) + ".json", false));
  listed = page();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 1u);
  EXPECT_EQ(listed->entries[0].state, "original_unavailable");
  EXPECT_FALSE(listed->entries[0].playable);
  EXPECT_EQ(listed->entries[0].diagnostic, "external_change: 原件大小改变或不再是普通文件");
  ASSERT_EQ(listed->issues.size(), 1u);
  EXPECT_EQ(shown(listed->issues[0].error), "identity_mismatch: 导入文件名与内容身份不同");
}

TEST_F(LibraryTest, AnImportOutsideTheDecodersLimitsOrOnAShareWritesNothing) {
  const std::string song = "D:\\Music\\song.wav";
  make_folders("D:\\Music");
  // Each limit is tried at its edge and just past it. 30 minutes at 8,000 Hz is 14,400,000 frames,
  // and one frame more is refused.
  struct Case {
    const char* what;
    DecodedMediaSummary summary;
    bool accepted;
  } cases[] = {
      {"30 minutes", {kDigest, 1'000, 8'000, 1, 8'000 * 1'800}, true},
      {"one frame more", {kDigest, 1'000, 8'000, 1, 8'000 * 1'800 + 1}, false},
      {"2 GiB", {kDigest, 2'147'483'648, 8'000, 2, 8}, true},
      {"one byte more", {kDigest, 2'147'483'649, 8'000, 2, 8}, false},
      {"no bytes", {kDigest, 0, 8'000, 2, 8}, false},
      {"63 digits", {std::string(63, 'a'), 1, 8'000, 2, 8}, false},
      {"a letter after f", {std::string(63, 'a') + "g", 1, 8'000, 2, 8}, false},
      {"upper case", {std::string(64, 'F'), 1, 8'000, 2, 8}, true},
      {"three channels", {kDigest, 1, 8'000, 3, 8}, false},
  };
  for (const auto& c : cases) {
    auto out = import(song, c.summary);
    EXPECT_EQ(out.has_value(), c.accepted) << c.what;
    if (!out) {
      EXPECT_EQ(shown(out.error()), "invalid_import_entry: 导入记录身份/格式/大小不一致") << c.what;
    }
  }
  auto listed = page();
  ASSERT_TRUE(listed);
  // The song itself was never written, so its documents may be listed in any state. Adding entries
  // and issues counts them all the same.
  EXPECT_EQ(listed->total + listed->issue_count, 3u) << "only the accepted ones left a document";
  // This summary was accepted for a local path above, so the refusal can only come from the share
  // path.
  auto share = import("\\\\server\\music\\song.wav", cases[0].summary);
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().code, "unsafe_path");
  EXPECT_EQ(page()->total + page()->issue_count, 3u);
}

// One item past the bound fails every listing, so the import that would be that item
// is refused with the listing's own text and writes nothing.
TEST_F(LibraryTest, AnImportThatWouldPassTheLibrarysBoundIsRefused) {
  const std::string imports = std::string(kData) + "\\imports";
  const std::filesystem::path host_imports = host().host_file(imports);
  std::filesystem::create_directories(host_imports);
  // Documents that do not read are issues: 4,094 of them and one recording.
  for (int n = 0; n < 4'094; ++n) std::ofstream(host_imports / ("n" + std::to_string(n) + ".json"));
  // Makes 4,095 items, leaving room for exactly one import.
  plant(kLibraryRoot, 1);
  const std::string song = "D:\\Music\\song.wav";
  make_folders("D:\\Music");
  ASSERT_TRUE(platform().files.write_whole(song, std::string(1'000, 's')));
  const DecodedMediaSummary summary{kDigest, 1'000, 8'000, 2, 8};
  const auto import_within = [&] {
    auto out = import_into_library({platform().files, platform().random, platform().clock, platform().processes},
                                   platform().directories, kData, {kLibraryRoot}, song, summary, 0);
    return out ? std::string("ok") : shown(out.error());
  };
  // Counts the files on the host directly, so a document written by a refused import would be seen
  // even when the listing itself fails.
  const auto documents = [&] {
    return std::distance(std::filesystem::directory_iterator(host_imports), std::filesystem::directory_iterator());
  };
  EXPECT_EQ(import_within(), "ok");
  EXPECT_EQ(documents(), 4'095);
  const std::string refused = "library_limit: 录音/导入库超过 4096 条首阶段上限";
  // The first import became item 4,096, which is still allowed. This one would be item 4,097, so
  // the count of documents stays as it was.
  EXPECT_EQ(import_within(), refused);
  EXPECT_EQ(documents(), 4'095);
  auto listed = page();
  ASSERT_TRUE(listed) << shown(listed.error());
  EXPECT_EQ(listed->total + listed->issue_count, 4'096u);
  // A library already past its bound refuses with the scan's failure.
  std::ofstream(host_imports / "extra.json");
  EXPECT_EQ(import_within(), refused);
  EXPECT_EQ(documents(), 4'096);
}

TEST_F(LibraryTest, TheRecordingsFolderIsMadeAndOpenedOrTheShellsRefusalIsReported) {
  // SetUp made only the root, so the "recordings" folder found by the next check was created by
  // this call.
  EXPECT_TRUE(open_recordings_folder(platform().files, platform().shell_icons, kLibraryRoot));
  EXPECT_TRUE(platform().files.metadata(std::string(kLibraryRoot) + "\\recordings"));
  // ShellExecuteW reports failure with a value of 32 or less. The 2 set here is the number
  // expected at the end of the message.
  faults().fail_next("ShellExecuteW", 2);
  EXPECT_EQ(shown(open_recordings_folder(platform().files, platform().shell_icons, kLibraryRoot).error()),
            "folder_open_failed: 资源管理器拒绝打开工具目录：2");
}

}  // namespace
}  // namespace kova::audio

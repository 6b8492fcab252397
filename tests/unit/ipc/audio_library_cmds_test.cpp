// The recordings library as the page uses it: a new recording listed and playable
// through the asset route, deleted in every copy only after confirmation, imports of
// the user's own files, the refusals beside running jobs, the storage location, and
// waveforms where only the newest load counts.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine/named_thread.h"
#include "unit/ipc/audio_command_test.h"

namespace kova::ipc {
namespace {

using testing::kSpeakers;

constexpr const char* kMusic = "C:\\Users\\Player\\Music\\take.wav";

// Most helpers drive the page's commands through `invoke` and hand back parsed JSON or the raw
// answer. The tests reach past them into `state_` when they need a situation no command can set up
// at will, such as a held job, a planted cancel flag or a route state.
class LibraryCommandTest : public AudioCommandTest {
 protected:
  // The speakers' mix playing, and the start request of a one-second recording of it.
  std::string one_second_of_the_speakers() {
    // A call has a side effect besides the text it returns: it sets the speakers playing a 440 Hz
    // sine. Calling it again replays the mix, so tests that start twice keep the returned text and
    // send it again.
    play(kSpeakers, json::Value::object({{"signal", "sine"}, {"frequency_hz", 440}, {"amplitude", 0.5}}));
    return R"({"request":{"source":{"kind":"endpoint","endpoint_id":")" + std::string(kSpeakers) +
           R"(","acknowledge_all_endpoint_audio":true,"no_microphone":true},"seconds":1}})";
  }
  // Documents that do not read are items too (issues): 4,095 of them in the imports'
  // folder, which is answered, leave the library one place.
  std::filesystem::path fill_library_but_one() {
    // The files are written straight to the host folder behind the simulated path, so the
    // thousands of writes pass no machine call and use up no planted fault.
    const std::filesystem::path host_imports = host_->host_file(state_->audio_data_dir->text() + "\\imports");
    std::filesystem::create_directories(host_imports);
    // The stream is a temporary: it creates an empty file and closes it in the same statement. The
    // names run from n0.json to n4094.json, so with a bound of 4,096 entries one place is left,
    // and removing one file frees exactly one more.
    for (int n = 0; n < 4'095; ++n) std::ofstream(host_imports / ("n" + std::to_string(n) + ".json"));
    return host_imports;
  }
  // One finished recording of the speakers' mix; answers its library entry.
  json::Value record_one() {
    // An EXPECT and not an ASSERT, because the helper returns a value and a fatal assertion needs
    // a void function. After a refused start it still polls to the end and answers whatever the
    // library lists.
    EXPECT_TRUE(invoke("audio_recording_start", one_second_of_the_speakers()).ok);
    // At most 50 polls with 200 ms between them, 10 s of machine time for a recording of one
    // second. Running out is not reported here; it shows up as a missing entry below.
    for (int i = 0; i < 50; ++i) {
      if (text_of(value_of(invoke("audio_recording_status")).find("state")) == "finished") break;
      after_ms(200);
    }
    const json::Value page = list(0, 10);
    const json::Value* entry = page.find("entries") ? page.find("entries")->at(0) : nullptr;
    EXPECT_TRUE(entry) << json::write_compact(page);
    // The entry points into the local `page`, so it is returned as a copy. With no entry the
    // answer is a null value, and a caller that looks up fields in it should assert first.
    return entry ? *entry : json::Value();
  }
  json::Value list(std::uint64_t offset, std::uint64_t limit) {
    return value_of(invoke("audio_library_list", R"({"request":{"offset":)" +
                                                     std::to_string(offset) + R"(,"limit":)" +
                                                     std::to_string(limit) + "}}"));
  }
  testing::RecordingReply::Answer remove(const std::string& id, std::uint64_t created,
                                         bool confirmed) {
    // The id goes into the JSON text unescaped, so it must hold no quotes or backslashes. The
    // creation time travels with it because the command takes the one the page expects, not just
    // the id.
    return invoke("audio_recording_delete", R"({"request":{"id":")" + id +
                                                R"(","expected_created_unix_ms":)" +
                                                std::to_string(created) + R"(,"confirmed":)" +
                                                (confirmed ? "true" : "false") + "}}");
  }
  // The page's import: the user picks the file, then the page imports it.
  testing::RecordingReply::Answer import(const std::string& path) {
    // The pick has to come first, since the import is sent for a path the user chose in the
    // dialog. `json::write_compact` escapes the backslashes of the Windows path, which plain
    // concatenation would not.
    pick(path);
    return invoke("audio_import_file", json::write_compact(json::Value::object({{"path", path}})));
  }
  testing::RecordingReply::Answer waveform(const std::string& id) {
    return invoke("audio_waveform_load", R"({"request":{"entry_id":")" + id + R"("}})");
  }
  bool granted(const std::string& path) { return core_->asset_scope().allows(path); }

  // A job thread that runs until the test lets it end, standing in for a separation
  // or an analysis.
  struct HeldJob {
    // Shared ownership lets the thread's body keep the flag for as long as it runs, even if the
    // `HeldJob` on the test's stack has gone out of scope.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  // The flag is captured by value but the clock by reference, so the platform must outlive the
  // thread. The body looks at the flag every 10 ms of the clock and watches no cancel flag:
  // raising `done` is what ends it.
  std::function<void()> held_body(platform::Clock& clock, const HeldJob& job) {
    return [&clock, done = job.done] {
      while (!done->load()) clock.sleep_for(std::chrono::milliseconds(10));
    };
  }
};

TEST_F(LibraryCommandTest, ANewRecordingIsListedPlayableAndDeletedInEveryCopyOnlyWhenConfirmed) {
  const json::Value entry = record_one();
  const std::string id = text_of(entry.find("id")), source = text_of(entry.find("source_path"));
  ASSERT_TRUE(entry.find("playable")->as_bool().value_or(false)) << json::write_compact(entry);
  EXPECT_TRUE(granted(source));

  // The call in the message is evaluated only when the expectation fails, so a passing run sends
  // this delete once. The confirmed delete of a malformed id is refused for the id, before any
  // entry is looked for.
  EXPECT_TRUE(remove("abc", 0, true).json.starts_with("录音 UUID 无效："))
      << remove("abc", 0, true).json;
  // The delete must name the creation time the library listed, so it is read from the entry and
  // not made up.
  const std::uint64_t created = number_of(entry.find("created_unix_ms"));
  EXPECT_EQ(remove(id, created, false).json, "confirmation_required: 删除录音需要明确确认");
  EXPECT_TRUE(granted(source)) << "an unconfirmed delete changes nothing";

  const json::Value deleted = value_of(remove(id, created, true));
  EXPECT_EQ(text_of(deleted.find("id")), id);
  // This recording exists in one place, so one copy is counted and `source_paths` holds just the
  // path that was listed. The grant for that path has to go with the file, and the library is
  // empty again.
  EXPECT_EQ(number_of(deleted.find("deleted_copies")), 1u);
  EXPECT_EQ(json::write_compact(*deleted.find("source_paths")),
            json::write_compact(json::Value::array({source})));
  EXPECT_FALSE(granted(source));
  EXPECT_EQ(number_of(list(0, 10).find("total")), 0u);
}

// The page's scope in a shell that cannot take a grant back (its scope is locked).
class ScopeThatCannotForbid final : public platform::shell::AssetScope {
 public:
  // Keeps a reference to the page's scope, which must outlive this object. Grants and questions
  // pass through to it, so a grant given earlier is still seen; taking one back is the one call
  // that fails.
  explicit ScopeThatCannotForbid(platform::shell::AssetScope& page) : page_(page) {}
  Result<void> allow_file(std::string_view path) override { return page_.allow_file(path); }
  Result<void> forbid_file(std::string_view) override { return fail("the scope is locked"); }
  bool allows(std::string_view path) const override { return page_.allows(path); }
  std::optional<std::string> granted_file(std::string_view path) const override { return page_.granted_file(path); }

 private:
  platform::shell::AssetScope& page_;
};

TEST_F(LibraryCommandTest, ADeleteWhoseGrantCannotBeTakenBackSaysSoAndStaysDone) {
  const json::Value entry = record_one();
  const std::string source = text_of(entry.find("source_path"));
  ASSERT_TRUE(granted(source));
  ScopeThatCannotForbid locked(core_->asset_scope());
  // The blocking function is called directly because the command would use the core's own scope,
  // and this test has to pass in the locked one. Dereferencing the parsed UUID relies on the id
  // having come from the library.
  auto deleted = delete_recording_blocking(*state_, locked, *audio::parse_uuid(text_of(entry.find("id"))),
                                           number_of(entry.find("created_unix_ms")), true);
  // An error here does not mean that nothing happened: the file and its entry are gone, and just
  // the last step, taking back the grant, failed. A caller that retried the delete would find no
  // recording.
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "录音已删除，但撤销试听授权失败：the scope is locked");
  EXPECT_EQ(number_of(list(0, 10).find("total")), 0u);
  EXPECT_FALSE(platform().files.metadata(source)) << "the recording stays deleted";
}

// Both sides of each bound are tried. An offset of 4,097 is refused and 4,096 accepted; limits of
// 0 and 101 are refused and 100 accepted. The accepted page lies past the end of an empty library
// and answers a total of 0 with a null `next_offset`, not an error.
TEST_F(LibraryCommandTest, PagesAreBoundedByTheLibrary) {
  const std::string refused = "invalid_page: 每页 1–100 条，offset 不能超过库上限";
  EXPECT_EQ(invoke("audio_library_list", R"({"request":{"offset":4097,"limit":10}})").json,
            refused);
  EXPECT_EQ(invoke("audio_library_list", R"({"request":{"offset":0,"limit":0}})").json, refused);
  EXPECT_EQ(invoke("audio_library_list", R"({"request":{"offset":0,"limit":101}})").json, refused);
  const json::Value empty = list(4096, 100);
  EXPECT_EQ(number_of(empty.find("total")), 0u);
  EXPECT_TRUE(empty.find("next_offset")->is_null());
}

// A file picked on a second drive is read as one on the system drive is.
TEST_F(LibraryCommandTest, AnImportIsListedButAFileOnlyAdministratorsMayReadIsNeverGranted) {
  // The D volume has to exist before a file is planted on it. Its 1,000,000 free bytes are enough:
  // 4,800 stereo float frames and the 68 header bytes come to 38,468.
  drive_control(json::Value::object({{"op", "volume"}, {"letter", "D"}, {"free_bytes", 1'000'000}}));
  for (const std::string song : {kMusic, "D:\\Music\\take.wav"}) {
    plant_wav(song, 48'000, 4'800);
    const auto answer = import(song);
    ASSERT_TRUE(answer.ok) << song << ": " << answer.json;
    const json::Value imported = value_of(answer);
    std::vector<std::string> keys;
    // The keys are collected in the order they arrive, so the comparison pins their order as well
    // as their names.
    for (const auto& member : *imported.as_object()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"entry", "evidence_scope", "summary"})) << song;
    EXPECT_EQ(text_of(imported.find("evidence_scope")), "native_read_only_decode_and_import_manifest");
    EXPECT_EQ(text_of(imported.find("entry")->find("selected_source")), song);
    EXPECT_EQ(number_of(imported.find("summary")->find("frames")), 4'800u) << song;
  }
  json::Value page = list(0, 10);
  ASSERT_EQ(number_of(page.find("total")), 2u);
  EXPECT_TRUE(granted(kMusic));
  EXPECT_TRUE(granted("D:\\Music\\take.wav"));

  const std::string locked = "C:\\Users\\Player\\Music\\locked.wav";
  plant_wav(locked, 48'000, 4'800);
  ASSERT_TRUE(import(locked).ok);
  // Access is narrowed after the import, which had to read the file itself. The next listing then
  // meets an entry whose file the user may no longer read: it keeps the entry and leaves the file
  // without a grant.
  secure(locked, json::Value::array({"Administrators"}));
  page = list(0, 10);
  EXPECT_EQ(number_of(page.find("total")), 3u) << "the entry is still listed";
  EXPECT_FALSE(granted(locked));

  // A file that may not be read costs just its own grant, but a scope that refuses to grant fails
  // the whole listing, and the page gets the error in place of the entries.
  core_->file_scope().refuse_grants("the scope is locked");
  EXPECT_EQ(invoke("audio_library_list", R"({"request":{"offset":0,"limit":10}})").json,
            "授权本地音频试听失败：the scope is locked");
}

TEST_F(LibraryCommandTest, AnImportEmbedsItsSummaryWithEveryKeyInByteOrder) {
  plant_wav(kMusic, 48'000, 300);
  const auto answer = import(kMusic);
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::string sha = text_of(value_of(answer).find("summary")->find("source_sha256"));
  // The hash is spliced into the expected text, so its length is checked first. The numbers follow
  // from 300 frames: 68 + 300 × 8 = 2,468 bytes, and 300 / 48,000 = 0.00625 s. The ramp restarts
  // after 100 frames, so frame 256 holds 0.056 and frame 299 holds 0.099. The text is compared to
  // its end, which also fixes the summary as the last member.
  ASSERT_EQ(sha.size(), 64u);
  // 68 header bytes and 300 stereo float frames; two bins: 256 frames of the ramp
  // 0 … 0.099, then the 44 frames of 0.056 … 0.099.
  EXPECT_EQ(answer.json.substr(answer.json.find(R"("summary":)")),
            R"("summary":{"analysis_status":"not_run_no_model_installed","channels":2,"duration_seconds":0.00625,)"
            R"("frames":300,"original_modified":false,"sample_rate":48000,"source_bytes":2468,"source_sha256":")" +
                sha +
                R"(","waveform":[{"first_frame":0,"frames":256,"max":[0.099,0.099],"min":[0.0,0.0]},)"
                R"({"first_frame":256,"frames":44,"max":[0.099,0.099],"min":[0.056,0.056]}]}})");
}

// The library's bound holds for everything that adds to it: imports that run at once
// take its last places one at a time, a recording is not started once it is full, and
// a recording that runs holds the place it is sealed into.
TEST_F(LibraryCommandTest, RecordingsAndImportsThatRunAtOnceNeverPassTheLibrarysBound) {
  const std::filesystem::path host_imports = fill_library_but_one();
  const std::string refused = "library_limit: 录音/导入库超过 4096 条首阶段上限";

  const std::vector<std::string> songs = {"C:\\Users\\Player\\Music\\a.wav", "C:\\Users\\Player\\Music\\b.wav"};
  for (const std::string& song : songs) plant_wav(song, 48'000, 480);
  // The data folder and the roots are looked up once, ahead of the threads, so that the two
  // imports race in the library's own accounting and not in these lookups.
  auto data_dir = audio_data_dir_required(*state_);
  auto roots = recording_root_for_library(*state_);
  ASSERT_TRUE(data_dir && roots);
  // The vector has its full size before the threads start, and each thread assigns just its own
  // element, so the writes need no lock. The elements start as failures, so an import that never
  // answered could not count as a success.
  std::vector<Result<json::Value>> answers(songs.size(), fail(""));
  {
    // The `jthread`s join when the vector leaves this block. The answers may be read only after
    // that closing brace.
    std::vector<std::jthread> imports;
    for (std::size_t i = 0; i < songs.size(); ++i)
      imports.emplace_back([&, i] { answers[i] = import_file_blocking(*state_, data_dir->text(), *roots, songs[i]); });
  }
  std::vector<std::string> outcomes;
  for (const auto& answer : answers) outcomes.push_back(answer ? "ok" : answer.error().message);
  // Either import may win the last place. Sorting puts the refusal, which starts with \"l\", ahead
  // of \"ok\", so the comparison holds for both outcomes and still demands exactly one of each.
  std::ranges::sort(outcomes);
  EXPECT_EQ(outcomes, (std::vector<std::string>{refused, "ok"}));

  const std::string start = one_second_of_the_speakers();
  // The library is now full: 4,095 unreadable documents and one import. The refused start must
  // leave the recorder idle, not half started.
  EXPECT_EQ(invoke("audio_recording_start", start).json, refused);
  EXPECT_EQ(text_of(value_of(invoke("audio_recording_status")).find("state")), "idle");

  // One place again: the recording takes it while it runs, and an import finds none.
  std::filesystem::remove(host_imports / "n0.json");
  // With n0.json gone the count is 4,095, and this start takes the last place before its recording
  // exists as a file. The import below is refused on the strength of that held place alone.
  ASSERT_TRUE(invoke("audio_recording_start", start).ok);
  // The song that lost the race is not in the library yet, so the refusal it gets now can come
  // from the bound and not from an earlier import of the same file.
  const std::string refused_song = answers[0] ? songs[1] : songs[0];
  pick(refused_song);
  EXPECT_EQ(invoke("audio_import_file", json::write_compact(json::Value::object({{"path", refused_song}}))).json,
            refused);
  for (int i = 0; i < 50; ++i) {
    if (text_of(value_of(invoke("audio_recording_status")).find("state")) == "finished") break;
    after_ms(200);
  }
  // The recording must finish although the library counts as full, because the place it is sealed
  // into is its own.
  EXPECT_EQ(text_of(value_of(invoke("audio_recording_status")).find("state")), "finished");
}

// An import's scan of the library holds up neither a status poll nor a Stop, and the
// place it took while scanning is counted: with one place left, a recording start
// during the scan is refused and the import takes the place.
TEST_F(LibraryCommandTest, AStatusPollAndAStopAnswerWhileAnImportScansAndAStartCountsItsPlace) {
  fill_library_but_one();
  plant_wav(kMusic, 48'000, 480);
  auto data_dir = audio_data_dir_required(*state_);
  auto roots = recording_root_for_library(*state_);
  ASSERT_TRUE(data_dir && roots);

  // The scan's first look at a folder it holds waits until the test lets it go on. The
  // wait is bounded so that a poll that waits for the scan ends the test as a failure,
  // not a hang.
  std::promise<void> scanning;
  std::promise<void> go_on;
  // Written on the import's thread and read by the test after the join. It stays false if the wait
  // ran out, which means the answers arrived only after the scan had moved on.
  std::atomic<bool> held_until_let_go{false};
  host_->faults().act_before("GetFileInformationByHandleEx", [&, let_go = go_on.get_future().share()] {
    // A promise can be set once, so the hook relies on being run for a single call. The future it
    // waits on is a shared one, which keeps the lambda copyable.
    scanning.set_value();
    held_until_let_go = let_go.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  });
  Result<json::Value> imported = fail("");
  // Declared after the promises, the flag and the result, so it is destroyed and joined before
  // them. If an assertion below leaves the test early, the hook still waits on a live promise and
  // gives up after its 20 s.
  std::jthread import([&] { imported = import_file_blocking(*state_, data_dir->text(), *roots, kMusic); });
  // Only from here on is the import known to be inside its scan. Without this wait the commands
  // below could run before the scan began and prove nothing.
  ASSERT_EQ(scanning.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  EXPECT_EQ(text_of(value_of(invoke("audio_recording_status")).find("state")), "idle");
  EXPECT_EQ(text_of(value_of(invoke("audio_recording_stop")).find("state")), "idle");
  const std::string start = one_second_of_the_speakers();
  // No new document has been written yet, but the 4,095 files and the place of the import in
  // progress make 4,096, so the start is refused.
  EXPECT_EQ(invoke("audio_recording_start", start).json, "library_limit: 录音/导入库超过 4096 条首阶段上限");
  go_on.set_value();
  import.join();
  EXPECT_TRUE(held_until_let_go) << "the answers came only after the scan went on";
  EXPECT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(text_of(value_of(invoke("audio_recording_status")).find("state")), "idle");
}

TEST_F(LibraryCommandTest, AFileTheDecoderDoesNotKnowIsRefusedAndNothingIsWritten) {
  make_folders("C:\\Users\\Player\\Music\\x");
  ASSERT_TRUE(platform().files.write_whole("C:\\Users\\Player\\Music\\notes.txt",
                                           std::string_view("hello")));
  EXPECT_TRUE(
      import("C:\\Users\\Player\\Music\\notes.txt").json.starts_with("unsupported_format: "))
      << import("C:\\Users\\Player\\Music\\notes.txt").json;
  EXPECT_EQ(number_of(list(0, 10).find("total")), 0u);
}

TEST_F(LibraryCommandTest, DeleteAndStorageChangeWaitForNoJobAndADeleteCancelsAWaveformLoad) {
  // No entry has this id. The refusals below therefore also show that running jobs, and later the
  // missing confirmation, are checked before the recording is looked up.
  const std::string id = "00000000-0000-4000-8000-000000000001";
  platform::Platform& p = platform();
  {
    HeldJob job;
    auto thread = SeparationThread::spawn(
        p.threads, p.waits, "test-separation", 0, [body = held_body(p.clock, job)] {
          body();
          return std::expected<audio::SeparationResult, std::string>(
              std::unexpected(std::string("stopped")));
        });
    ASSERT_TRUE(thread);
    (*state_->separation.lock())->thread = std::move(*thread);
    EXPECT_EQ(remove(id, 0, true).json, "分轨正在运行，请等待结束后再删除");
    EXPECT_EQ(invoke("audio_recording_storage_set",
                     R"({"request":{"location":{"kind":"installation"},"expected_revision":0}})")
                  .json,
              "分轨正在运行，请等待结束后再更改位置");
    // The held body watches nothing but this flag, so it is raised before the slot is ended and
    // its thread collected.
    job.done->store(true);
    end_separation_state(*state_->separation.lock_even_if_poisoned());
  }
  {
    HeldJob job;
    auto thread = audio::NamedTask<std::expected<audio::AnalysisResult, std::string>>::spawn(
        p.threads, p.waits, "test-analysis", 0, [body = held_body(p.clock, job)] {
          body();
          return std::expected<audio::AnalysisResult, std::string>(
              std::unexpected(std::string("stopped")));
        });
    ASSERT_TRUE(thread);
    (*state_->analysis.lock())->thread = std::move(*thread);
    EXPECT_EQ(remove(id, 0, true).json, "分析进行中，请取消或等待完成后再删除录音");
    job.done->store(true);
    end_analysis_state(*state_->analysis.lock_even_if_poisoned());
  }
  play(kSpeakers,
       json::Value::object({{"signal", "sine"}, {"frequency_hz", 440}, {"amplitude", 0.5}}));
  // Thirty seconds, so that the recording is still running while the delete, the storage change
  // and the waveform load are tried against it.
  ASSERT_TRUE(
      invoke("audio_recording_start",
             R"({"request":{"source":{"kind":"endpoint","endpoint_id":")" + std::string(kSpeakers) +
                 R"(","acknowledge_all_endpoint_audio":true,"no_microphone":true},"seconds":30}})")
          .ok);
  EXPECT_EQ(remove(id, 0, true).json, "录音进行中，请停止后再删除录音");
  EXPECT_EQ(invoke("audio_recording_storage_set",
                   R"({"request":{"location":{"kind":"installation"},"expected_revision":0}})")
                .json,
            "录音进行中，请先停止再更改位置或复制旧录音");
  EXPECT_EQ(waveform(id).json, "录音进行中，停止后再加载波形；原声试听仍可使用");
  ASSERT_TRUE(invoke("audio_recording_stop").ok);
  // A stopped recording takes some time to settle. Without this wait the delete below could still
  // be refused for the recording and never reach the waveform slot.
  for (int i = 0;
       i < 50 &&
       !value_of(invoke("audio_recording_status")).find("can_start")->as_bool().value_or(false);
       ++i)
    after_ms(200);

  const CancelFlag loading = new_cancel_flag();
  *state_->waveform.lock_even_if_poisoned() = loading;
  // Even a delete without confirmation cancels the load: the flag is raised and the slot emptied
  // before the confirmation is looked at. The planted flag stands for a load in flight, with no
  // thread behind it.
  EXPECT_EQ(remove(id, 0, false).json, "confirmation_required: 删除录音需要明确确认");
  EXPECT_TRUE(loading->load()) << "the load in flight was cancelled";
  EXPECT_FALSE(*state_->waveform.lock_even_if_poisoned());
}

TEST_F(LibraryCommandTest, TheStorageLocationIsDescribedAndChangedUnderItsRevision) {
  const json::Value info = value_of(invoke("audio_recording_storage_info"));
  std::vector<std::string> keys;
  for (const auto& member : *info.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "recordings", "default_root", "location",
                                            "revision", "previous_roots", "writable_error"}));
  EXPECT_TRUE(info.find("writable_error")->is_null()) << json::write_compact(info);
  const std::uint64_t revision = number_of(info.find("revision"));

  pick_folder("D:\\Rec");
  // The stale revision is refused before drive D has been added to the machine, so the conflict is
  // answered without the new folder being usable. The second attempt sends the revision that was
  // just read.
  EXPECT_EQ(
      invoke("audio_recording_storage_set",
             R"({"request":{"location":{"kind":"custom","root":"D:\\Rec"},"expected_revision":)" +
                 std::to_string(revision + 7) + "}}")
          .json,
      "revision_conflict: 录音位置已变化，请刷新后重试");
  control(
      json::Value::object({{"op", "volume"}, {"letter", "D"}, {"free_bytes", 4'000'000'000ull}}));
  const json::Value changed = value_of(
      invoke("audio_recording_storage_set",
             R"({"request":{"location":{"kind":"custom","root":"D:\\Rec"},"expected_revision":)" +
                 std::to_string(revision) + "}}"));
  // The request does not ask for old recordings to be copied, so the counts are zero and no
  // originals are reported as retained.
  EXPECT_EQ(json::write_compact(*changed.find("copied")),
            R"({"copied":0,"already_present":0,"skipped_partial":0,"originals_retained":false})");
  EXPECT_EQ(text_of(changed.find("info")->find("root")), "D:\\Rec");
  EXPECT_EQ(text_of(value_of(invoke("audio_recording_paths")).find("root")), "D:\\Rec");
}

TEST_F(LibraryCommandTest, ACopyOfTheOldRecordingsStopsBetweenTwoOnceTheExitBegan) {
  const std::string first = text_of(record_one().find("id"));
  ASSERT_FALSE(first.empty());
  const json::Value second = record_one();
  ASSERT_EQ(number_of(list(0, 10).find("total")), 2u);
  control(json::Value::object({{"op", "volume"}, {"letter", "D"}, {"free_bytes", 4'000'000'000ull}}));
  const std::uint64_t revision = number_of(value_of(invoke("audio_recording_storage_info")).find("revision"));
  pick_folder("D:\\New");
  // The exit hook raises the mark while the first recording is being copied.
  host_->faults().alter_next_handle_read([this](std::string bytes) {
    // The hook returns the bytes unchanged, so the read itself succeeds. Its one effect is the
    // exit mark, raised in the middle of the first copy, which has to be noticed before the second
    // copy starts.
    state_->exiting.store(true);
    return bytes;
  });
  EXPECT_EQ(invoke("audio_recording_storage_set",
                   R"({"request":{"location":{"kind":"custom","root":"D:\\New"},"expected_revision":)" +
                       std::to_string(revision) + R"(,"copy_existing":true}})")
                .json,
            "音频模块正在退出");
  // Lowered again so that the commands below are not asked of a module that is leaving. They show
  // that a copy broken off halfway changes neither the revision nor the root.
  state_->exiting.store(false);
  const json::Value after = value_of(invoke("audio_recording_storage_info"));
  EXPECT_EQ(number_of(after.find("revision")), revision) << "no document was written";
  EXPECT_NE(text_of(after.find("root")), "D:\\New");
  EXPECT_EQ(number_of(list(0, 10).find("total")), 2u) << "the originals stay";
}

TEST_F(LibraryCommandTest, AWaveformIsTheNewestLoadOfTheSourceTheLibraryKnows) {
  EXPECT_TRUE(waveform("abc").json.starts_with("音频 UUID 无效：")) << waveform("abc").json;
  plant_wav(kMusic, 48'000, 48'000);
  const json::Value imported = value_of(import(kMusic));
  const std::string id = text_of(imported.find("entry")->find("id"));

  const CancelFlag earlier = new_cancel_flag();
  *state_->waveform.lock_even_if_poisoned() = earlier;
  const json::Value summary = value_of(waveform(id));
  EXPECT_TRUE(earlier->load()) << "a new load cancels the one in flight";
  EXPECT_FALSE(*state_->waveform.lock_even_if_poisoned())
      << "the finished load leaves the slot empty";
  EXPECT_EQ(number_of(summary.find("frames")), 48'000u);
  // 48,000 frames in bins of 256 make 187.5, so there are 188 bins and the last one is half full.
  EXPECT_EQ(summary.find("waveform")->as_array()->size(), 188u);
  EXPECT_EQ(text_of(summary.find("analysis_status")), "not_run_no_model_installed");

  const CancelFlag cancelled = new_cancel_flag();
  cancelled->store(true);
  auto roots = recording_root_for_library(*state_);
  ASSERT_TRUE(roots);
  // The blocking function is called directly because the test has to hand in a flag that is
  // already raised. The load must notice it and answer as cancelled, not return a summary.
  EXPECT_EQ(waveform_load_blocking(platform(), audio_data_dir_required(*state_)->text(), *roots,
                                   *audio::parse_uuid(id), cancelled)
                .error()
                .message,
            "cancelled: 离线任务已取消");

  (*state_->route.lock())->state = audio::RouteState::running;
  EXPECT_EQ(waveform(id).json, "实时增强运行中，暂停离线波形解码；已加载波形仍可使用");
  (*state_->route.lock())->state = audio::RouteState::bypass;

  // Another program rewrites the file in place: the same size, other samples.
  plant_wav(kMusic, 48'000, 48'000, 7);
  // The id still names a library entry and the size is unchanged, so the load has to notice the
  // rewrite by something other than the length of the file.
  EXPECT_EQ(waveform(id).json, kStaleWaveformSource);
}

}  // namespace
}  // namespace kova::ipc

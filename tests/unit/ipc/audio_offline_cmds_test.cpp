// The offline jobs as the page drives them on the simulated machine: the candidate
// analysis started on its thread, followed, cancelled and collected; the assisted
// preview and render where the newest request wins; the separation commands' guards,
// answers and the component choice, and a separation by a scripted component run,
// followed, cancelled, remixed and ended by the safe exit.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "engine/named_thread.h"
#include "ipc/audio_analysis_cmds.h"
#include "ipc/audio_assisted_cmds.h"
#include "ipc/audio_exit.h"
#include "ipc/audio_separation_cmds.h"
#include "unit/audio/offline/scripted_semantic_worker.h"
#include "unit/ipc/audio_command_test.h"

namespace kova::ipc {
namespace {

constexpr const char* kTone = "C:\\Users\\Player\\Music\\tone.wav";
constexpr const char* kClicks = "C:\\Users\\Player\\Music\\clicks.wav";

// Two kinds of time pass in these tests. Jobs sleep on the machine's clock, which `after_ms` moves
// on, while command threads also need real time to be scheduled. Helpers that wait for a job poll
// with `after_ms`; those that wait for a sent request do both.
class OfflineCommandTest : public AudioCommandTest {
 protected:
  // The base sets up first, and its commands are then replaced by one list that holds the rows of
  // four groups. The recording commands are among them because the tests import their sources
  // through the library.
  void SetUp() override {
    AudioCommandTest::SetUp();
    auto rows = audio_recording_commands(picked_);
    for (auto& row : audio_analysis_commands(picked_)) rows.push_back(std::move(row));
    for (auto& row : audio_assisted_commands()) rows.push_back(std::move(row));
    for (auto& row : audio_separation_commands(picked_)) rows.push_back(std::move(row));
    use_commands(std::move(rows));
  }
  // The jobs are ended before the base takes the machine down, because their threads use its
  // clock. A body planted to wait for `release_` does not watch its cancel flag, so a test has to
  // release it before it gets here.
  void TearDown() override {
    end_analysis_state(*state_->analysis.lock_even_if_poisoned());
    end_separation_state(*state_->separation.lock_even_if_poisoned());
    AudioCommandTest::TearDown();
  }

  // A mono-in-stereo float WAV: `amplitude` × sin at `hz`, or clicks every 0.25 s.
  void plant_signal(const std::string& path, double hz, double amplitude, std::uint32_t rate,
                    std::uint64_t frames, bool clicks = false) {
    std::string bytes;
    // A frame is two floats, 8 bytes. The header takes a 32-bit length, so `frames` has to stay
    // below 536,870,912.
    const auto header = audio::wav_header({2, rate}, static_cast<std::uint32_t>(frames * 8));
    bytes.append(header.data(), header.size());
    for (std::uint64_t i = 0; i < frames; ++i) {
      // With `clicks` the frequency and amplitude are ignored. At a rate of 8,000 a period is
      // 2,000 frames: the first 64 hold 0.8 and the rest are silent, so 16,000 frames carry eight
      // clicks.
      const float sample =
          clicks ? (i % (rate / 4) < 64 ? 0.8f : 0.0f)
                 : static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
      // The same sample goes to both channels as raw memory, which matches the WAV format on a
      // little-endian host.
      for (int c = 0; c < 2; ++c) bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    make_folders(path.substr(0, path.rfind('\\')) + "\\x");
    ASSERT_TRUE(platform().files.write_whole(path, bytes));
  }
  // The library entry of an imported file.
  json::Value imported(const std::string& path) {
    // A failed import does not stop the test here. The answer is then a null value and the id read
    // from it is no use, which is why callers check the id before going on.
    pick(path);
    const json::Value answer =
        value_of(invoke("audio_import_file", json::write_compact(json::Value::object({{"path", path}}))));
    const json::Value* entry = answer.find("entry");
    return entry ? *entry : json::Value();
  }
  json::Value analysis(const std::string& command, const std::string& body = "{}") {
    return value_of(invoke(command, body));
  }
  // Polls the status until the job has been collected.
  json::Value analysis_settled() {
    // The status command is what collects a finished job, so polling drives the job to its end as
    // well as watching it. After 600 rounds of 50 ms, 30 s of machine time, the last status is
    // returned as it stands, and callers have to check its state.
    json::Value status;
    for (int i = 0; i < 600; ++i) {
      status = analysis("audio_analysis_status");
      if (status.find("can_start")->as_bool().value_or(false)) break;
      after_ms(50);
    }
    return status;
  }
  // A job thread of the analysis slot that ends as `body` says once the test or its
  // cancel flag lets it.
  void plant_analysis(std::function<std::expected<audio::AnalysisResult, std::string>()> body) {
    platform::Platform& p = platform();
    // The thread starts running before it and its cancel flag are in the slot, so `body` must not
    // expect to find them there. A failed assertion returns from this helper only; the test itself
    // goes on.
    auto thread = AnalysisThread::spawn(p.threads, p.waits, "test-analysis", 0, std::move(body));
    ASSERT_TRUE(thread);
    auto job = state_->analysis.lock();
    (*job)->cancel = new_cancel_flag();
    (*job)->thread.emplace(std::move(*thread));
  }
  // The slot holds the cancel flag of the newest assisted request and is empty once that request
  // has been answered, so a flag in it means that one is waiting or at work.
  bool assisted_waiting() { return static_cast<bool>(**state_->assisted.lock()); }
  // Until a sent assisted request waits for the gate: its command thread needs real
  // time to get there, however little of the machine's clock passes.
  bool await_assisted_waiting() {
    // Each round gives the command thread 1 ms of real time and moves the machine's clock by 5 ms.
    // The loop is bounded at 10,000 rounds, so a request that never arrives makes the helper
    // answer false and not hang.
    for (int i = 0; i < 10'000 && !assisted_waiting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      after_ms(5);
    }
    return assisted_waiting();
  }
  // Returns the flag and not a view into the slot: the lock is released at the end of the
  // statement, and the caller can read the flag afterwards, even once the slot has been cleared.
  CancelFlag analysis_flag() { return (*state_->analysis.lock())->cancel; }
  std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
  // A separation job that runs until released.
  void plant_separation() {
    // The body waits for `release_` and ignores the cancel flag put in the slot. A cancelled job
    // therefore stays \"stopping\" for as long as a test wants to look at that state, and then
    // ends with the error \"stopped\".
    platform::Platform& p = platform();
    auto thread = SeparationThread::spawn(p.threads, p.waits, "test-separation", 0,
                                          [&clock = p.clock, release = release_] {
                                            while (!release->load()) clock.sleep_for(std::chrono::milliseconds(10));
                                            return std::expected<audio::SeparationResult, std::string>(
                                                std::unexpected(std::string("stopped")));
                                          });
    ASSERT_TRUE(thread);
    auto job = state_->separation.lock();
    (*job)->cancel = new_cancel_flag();
    (*job)->thread.emplace(std::move(*thread));
  }

  // The user picks `directory` in the folder dialog, then the page configures it.
  std::string configure(const std::string& directory, bool trusted) {
    // The answer comes back as raw text, whether it is the component's status or a refusal, so one
    // helper serves both the successful and the refused cases.
    pick_folder(directory);
    return invoke("audio_semantic_configure",
                  json::write_compact(json::Value::object(
                      {{"request", json::Value::object({{"directory", directory}, {"trusted_local_research", trusted}})}})))
        .json;
  }
  // The project's CLAPSep component installed and consented to, its interpreter
  // running `body` as the worker.
  void choose_scripted_component(const std::string& body) {
    // The order matters: the component's files are installed first, then its interpreter is told
    // what to run, and only then is the folder configured. The second `configure` in the message
    // runs only if the check failed.
    testing::install_semantic_components(root_);
    drive_control(testing::scripted_worker_request(root_, body));
    const auto chosen = json::parse(configure(testing::kClapSepComponent, true));
    ASSERT_TRUE(chosen && chosen->find("available") && chosen->find("available")->as_bool().value_or(false))
        << configure(testing::kClapSepComponent, true);
  }
  static std::string separate_body(const std::string& id) {
    return json::write_compact(json::Value::object({{"request", json::Value::object({{"entry_id", id}})}}));
  }
  static std::string remix_body(const std::string& id, const std::string& sha, double footsteps_db,
                                std::optional<std::string> solo = std::nullopt) {
    json::Value request = json::Value::object({{"entry_id", id},
                                               {"source_sha256", sha},
                                               {"footsteps_db", footsteps_db},
                                               {"gunfire_db", 0.0},
                                               {"ambient_db", 0.0}});
    // Without a solo the key is left out of the request and not sent as null.
    if (solo) request.push("solo", *solo);
    return json::write_compact(json::Value::object({{"request", std::move(request)}}));
  }
  // The stage of the separation job's shared progress record.
  std::string separation_stage() {
    // The slot's lock lasts for this statement alone. The shared pointer keeps the record alive
    // afterwards, so its own mutex is taken without the slot being held. The pointer is not
    // checked, so this is for use once a separation has started.
    const std::shared_ptr<audio::SemanticProgress> progress = (*state_->separation.lock())->progress;
    auto guard = progress->mutex.lock();
    return progress->value.stage;
  }
  // Lets the machine's time pass (bounded) until the job's progress shows `stage`.
  bool await_separation_stage(const std::string& stage) {
    // Up to 1,200 rounds of 50 ms, a minute of machine time. Stages are sampled and not recorded,
    // so one that passes between two looks is missed; the scripted workers stay in the stage the
    // tests wait for.
    for (int i = 0; i < 1200; ++i) {
      if (separation_stage() == stage) return true;
      after_ms(50);
    }
    return false;
  }
  // Lets the machine's time pass (bounded) until the job's thread has ended, without a
  // command collecting it.
  bool await_separation_end() {
    for (int i = 0; i < 1200; ++i) {
      {
        // The lock is confined to this inner block so that the slot is free while time passes. An
        // empty slot counts as ended too, so the answer does not depend on whether the job has
        // already been collected.
        auto job = state_->separation.lock();
        if (!(*job)->thread || (*job)->thread->finished()) return true;
      }
      after_ms(50);
    }
    return false;
  }
  // Polls the status until the job has been collected.
  json::Value separation_settled() {
    // Any state other than running or stopping ends the loop, a failure included. If the minute
    // runs out the last status is returned unchanged, so callers assert the state they expect.
    json::Value status;
    for (int i = 0; i < 1200; ++i) {
      status = value_of(invoke("audio_semantic_status"));
      const std::string state = text_of(status.find("state"));
      if (state != "running" && state != "stopping") break;
      after_ms(50);
    }
    return status;
  }
  std::string digest_folder(const std::string& sha) { return state_->audio_data_dir->text() + "\\derived\\" + sha; }
  std::vector<std::string> job_folders(const std::string& sha) {
    // Each run works in a \"semantic-\" folder of its own under the digest of its source. A digest
    // folder that cannot be listed gives an empty answer, the same as one without jobs.
    std::vector<std::string> out;
    for (const auto& e : platform().directories.list(digest_folder(sha)).value_or(std::vector<platform::DirectoryEntry>{}))
      if (e.is_directory && e.name.starts_with("semantic-")) out.push_back(digest_folder(sha) + "\\" + e.name);
    return out;
  }
  bool exists(const std::string& path) { return platform().files.link_metadata(path).has_value(); }
  bool interpreter_running() {
    const auto processes = host_->machine().state().processes;
    return std::ranges::any_of(processes, [](const auto& p) { return p.image_path == testing::kComponentInterpreter; });
  }
  // A WAV file's samples: the last `count` floats of its bytes.
  std::vector<float> tail_samples(const std::string& path, std::size_t count) {
    // Counting from the end of the file makes the length of its header irrelevant. A file that is
    // missing or too short leaves the samples at zero, which then fails the comparison instead of
    // reading out of bounds.
    const std::string bytes = platform().files.read_file(path).value_or("");
    std::vector<float> out(count);
    if (bytes.size() >= count * sizeof(float))
      std::memcpy(out.data(), bytes.data() + bytes.size() - count * sizeof(float), count * sizeof(float));
    return out;
  }

  // Calls without waiting for the answer.
  std::shared_ptr<testing::RecordingReply> send(const std::string& command, const std::string& body) {
    // The reply is shared between the caller and the pending call, so the command can still answer
    // into it later, from its own thread.
    auto reply = std::make_shared<testing::RecordingReply>();
    auto call = testing::json_call(command, body, reply);
    EXPECT_TRUE(dispatcher_->invoke_handler(*core_, call));
    return reply;
  }
  // Lets virtual time pass while it waits, for a work that sleeps on the clock.
  testing::RecordingReply::Answer answer_of(const std::shared_ptr<testing::RecordingReply>& reply) {
    // Each round waits up to 1 ms of real time for the reply and then moves the machine's clock by
    // 5 ms. After 2,000 rounds, 10 s of machine time, it answers a failure of its own in place of
    // blocking the test.
    for (int i = 0; i < 2000; ++i) {
      if (auto answer = reply->wait(std::chrono::milliseconds(1))) return *answer;
      after_ms(5);
    }
    return {false, "no answer"};
  }
  // A refusal arrives as a JSON string and is unwrapped to its plain text. Anything else, such as
  // an unexpected success, is returned as it came, so that a failing comparison shows it.
  std::string text_answer(const std::shared_ptr<testing::RecordingReply>& reply) {
    auto answer = answer_of(reply);
    auto text = json::parse(answer.json);
    return !answer.ok && text && text->as_string() ? *text->as_string() : answer.json;
  }
  static std::string preview_body(const std::string& id, bool measure, bool segment = true) {
    // The segment runs from 0.1 to 0.6 s, so a source has to be at least 0.6 s long to be
    // measured. With `segment` false the key is left out altogether.
    return R"({"request":{"entry_id":")" + id + R"(","measure":)" + (measure ? "true" : "false") +
           (segment ? R"(,"segment":{"start_seconds":0.1,"end_seconds":0.6})" : "") + "}}";
  }
  static std::string render_body(const std::string& id, const std::string& reference_sha = "") {
    // Seven levels of -30 dBFS with equal weights make a well-formed reference. Its digest stays
    // unset unless a test passes one, and a digest of another source is how a test provokes the
    // mismatch.
    audio::RealtimeReference reference;
    reference.reference_levels_dbfs.assign(7, -30.0);
    reference.band_weights.assign(7, 1.0);
    if (!reference_sha.empty()) reference.source_sha256 = reference_sha;
    return json::write_compact(json::Value::object(
        {{"request", json::Value::object({{"entry_id", id},
                                          {"basic_dsp", audio::basic_dsp_json(audio::BasicDsp{})},
                                          {"realtime_reference", audio::realtime_reference_json(reference)}})}}));
  }
};

TEST_F(OfflineCommandTest, AnAnalysisRunsToCompleteAndIsAnsweredFromTheCacheTheSecondTime) {
  const json::Value idle = analysis("audio_analysis_status");
  // The whole text is compared, so this pins the key order, the null fields and the number format
  // of an idle status. A cancel without a job must answer the same text and leave nothing behind.
  EXPECT_EQ(json::write_compact(idle),
            R"({"state":"idle","progress":0.0,"processed_seconds":0.0,"duration_seconds":0.0,"events_found":0,)"
            R"("source_sha256":null,"result":null,"error":null,"can_start":true,)"
            R"("evidence_scope":"native_offline_analysis"})");
  EXPECT_EQ(json::write_compact(analysis("audio_analysis_cancel")), json::write_compact(idle));

  plant_signal(kClicks, 0, 0, 8000, 16000, true);
  const std::string body = json::write_compact(json::Value::object({{"path", kClicks}}));
  pick(kClicks);
  const std::string started = text_of(analysis("audio_analyze_file", body).find("state"));
  // The job's thread may or may not have begun by the time the start is answered, so both states
  // are accepted.
  EXPECT_TRUE(started == "queued" || started == "running") << started;
  json::Value done = analysis_settled();
  EXPECT_EQ(text_of(done.find("state")), "complete") << json::write_compact(done);
  EXPECT_EQ(done.find("progress")->as_f64(), 1.0);
  ASSERT_TRUE(done.find("result")->is_object());
  EXPECT_EQ(text_of(done.find("source_sha256")), text_of(done.find("result")->find("source_sha256")));

  // The one pick above covers both starts. The second must again end as complete, but its
  // `evidence_scope` tells that the result came from the cache.
  ASSERT_TRUE(invoke("audio_analyze_file", body).ok);
  done = analysis_settled();
  EXPECT_EQ(text_of(done.find("state")), "complete");
  EXPECT_EQ(text_of(done.find("evidence_scope")), "native_offline_analysis_cache");

  const std::string ogg = "C:\\Users\\Player\\Music\\clip.ogg";
  ASSERT_TRUE(platform().files.write_whole(ogg, "OggS"));
  pick(ogg);
  // The start itself is accepted. The format is refused by the job, so the error appears in the
  // status and not in the command's answer, and the result of the previous analysis must be gone.
  ASSERT_TRUE(invoke("audio_analyze_file", json::write_compact(json::Value::object({{"path", ogg}}))).ok);
  done = analysis_settled();
  EXPECT_EQ(text_of(done.find("state")), "failed");
  EXPECT_TRUE(done.find("result")->is_null()) << "a start clears the previous result";
  EXPECT_EQ(text_of(done.find("error")), "unsupported_format: 首阶段只分析 WAV / FLAC / MP3");
}

TEST_F(OfflineCommandTest, ARunningAnalysisRefusesASecondStartStopsOnCancelAndAnAbnormalEndIsNeverComplete) {
  plant_analysis([this]() -> std::expected<audio::AnalysisResult, std::string> {
    while (!release_->load()) platform().clock.sleep_for(std::chrono::milliseconds(10));
    return std::unexpected(std::string("cancelled: 离线分析已取消"));
  });
  pick("C:\\x.wav");
  // Nothing was planted at this path, so the answer shows that the running job is checked before
  // the file is opened. In the same way the preview below is refused for the job although its id
  // is malformed.
  EXPECT_EQ(invoke("audio_analyze_file", R"({"path":"C:\\x.wav"})").json, "已有离线分析任务正在进行");
  EXPECT_EQ(invoke("audio_assisted_preview", preview_body("abc", true)).json, "候选分析尚未结束");
  // The body does not watch the flag the cancel raises, so the job stays in \"stopping\" until
  // `release_` is set. That gives the test time to see that no new start is offered while the old
  // thread is alive.
  const json::Value stopping = analysis("audio_analysis_cancel");
  EXPECT_EQ(text_of(stopping.find("state")), "stopping");
  EXPECT_FALSE(stopping.find("can_start")->as_bool().value_or(true));
  ASSERT_TRUE(analysis_flag() && analysis_flag()->load());
  release_->store(true);
  const json::Value failed = analysis_settled();
  EXPECT_EQ(text_of(failed.find("state")), "failed");
  EXPECT_EQ(text_of(failed.find("error")), "cancelled: 离线分析已取消");

  // The exception has to be caught on the job's thread, or it would end the whole process. The
  // page sees a fixed text that does not carry the exception's own message.
  plant_analysis([]() -> std::expected<audio::AnalysisResult, std::string> { throw std::runtime_error("boom"); });
  const json::Value abnormal = analysis_settled();
  EXPECT_EQ(text_of(abnormal.find("state")), "failed");
  EXPECT_EQ(text_of(abnormal.find("error")), "离线分析线程异常退出；不会标记为成功");
}

TEST_F(OfflineCommandTest, AnAnalysisIsRefusedWhileTheGateIsHeldOrTheModuleExits) {
  pick("C:\\x.wav");
  {
    // The command runs on this thread: another one holds the gate.
    std::promise<void> held, done;
    // `held` tells the test that the gate is taken, and `done` tells the thread to let it go.
    // Without the first, the command could get to the gate before the holder does.
    std::thread holder([&] {
      auto gate = state_->offline_gate.hold();
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(invoke("audio_analyze_file", R"({"path":"C:\\x.wav"})").json, kOfflineGateBusy);
    // Has to come before the join: the holder waits for this promise, so joining first would never
    // return.
    done.set_value();
    holder.join();
  }
  state_->exiting.store(true);
  EXPECT_EQ(invoke("audio_analyze_file", R"({"path":"C:\\x.wav"})").json, kAudioModuleExiting);
  state_->exiting.store(false);
}

TEST_F(OfflineCommandTest, AssistedPreviewMeasuresTheSegmentAndRefusesInItsOrder) {
  plant_signal(kTone, 1000, 0.5, 48'000, 48'000);
  const std::string id = text_of(imported(kTone).find("id"));
  ASSERT_FALSE(id.empty());

  EXPECT_EQ(invoke("audio_assisted_preview", preview_body(id, false)).json,
            "当前只支持脚步参考测量，不提供旧版频段试听渲染");
  EXPECT_TRUE(invoke("audio_assisted_preview", preview_body("abc", true)).json.starts_with("录音 UUID 无效："));
  EXPECT_EQ(invoke("audio_assisted_preview", preview_body(id, true, false)).json, "请选择脚步参考片段");

  const json::Value levels = value_of(invoke("audio_assisted_preview", preview_body(id, true)));
  std::vector<std::string> keys;
  for (const auto& member : *levels.as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "frames", "levels_dbfs", "source_sha256"}));
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2 = 0.354, which is -9.03 dBFS. The 1,000 Hz tone
  // is looked for in the band at index 3.
  EXPECT_NEAR(levels.find("levels_dbfs")->at(3)->as_f64().value_or(0), -9.03, 0.5);
  // The segment from 0.1 to 0.6 s is half a second, which is 24,000 frames at 48,000 per second.
  EXPECT_EQ(number_of(levels.find("frames")), 24'000u);

  plant_separation();
  // This is the request that was refused above for `measure` being false. With a separation
  // running, the very same text gets the answer about the job.
  EXPECT_EQ(invoke("audio_assisted_preview", preview_body(id, false)).json, "离线研究任务尚未结束")
      << "the busy checks come before the measure check";
  release_->store(true);
}

TEST_F(OfflineCommandTest, AssistedRenderIsGrantedAndAMismatchedReferenceLeavesNoFile) {
  plant_signal(kTone, 1000, 0.5, 48'000, 24'000);
  const std::string id = text_of(imported(kTone).find("id"));
  std::string upper = id;
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values. The
  // render accepts the id in capitals but must answer it in the form the library uses.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const json::Value rendered = value_of(invoke("audio_assisted_render", render_body(upper)));
  const std::string path = text_of(rendered.find("path"));
  EXPECT_EQ(text_of(rendered.find("entry_id")), id);
  EXPECT_EQ(text_of(rendered.find("mode")), "realtime_reference_dsp");
  EXPECT_EQ(text_of(rendered.find("evidence_scope")), "native_derived_preview_same_dsp_as_live_route");
  EXPECT_TRUE(core_->asset_scope().allows(path));
  EXPECT_TRUE(platform().files.read_file(path));

  const std::string folder = path.substr(0, path.rfind('\\'));
  const auto count = [&] { return platform().directories.list(folder).value_or(std::vector<platform::DirectoryEntry>{}).size(); };
  // Counted after the successful render, so that file is part of the number. The refused render
  // may write into the folder while it works, but the count has to be the same once it has
  // answered.
  const std::size_t before = count();
  EXPECT_EQ(invoke("audio_assisted_render", render_body(id, std::string(64, 'a'))).json,
            "来源文件已改变，请刷新录音库后重新生成试听");
  EXPECT_EQ(count(), before) << "the refused preview is deleted";
}

TEST_F(OfflineCommandTest, ANewerAssistedRequestSupersedesTheOneWaitingAndExitEndsAWaitingOne) {
  plant_signal(kTone, 1000, 0.5, 48'000, 48'000);
  const std::string id = text_of(imported(kTone).find("id"));
  std::shared_ptr<testing::RecordingReply> first, second;
  {
    // Another offline job holds the gate while both requests come in.
    auto gate = state_->offline_gate.hold();
    // Sent without waiting, because the request cannot go on until this thread gives up the gate;
    // waiting for its answer here would get nowhere.
    first = send("audio_assisted_render", render_body(id));
    ASSERT_TRUE(await_assisted_waiting());
    second = send("audio_assisted_preview", preview_body(id, true));
    // Read while the gate is still held, so the first request can only have been ended by the
    // arrival of the second and not by getting its turn.
    EXPECT_EQ(text_answer(first), "调整后试听请求已被更新的请求取消") << "it stops waiting at once";
  }
  // The gate was released at the end of the block, so the request that replaced the other one can
  // now run and measure.
  EXPECT_TRUE(value_of(answer_of(second)).find("levels_dbfs"));
  EXPECT_FALSE(assisted_waiting()) << "the slot is empty once the newest answered";

  std::shared_ptr<testing::RecordingReply> waiting;
  {
    auto gate = state_->offline_gate.hold();
    waiting = send("audio_assisted_preview", preview_body(id, true));
    ASSERT_TRUE(await_assisted_waiting());
    // Does by hand what ends a waiting request on exit: the mark is raised, then the flag is taken
    // out of the slot and set. The exchange leaves the slot empty under the same lock, so nobody
    // else finds a flag that has already been used.
    state_->exiting.store(true);
    if (CancelFlag flag = std::exchange(**state_->assisted.lock(), nullptr)) flag->store(true);
  }
  EXPECT_EQ(text_answer(waiting), "辅助调音请求已被更新的请求取消");
  state_->exiting.store(false);
}

TEST_F(OfflineCommandTest, SeparationCommandsGuardTheirInputsAndTheComponentChoice) {
  const json::Value idle = value_of(invoke("audio_semantic_status"));
  EXPECT_EQ(text_of(idle.find("state")), "idle");
  // Idle is not the same as ready: no component has been chosen yet, so `can_start` is false and
  // the reason is given in its own field.
  EXPECT_FALSE(idle.find("can_start")->as_bool().value_or(true));
  EXPECT_TRUE(text_of(idle.find("unavailable_reason")).starts_with("离线语义模型不可用："))
      << json::write_compact(idle);
  EXPECT_EQ(text_of(idle.find("evidence_scope")), kSeparationEvidenceScope);

  // Two spellings of a network share, a device-prefixed path and a relative one. They are refused
  // for their form even though the request carries the consent.
  for (const char* share : {"\\\\server\\x", "//server/x", "\\\\?\\C:\\x", "relative\\x"})
    EXPECT_EQ(configure(share, true), "请选择可信的本地绝对目录") << share;
  // Nothing was installed in this folder, yet the answer is about the missing consent, so that is
  // asked for before the component is looked at.
  EXPECT_EQ(configure("C:\\Users\\Player\\Components\\none", false), "model_consent: 需要明确确认信任本地研究组件");

  const auto separate = [&](const std::string& request) {
    return invoke("audio_semantic_separate", R"({"request":)" + request + "}").json;
  };
  {
    auto gate = state_->offline_gate.hold();
    EXPECT_TRUE(separate(R"({"entry_id":"abc"})").starts_with("录音 UUID 无效：")) << "checked before the gate";
  }
  const std::string id = "00000000-0000-4000-8000-000000000001";
  // One digit too few, one too many, and the right length with a letter that is not hexadecimal.
  // Capitals are accepted, as the 64 characters of the check below show.
  for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
    EXPECT_EQ(separate(R"({"entry_id":")" + id + R"(","source_sha256":")" + digest + "\"}"), "来源 SHA-256 格式无效");
  EXPECT_TRUE(check_source_sha256(std::string(32, 'A') + std::string(32, '0')));

  plant_separation();
  EXPECT_EQ(configure("C:\\Users\\Player\\Components\\none", true), "请先停止分离任务再更改模型组件");
  EXPECT_EQ(text_of(value_of(invoke("audio_semantic_cancel")).find("state")), "stopping");
  release_->store(true);
  json::Value failed;
  // At most 200 polls of 20 ms. The error is the text the job itself returned, so a cancel that
  // was asked for does not replace what the job ended with.
  for (int i = 0; i < 200; ++i) {
    failed = value_of(invoke("audio_semantic_status"));
    if (text_of(failed.find("state")) != "stopping") break;
    after_ms(20);
  }
  EXPECT_EQ(text_of(failed.find("state")), "failed");
  EXPECT_EQ(text_of(failed.find("error")), "stopped");

  // The id and the digest are both well formed, so the refusal has to come from the library, where
  // no such recording exists.
  const std::string render = R"({"request":{"entry_id":")" + id + R"(","source_sha256":")" + std::string(64, 'a') +
                             R"(","footsteps_db":3,"gunfire_db":0,"ambient_db":0}})";
  const auto remix = invoke("audio_semantic_render", render);
  EXPECT_FALSE(remix.ok) << "no such recording in the library";
}


// The scripted worker publishes its stage and waits for the test's word in its
// source's folder before it writes the stems.
constexpr const char* kReleasedWorker = R"(publish("separating", 0, 1)
wait_for(os.path.join("..", "release"))
stems()
publish("complete", 1, 1)
)";
// One that runs until it is stopped; after 30 s it gives up on its own and says so
// beside its job folder, so a stop that never comes fails the test instead of holding it.
constexpr const char* kStoppableWorker = R"(publish("separating")
for _ in range(600):
    time.sleep(0.05)
open(os.path.join(job, "..", "gave-up"), "w").close()
sys.exit(1)
)";

TEST_F(OfflineCommandTest, ASeparationRunsToFiveGrantedFilesAndItsStemsAreRemixed) {
  choose_scripted_component(kReleasedWorker);
  constexpr std::uint64_t kFrames = 8000;
  plant_signal(kTone, 440, 0.5, 8000, kFrames);
  const std::string id = text_of(imported(kTone).find("id"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(value_of(invoke("audio_semantic_status")).find("can_start")->as_bool().value_or(false));

  const json::Value started = value_of(invoke("audio_semantic_separate", separate_body(id)));
  EXPECT_EQ(text_of(started.find("state")), "running") << json::write_compact(started);
  const std::string sha = text_of(started.find("source_sha256"));
  ASSERT_EQ(sha.size(), 64u);
  EXPECT_EQ(invoke("audio_semantic_separate", separate_body(id)).json, "已有离线分轨任务正在进行");
  EXPECT_EQ(invoke("audio_semantic_render", remix_body(id, sha, 3)).json, "离线分轨尚未完成，不能重混");
  // The worker publishes this stage and then waits for the release file, so the checks that follow
  // look at a job that cannot finish under them.
  ASSERT_TRUE(await_separation_stage("separating"));
  const json::Value following = value_of(invoke("audio_semantic_status"));
  EXPECT_EQ(text_of(following.find("state")), "running");
  EXPECT_EQ(text_of(following.find("progress")->find("stage")), "separating");
  EXPECT_TRUE(following.find("result")->is_null());
  // The worker looks for the file one level above its own job folder, which is the digest folder.
  // The file's presence is the signal; it has no content.
  ASSERT_TRUE(platform().files.write_whole(digest_folder(sha) + "\\release", ""));

  const json::Value done = separation_settled();
  ASSERT_EQ(text_of(done.find("state")), "complete") << json::write_compact(done);
  EXPECT_EQ(text_of(done.find("entry_id")), id);
  EXPECT_EQ(text_of(done.find("source_sha256")), sha);
  EXPECT_TRUE(done.find("error")->is_null());
  EXPECT_TRUE(done.find("category_controls_available")->as_bool().value_or(false));
  EXPECT_EQ(text_of(done.find("progress")->find("stage")), "complete");
  const json::Value* result = done.find("result");
  ASSERT_TRUE(result && result->is_object());
  // The page plays these files through the asset route, so each must be granted as well as exist.
  for (const char* field : {"footsteps_path", "gunfire_path", "ambient_path", "residual_path", "render_path"}) {
    const std::string path = text_of(result->find(field));
    EXPECT_TRUE(core_->asset_scope().allows(path)) << field << " " << path;
    EXPECT_TRUE(platform().files.read_file(path)) << field << " " << path;
  }

  // Remixes of that run's stems: footsteps half the source, gunfire a quarter, the
  // rest in the residual.
  const std::vector<float> source = tail_samples(kTone, kFrames * 2);
  const auto remixed = [&](double footsteps_db, std::optional<std::string> solo) {
    const json::Value answer = value_of(invoke("audio_semantic_render", remix_body(id, sha, footsteps_db, solo)));
    const std::string path = text_of(answer.find("path"));
    EXPECT_TRUE(core_->asset_scope().allows(path)) << path;
    EXPECT_EQ(text_of(answer.find("entry_id")), id);
    return std::pair{path, tail_samples(path, kFrames * 2)};
  };
  const auto [louder_path, louder] = remixed(3, std::nullopt);
  EXPECT_NE(louder_path, text_of(result->find("render_path"))) << "a remix is a new file";
  const auto [solo_path, solo] = remixed(0, "footsteps");
  EXPECT_NE(solo_path, louder_path);
  // +3 dB is a factor of about 1.413. The footsteps are half the source, so the remix should be
  // 0.5 × 1.413 + 0.5, about 1.206 times the source; the solo of the footsteps at 0 dB is exactly
  // half of it.
  const float boost = std::pow(10.0f, 3.0f / 20.0f);
  // The step of 97 is odd, so in the interleaved samples the comparison alternates between the
  // left and the right channel.
  for (std::size_t i = 0; i < source.size(); i += 97) {
    EXPECT_NEAR(louder[i], source[i] * (0.5f * boost + 0.5f), 1e-5) << i;
    EXPECT_NEAR(solo[i], source[i] * 0.5f, 1e-6) << i;
  }
  // A remix replaces `render_path` in the finished job's result, so the page finds the newest one
  // by asking for the status.
  EXPECT_EQ(text_of(value_of(invoke("audio_semantic_status")).find("result")->find("render_path")), solo_path)
      << "the status shows the newest remix";

  // Three refusals with different causes: a gain out of range, a digest that is not that of the
  // separated source, and another recording, named with its own correct digest, that was never
  // separated.
  EXPECT_TRUE(invoke("audio_semantic_render", remix_body(id, sha, -7)).json.starts_with("invalid_gain: "));
  EXPECT_EQ(invoke("audio_semantic_render", remix_body(id, std::string(64, 'a'), 3)).json,
            "来源文件已改变，拒绝重混旧分轨");
  const std::string other = "C:\\Users\\Player\\Music\\other.wav";
  plant_signal(other, 880, 0.5, 8000, kFrames);
  const json::Value other_entry = imported(other);
  EXPECT_EQ(invoke("audio_semantic_render",
                   remix_body(text_of(other_entry.find("id")), text_of(other_entry.find("source_sha256")), 3))
                .json,
            "当前录音没有匹配的离线分轨结果，请重新执行分轨")
      << json::write_compact(other_entry);
}

// A program of the user swaps the folder of an imported recording with a link to the
// system folder, where a file of the same name is another take, for the moment of one
// open of a file by name during a separation or an assisted measure or render (a rename
// exchange made outside the machine's own calls), whichever open that is. The source is
// hashed, decoded and hashed again through the handle held since the command's start:
// each work answers what the recording itself gives, or is refused.
TEST_F(OfflineCommandTest, ALibrarySourceSwappedForALinkDuringAnOfflineWorkIsReadAsItselfOrNotAtAll) {
  namespace fs = std::filesystem;
  const std::string sub = "C:\\Users\\Player\\Music\\Sub";
  const std::string picked = sub + "\\take.wav";
  const std::string system = "C:\\Windows\\System32";
  // The two takes differ in length as well as in sound, 8,000 frames of a sine against 12,000 of
  // clicks, so a work that read the wrong one could not give the same answer.
  plant_signal(picked, 440, 0.5, 8000, 8000);
  plant_signal(system + "\\take.wav", 0, 0, 8000, 12'000, true);
  const std::string id = text_of(imported(picked).find("id"));
  ASSERT_FALSE(id.empty());
  // The worker keeps the decoded source it was handed and ends: what the job decoded.
  choose_scripted_component("");
  // The script appends \".seen\" to its own path, which gives exactly this name. It exits with 3,
  // so these separations never complete; what counts is the decoded input it copied before it
  // ended.
  const std::string seen = root_ + "/keep-input.py.seen";
  testing::write_host_file(root_ + "/keep-input.py",
                           "import os, shutil, sys\n"
                           "job = sys.argv[sys.argv.index('--job') + 1]\n"
                           "shutil.copyfile(os.path.join(job, 'input.wav'), sys.argv[0] + '.seen')\n"
                           "sys.exit(3)\n");
  drive_control(json::Value::object(
      {{"op", "python_interpreter"}, {"path", testing::kComponentInterpreter}, {"run_instead", root_ + "/keep-input.py"}}));
  const std::string sub_host = host_->host_file(sub);
  const std::string swap_host = host_->host_file("C:\\Users\\Player\\Music\\Swap");
  fs::create_symlink(host_->host_file(system), swap_host);
  const auto exchange = [&] {
    // The exchange swaps the two names in one step, so there is no moment at which either is
    // missing, and calling it a second time undoes it. A failed assertion returns from the lambda
    // alone.
    ASSERT_EQ(::renameat2(AT_FDCWD, sub_host.c_str(), AT_FDCWD, swap_host.c_str(), RENAME_EXCHANGE), 0);
  };
  // What each work read, as it answers it: none when it was refused.
  const auto file_text = [&](const json::Value& answer) -> std::optional<std::string> {
    auto bytes = platform().files.read_file(text_of(answer.find("path")));
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
  };
  struct Work {
    const char* what;
    std::function<std::optional<std::string>()> run;
  };
  const Work works[] = {
      {"the assisted measure",
       [&]() -> std::optional<std::string> {
         const auto answer = invoke("audio_assisted_preview", preview_body(id, true));
         if (!answer.ok) return std::nullopt;
         return answer.json;
       }},
      {"the assisted render",
       [&]() -> std::optional<std::string> {
         const auto answer = invoke("audio_assisted_render", render_body(id));
         if (!answer.ok) return std::nullopt;
         return file_text(value_of(answer));
       }},
      {"the separation",
       [&]() -> std::optional<std::string> {
         // Removes the copy left by the previous run. Otherwise a separation that was refused, or
         // ended before its worker started, would seem to have read what an earlier one did.
         fs::remove(seen);
         if (!invoke("audio_semantic_separate", separate_body(id)).ok) return std::nullopt;
         separation_settled();
         if (!fs::exists(seen)) return std::nullopt;
         return testing::read_host_file(seen);
       }},
  };
  for (const Work& w : works) {
    // A run without a swap gives the answer the later ones are measured against. It must succeed,
    // or the comparisons below would have nothing to hold on to.
    const std::optional<std::string> own = w.run();
    ASSERT_TRUE(own) << w.what;
    // The swap before the n-th open by name, back as soon as the file opened is looked at.
    for (int n = 0;; ++n) {
      // The loop ends by itself once n is past the last open the work makes. The limit is there
      // for a work whose opens never run out.
      ASSERT_LT(n, 400) << w.what << ": more opens than any of these works makes";
      bool swapped = false;
      host_->faults().act_before(
          "CreateFileW",
          [&] {
            swapped = true;
            exchange();
            // The way back is armed only once the swap has happened, so it answers to the first
            // look at a handle after it and not to an earlier one.
            host_->faults().act_before("GetFileInformationByHandle", exchange);
          },
          n);
      const std::optional<std::string> read = w.run();
      // Clears what did not fire, so that neither the next round nor the repair below sets off an
      // old act. If the folder is still the link, because the look that swaps it back never came,
      // it is exchanged here, before the loop may end.
      host_->faults().clear();
      if (fs::is_symlink(sub_host)) exchange();
      if (!swapped) break;
      // A refusal is accepted at any open. An answer is accepted only if it is identical to the
      // one given without a swap.
      if (read) {
        EXPECT_TRUE(*read == *own) << w.what << ", swapped at open " << n;
      }
    }
  }
}

TEST_F(OfflineCommandTest, ACancelledSeparationStopsItsWorkerAndLeavesNoTemporaries) {
  choose_scripted_component(kStoppableWorker);
  plant_signal(kTone, 440, 0.5, 8000, 8000);
  const std::string id = text_of(imported(kTone).find("id"));
  const json::Value started = value_of(invoke("audio_semantic_separate", separate_body(id)));
  const std::string sha = text_of(started.find("source_sha256"));
  ASSERT_TRUE(await_separation_stage("separating"));
  ASSERT_TRUE(interpreter_running());
  // Looked up while the worker runs, when its job folder and the decoded input in it must exist.
  // This makes the later check that the input is gone mean something.
  const auto jobs = job_folders(sha);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(exists(jobs[0] + "\\input.wav"));
  EXPECT_EQ(configure(testing::kClapSepComponent, true), "请先停止分离任务再更改模型组件");

  EXPECT_EQ(text_of(value_of(invoke("audio_semantic_cancel")).find("state")), "stopping");
  // The next start collects the ended job itself and starts afresh.
  ASSERT_TRUE(await_separation_end());
  // No status was asked for since the cancel, so the ended job is still in its slot. The start has
  // to collect it, and must not carry its error over into the new job.
  const json::Value restarted = value_of(invoke("audio_semantic_separate", separate_body(id)));
  EXPECT_EQ(text_of(restarted.find("state")), "running") << json::write_compact(restarted);
  EXPECT_TRUE(restarted.find("error")->is_null());
  ASSERT_TRUE(await_separation_stage("separating"));

  EXPECT_EQ(text_of(value_of(invoke("audio_semantic_cancel")).find("state")), "stopping");
  const json::Value failed = separation_settled();
  EXPECT_EQ(text_of(failed.find("state")), "failed") << json::write_compact(failed);
  EXPECT_EQ(text_of(failed.find("error")), "cancelled: 离线语义分离已取消");
  EXPECT_TRUE(failed.find("result")->is_null());
  EXPECT_FALSE(interpreter_running());
  EXPECT_FALSE(exists(digest_folder(sha) + "\\gave-up")) << "the worker was stopped";
  const auto both = job_folders(sha);
  // Both job folders stay; it is the three working files inside them that must be gone, for the
  // run collected by the restart as well as for the one collected by the status.
  EXPECT_EQ(both.size(), 2u);
  for (const std::string& job : both)
    for (const char* gone : {"input.wav", "worker.py", "request.json"}) EXPECT_FALSE(exists(job + "\\" + gone)) << gone;
  EXPECT_EQ(json::write_compact(value_of(invoke("audio_semantic_cancel"))), json::write_compact(failed))
      << "a cancel after the end changes nothing";

  ASSERT_TRUE(json::parse(configure(testing::kClapSepComponent, true)));
  // Configuring the component again, which was refused while the job ran, is accepted now and
  // clears the failed result: the status goes from failed back to idle.
  EXPECT_EQ(text_of(value_of(invoke("audio_semantic_status")).find("state")), "idle");
}

TEST_F(OfflineCommandTest, TheSafeExitStopsARunningSeparationAndCollectsItsThread) {
  choose_scripted_component(kStoppableWorker);
  plant_signal(kTone, 440, 0.5, 8000, 8000);
  const std::string id = text_of(imported(kTone).find("id"));
  const std::string sha = text_of(value_of(invoke("audio_semantic_separate", separate_body(id))).find("source_sha256"));
  ASSERT_TRUE(await_separation_stage("separating"));
  // The folder is noted before the exit, so that its temporaries can be checked by path
  // afterwards.
  const auto jobs = job_folders(sha);
  ASSERT_EQ(jobs.size(), 1u);

  ASSERT_TRUE(stop_audio_on_exit(*state_));
  {
    // The lock is kept to this block, because the commands and helpers that follow may need the
    // slot themselves.
    auto job = state_->separation.lock();
    EXPECT_FALSE((*job)->thread) << "the thread was joined and taken out";
    EXPECT_FALSE((*job)->cancel);
  }
  EXPECT_FALSE(interpreter_running());
  EXPECT_FALSE(exists(digest_folder(sha) + "\\gave-up")) << "the worker was stopped";
  for (const char* gone : {"input.wav", "worker.py", "request.json"}) EXPECT_FALSE(exists(jobs[0] + "\\" + gone)) << gone;
  // The exit leaves its mark set, so a start after it is refused even though the slot is empty and
  // the component is still configured.
  EXPECT_EQ(invoke("audio_semantic_separate", separate_body(id)).json, kAudioModuleExiting);
}

}  // namespace
}  // namespace kova::ipc

// The semantic separation job on the simulated machine with scripted workers: the
// component's interpreter runs a test script in place of the written worker program,
// so each case states only what its worker does. The real CLAPSep worker runs once
// end to end on the project's small component.
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "json/json.h"
#include "offline/semantic_job.h"
#include "offline/separation_result_json.h"
#include "unit/audio/offline/offline_sim_test.h"
#include "unit/audio/offline/scripted_semantic_worker.h"

namespace kova::audio {
namespace {

using testing::kEngineDataFolder;
using testing::shown;

constexpr const char* kClapSep = testing::kClapSepComponent;
constexpr const char* kAudioSep = testing::kAudioSepComponent;
constexpr const char* kInterpreter = testing::kComponentInterpreter;

// Cases share one source name, take.wav, one cancel flag and one progress record. A test writes
// the source with take() and picks the worker's script with worker() before it calls run(). The
// folder helpers find the job by hashing the source again, so they follow whatever take.wav holds
// at that moment.
class SemanticJobTest : public testing::OfflineSimTest {
 protected:
  void SetUp() override {
    // The base class comes first because the components and the data folder are put into the
    // machine it sets up.
    OfflineSimTest::SetUp();
    testing::install_semantic_components(root_);
    make_folders(kEngineDataFolder);
  }

  // The component's interpreter runs `body` (after the common head) in place of the
  // worker program; without a body it runs the written program itself.
  void worker(const std::optional<std::string>& body) { control(testing::scripted_worker_request(root_, body)); }

  std::string take(double seconds = 1.0, int rate = 8000, int channels = 2) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * channels);
    // The first sample is silence, so a residual's offset there is all its error.
    for (std::size_t i = channels; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
    return sound("take.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, samples);
  }

  EngineResult<SeparationResult> run(const std::string& component = kClapSep,
                                     std::vector<Reference> references = {}, SemanticJobLimits limits = {}) {
    // The data folder has to exist for this check, which is why SetUp makes it.
    auto data = check_safe_path(platform().files, kEngineDataFolder);
    EXPECT_TRUE(data);
    return run_semantic_separation(platform(), source("take.wav"), *data, component, references, cancel_, progress_,
                                   limits);
  }
  // The job on its own thread, for a test that acts while the worker runs.
  std::thread run_aside(EngineResult<SeparationResult>& out, SemanticJobLimits limits = {}) {
    // The thread writes into the caller's result and uses the fixture, so the caller must join
    // before it reads the result or leaves the scope. The limits are copied, as the parameter is
    // gone by the time the thread uses them.
    return std::thread([this, &out, limits] { out = run(kClapSep, {}, limits); });
  }
  // Waits (bounded) until the shared progress shows `stage`.
  bool await_stage(const std::string& stage) {
    // The lock is released before each sleep; holding it would keep the job from publishing the
    // stage being waited for. 60,000 rounds of at least 1 ms bound the wait to about a minute or
    // more.
    for (int i = 0; i < 60000; ++i) {
      {
        auto guard = progress_.mutex.lock();
        if (progress_.value.stage == stage) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string digest_folder() {
    // The folder is named by the hash of the source as it is now. After a rewrite this points
    // elsewhere, so a test that changes take.wav must fetch its job folder beforehand.
    const auto sha = hash_source_file(platform().files, source("take.wav"), never_);
    return std::string(kEngineDataFolder) + "\\derived\\" + sha.value_or("");
  }
  std::vector<std::string> job_folders() {
    std::vector<std::string> out;
    // A digest folder that does not exist yet fails to list and counts as no jobs, which is what
    // the refusal tests rely on.
    auto listed = platform().directories.list(digest_folder());
    if (listed)
      for (const auto& e : *listed)
        if (e.is_directory && e.name.starts_with("semantic-")) out.push_back(digest_folder() + "\\" + e.name);
    return out;
  }
  std::string only_job() {
    const auto jobs = job_folders();
    EXPECT_EQ(jobs.size(), 1u);
    // A wrong count is recorded as a failure, and an empty string comes back when there is no job,
    // so the caller goes on without indexing an empty list.
    return jobs.empty() ? std::string() : jobs[0];
  }
  bool exists(const std::string& path) { return platform().files.link_metadata(path).has_value(); }

  // The job reads and writes these two while the test looks on, and nothing resets them between
  // runs of one test. A test that runs again after a cancel must clear them itself.
  std::atomic<bool> cancel_{false};
  SemanticProgress progress_;
};

// The two prints let a test see that both output streams end up in worker.log.
constexpr const char* kGoodWorker = R"(publish("separating", 0, 1)
print("to stdout")
print("to stderr", file=sys.stderr)
stems()
publish("complete", 1, 1)
)";

TEST_F(SemanticJobTest, AGoodRunGivesTheResultAndKeepsOnlyWhatOutlivesTheJob) {
  worker(kGoodWorker);
  take();
  auto result = run();
  ASSERT_TRUE(result) << shown(result.error());
  const std::string job = only_job();
  EXPECT_EQ(result->algorithm_version, "clapsep-sharedmask-v1");
  EXPECT_EQ(result->evidence_scope, "local_pretrained_semantic_sharedmask_offline_unverified");
  EXPECT_EQ((std::tuple{result->sample_rate, result->channels, result->frames}), (std::tuple{8000u, 2ull, 8000ull}));
  EXPECT_DOUBLE_EQ(result->duration_seconds, 1.0);
  EXPECT_EQ(result->footsteps_path, job + "\\footsteps.wav");
  EXPECT_EQ(result->residual_path, job + "\\residual.wav");
  // The B preview lives in the digest folder, not in the job folder.
  EXPECT_TRUE(result->render_path.starts_with(digest_folder() + "\\")) << result->render_path;
  EXPECT_EQ(result->render_path.find("semantic-"), std::string::npos);
  EXPECT_TRUE(exists(result->render_path));
  // The copied input, the worker program and the request serve the run alone and must not pile up.
  // The log, the progress document and the stems stay, since the result names stem paths inside
  // this folder.
  for (const char* gone : {"input.wav", "worker.py", "request.json", "mix.wav", "original-pcm.wav"})
    EXPECT_FALSE(exists(job + "\\" + gone)) << gone;
  for (const char* kept : {"worker.log", "progress.json", "footsteps.wav", "residual.wav"})
    EXPECT_TRUE(exists(job + "\\" + kept)) << kept;
  const std::string log = testing::read_host_file(host_of(job + "\\worker.log"));
  EXPECT_NE(log.find("to stdout\n"), std::string::npos) << log;
  EXPECT_NE(log.find("to stderr\n"), std::string::npos) << log;
  EXPECT_EQ(progress_.value.stage, "complete");
  EXPECT_EQ(progress_.value.total_chunks, 1u);
  auto value = separation_result_value(*result);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_object()->size(), 14u);
}

TEST_F(SemanticJobTest, AModuleThePinsDoNotNameWhereTheWorkerImportsFromRefusesTheStart) {
  const std::string clapsep = kClapSep, author = std::string(kAudioSep) + "\\author";
  const std::string clapsep_refusal = "model_manifest: 模型组件版本不匹配，请准备固定版本组件";
  const std::string audiosep_refusal = "model_manifest: AudioSep 组件版本不匹配";
  struct Case {
    const char* what;
    std::string component;
    std::function<void()> plant;
    std::string refusal;  // empty: the run goes ahead
  };
  const auto file = [this](const std::string& path, const std::string& content = "import os\n") {
    // The path and content are captured by value because the plant runs later, from the loop, when
    // the arguments are gone.
    return [this, path, content] { testing::write_host_file(host_of(path), content); };
  };
  // The refused cases must stand before the accepted ones. An accepted run leaves a job folder
  // under the same digest, and a refusal after it would then fail the check that no job folder
  // exists.
  const std::vector<Case> cases{
      {"a library shadowed beside the CLAPSep author code", kClapSep, file(clapsep + "\\transformers.py"),
       clapsep_refusal},
      {"a pinned CLAPSep module rewritten", kClapSep, file(clapsep + "\\torchlibrosa\\stft.py"), clapsep_refusal},
      {"compiled code beside a pinned module", kClapSep,
       file(clapsep + "\\model\\__pycache__\\CLAPSep.cpython-311.pyc", "\x0d\x0d"), clapsep_refusal},
      {"a path configuration file", kClapSep, file(clapsep + "\\evil.pth"), clapsep_refusal},
      {"an extension module in any letter case", kClapSep, file(clapsep + "\\model\\Fast.PYD"), clapsep_refusal},
      {"a linked folder on the way", kClapSep,
       [&] { junction(clapsep + "\\linked", std::string(testing::kMusicFolder)); }, clapsep_refusal},
      {"a library shadowed in the AudioSep author folder", kAudioSep, file(author + "\\transformers.py"),
       audiosep_refusal},
      {"a module added to the author package", kAudioSep, file(author + "\\models\\extra.py"), audiosep_refusal},
      {"code where no import reaches", kClapSep, file(clapsep + "\\text-model\\extra.py"), ""},
      {"a file that is not code", kClapSep, file(clapsep + "\\model\\notes.txt"), ""},
      {"code beside the AudioSep author folder", kAudioSep, file(std::string(kAudioSep) + "\\extra.py"), ""},
  };
  take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installing overwrites the component's files but does not remove a planted extra, so a
    // refused case also deletes both folders at its end.
    testing::install_semantic_components(root_);
    worker(kGoodWorker);
    c.plant();
    // AudioSep refuses to run without a footsteps reference. Giving it one makes sure that a
    // refusal here comes from the module check.
    const std::vector<Reference> references =
        c.component == kAudioSep ? std::vector<Reference>{{"footsteps", 0.25, 0.5}} : std::vector<Reference>{};
    auto result = run(c.component, references);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << shown(result.error());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(shown(result.error()), c.refusal);
    EXPECT_TRUE(job_folders().empty()) << "no job was prepared, no worker started";
    // The next case starts from the components as installed.
    std::filesystem::remove_all(host_of(std::string(kClapSep)));
    std::filesystem::remove_all(host_of(std::string(kAudioSep)));
  }
}

TEST_F(SemanticJobTest, TheWorkerRunsUnelevatedWithItsCommandLineAndEnvironment) {
  // The worker reports its own surroundings into the log, then waits for a file named "release".
  // That keeps it alive until the test has looked it up among the machine's processes.
  worker(R"(print("argv=" + json.dumps(sys.argv[1:], separators=(",", ":")))
print("isolated=%d unbuffered=%d" % (sys.flags.isolated, sys.stdout.write_through))
print("offline=" + os.environ["HF_HUB_OFFLINE"] + os.environ["TRANSFORMERS_OFFLINE"])
print("flags=" + os.environ["KOVA_SIM_CREATION_FLAGS"])
print("stdin=" + os.readlink("/proc/self/fd/0"))
print("request=" + open(os.path.join(job, "request.json")).read())
publish("separating")
wait_for("release")
stems()
)");
  // Two seconds, so that the gunfire reference ending at 1.5 lies inside the recording.
  take(2.0);
  // The engine itself is made elevated here; without that, an unelevated worker would prove
  // nothing.
  machine().change_self([](platform::sim::SimProcess& p) { p.elevated = true; });
  // A result needs some value before the thread fills it in; the empty failure is overwritten by
  // the run.
  EngineResult<SeparationResult> result = engine_fail("", "");
  std::thread job([&] {
    result = run(kClapSep, {{"gunfire", 1.0, 1.5}, {"footsteps", 0.25, 0.5}});
  });
  ASSERT_TRUE(await_stage("separating"));
  std::optional<platform::sim::SimProcess> entry;
  // The entry is copied out while the worker still waits, and checked after it has ended. The
  // release file comes after this lookup, or the process could be gone already.
  for (const auto& p : machine().state().processes)
    if (p.image_path == kInterpreter) entry = p;
  testing::write_host_file(host_of(only_job() + "\\release"), "");
  job.join();
  ASSERT_TRUE(result) << shown(result.error());
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->elevated);
  const std::string job_folder = only_job();
  const std::string log = testing::read_host_file(host_of(job_folder + "\\worker.log"));
  // The expected paths are host paths, because the interpreter behind the simulated one is a host
  // program and sees the translated arguments.
  const std::string argv = json::write_compact(json::Value::array(
      {"--runtime", testing::host_file_under(root_, kClapSep), "--job", testing::host_file_under(root_, job_folder)}));
  EXPECT_NE(log.find("argv=" + argv + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("isolated=1 unbuffered=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("offline=11\n"), std::string::npos) << log;
  EXPECT_NE(log.find("flags=0x08000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stdin=/dev/null\n"), std::string::npos) << log;
  // The keys within a reference are in alphabetical order, while the references keep the order
  // they were given in, gunfire first.
  EXPECT_NE(log.find(R"(request={"references":[{"category":"gunfire","end_seconds":1.5,"start_seconds":1.0},)"
                     R"({"category":"footsteps","end_seconds":0.5,"start_seconds":0.25}]})"
                     "\n"),
            std::string::npos)
      << log;
}

// One worker script and the error it must lead to.
struct FailedRun {
  const char* name;
  const char* body;
  const char* code;
  const char* message;  // empty: the exit status text with the log path
};

TEST_F(SemanticJobTest, AFailedRunNamesItsCause) {
  // An error in the progress document wins over the exit status, which speaks only when the worker
  // gave no reason, as in "plain exit 1". The last four workers exit normally, so their refusals
  // come from checking the stems. A residual off by 2e-5 is refused here, while 1e-5 passes in the
  // next test, so the tolerance lies between the two.
  const FailedRun cases[] = {
      {"progress error", R"(publish("failed", error="ValueError: Reference interval is invalid.")
sys.exit(1)
)",
       "model_inference", "ValueError: Reference interval is invalid."},
      {"plain exit 1", "sys.exit(1)\n", "model_inference", ""},
      {"residual off by 2e-5", "stems(offset=2e-5)\n", "model_output", "模型声轨加残余不能重建原混音"},
      {"16-bit stems", "stems(subtype=\"PCM_16\")\n", "model_output", "模型声轨格式或长度不匹配"},
      {"a frame short", "stems(short=True)\n", "model_output", "模型声轨格式或长度不匹配"},
      {"no stems", "pass\n", "model_output", ""},
  };
  take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker(std::string(c.body));
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    const auto jobs = job_folders();
    std::string log;
    for (const auto& j : jobs)
      if (exists(j + "\\worker.log") && !exists(j + "\\input.wav")) log = j + "\\worker.log";
    if (*c.message) {
      EXPECT_EQ(result.error().message, c.message);
    } else if (std::string(c.code) == "model_inference") {
      // Only the start is compared, because the log path goes on with a job folder name that
      // differs from run to run.
      EXPECT_TRUE(result.error().message.starts_with("模型工作进程退出 exit code: 1，诊断见 " + digest_folder()))
          << result.error().message;
    }
    // Folders of the earlier cases are checked as well: a failure must clean up the program and
    // the request just as a success does.
    for (const auto& j : jobs) EXPECT_FALSE(exists(j + "\\worker.py") || exists(j + "\\request.json"));
  }
}

TEST_F(SemanticJobTest, AResidualWithinTheToleranceIsAccepted) {
  worker("stems(offset=1e-5)\n");
  take();
  auto result = run();
  EXPECT_TRUE(result) << shown(result.error());
}

TEST_F(SemanticJobTest, ACancelStopsTheRunningWorkerOrOverridesItsSuccess) {
  take();
  // The script never ends by itself, so the join below returns only if the cancel really stops the
  // worker.
  worker("publish(\"separating\")\nwhile True:\n    time.sleep(0.05)\n");
  EngineResult<SeparationResult> result = engine_fail("", "");
  std::thread job = run_aside(result);
  ASSERT_TRUE(await_stage("separating"));
  cancel_ = true;
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(shown(result.error()), "cancelled: 离线语义分离已取消");
  for (const auto& p : machine().state().processes) EXPECT_NE(p.image_path, kInterpreter) << "the worker was stopped";

  // A source long enough that its checks outlast the test's look at the stage.
  cancel_ = false;
  progress_.value = {};
  take(30.0);
  // This worker finishes and reports success. The cancel arrives while the engine checks the
  // stems, and must still turn the run into a cancelled one.
  worker("stems()\npublish(\"complete\", 1, 1)\n");
  std::thread after = run_aside(result);
  ASSERT_TRUE(await_stage("validating_stems"));
  cancel_ = true;
  after.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(shown(result.error()), "cancelled: 离线语义分离已取消");
}

TEST_F(SemanticJobTest, AWorkerPastItsTimeLimitIsStopped) {
  take();
  worker("while True:\n    time.sleep(0.05)\n");
  // The limits are a two-second timeout and a 100 ms poll. The message still speaks of 30 minutes,
  // because its text is fixed and does not follow the limit passed in.
  auto result = run(kClapSep, {}, SemanticJobLimits{std::chrono::seconds(2), std::chrono::milliseconds(100)});
  ASSERT_FALSE(result);
  EXPECT_EQ(shown(result.error()), "model_timeout: 模型推理超过 30 分钟，已停止工作进程");
}

TEST_F(SemanticJobTest, AFloodingLogStopsTheWorker) {
  take();
  // 66 writes of 1 MiB pass the 64 MiB limit. The endless loop after them means that the run can
  // end only by the engine stopping the worker.
  worker("chunk = 'x' * (1 << 20)\nfor _ in range(66):\n    sys.stdout.write(chunk)\nwhile True:\n    time.sleep(0.05)\n");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "model_inference");
  EXPECT_EQ(result.error().message, "模型工作进程日志超过 64 MiB，已停止，诊断见 " + only_job() + "\\worker.log");
}

TEST_F(SemanticJobTest, ASourceRewrittenDuringTheRunIsRefused) {
  take();
  worker("publish(\"separating\")\nwait_for(\"release\")\nstems()\n");
  EngineResult<SeparationResult> result = engine_fail("", "");
  std::thread job = run_aside(result);
  ASSERT_TRUE(await_stage("separating"));
  // The job folder is looked up before the rewrite, since the lookup hashes the source and would
  // search under another digest afterwards.
  const std::string job_folder = only_job();
  std::string bytes = testing::read_host_file(host_of(source("take.wav")));
  // One flipped bit keeps the length the same, so the change shows in the content and not in the
  // size.
  bytes.back() ^= 1;
  testing::write_host_file(host_of(source("take.wav")), bytes);
  testing::write_host_file(host_of(job_folder + "\\release"), "");
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(shown(result.error()), "source_changed: 分离期间来源发生变化，拒绝旧结果");
}

TEST_F(SemanticJobTest, AWorkerProgramChangedAfterItsWriteIsNotStarted) {
  take();
  worker(kGoodWorker);
  // The alteration applies to the next read of worker.py, the one in which the engine checks what
  // it has just written. The job must then refuse to launch and remove the file.
  faults().alter_next_handle_read([](std::string bytes) { return "import os\n" + bytes; }, "worker.py");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(shown(result.error()), "model_launch: 无法启动本地分离组件：worker.py 写入后被改动");
  EXPECT_FALSE(exists(only_job() + "\\worker.py"));
}

TEST_F(SemanticJobTest, DurationAndReferenceLimits) {
  worker(kGoodWorker);
  const std::vector<Reference> four = {{"footsteps", 0, 1}, {"gunfire", 0, 1}, {"ambient", 0, 1}, {"music", 0, 1}};
  struct Limit {
    double seconds;
    int rate;
    std::vector<Reference> references;
    const char* expected;
  };
  const char* duration = "model_duration: 模型离线试听仅支持 8–96 kHz、最长 120 秒音频";
  const char* too_many = "model_reference: 每个类别最多一个参考片段";
  const char* broken = "model_reference: 参考片段需在录音内、最长 10 秒且类别不重复";
  // The edges are tried from the refusing side: 7999 Hz is just under the range, a clip from 1.0
  // to 11.5 lasts 10.5 seconds, and one ending at 20.5 leaves a 20-second recording. "music" is no
  // known category. The first row sits exactly at 120 seconds and 96 kHz, and its error about
  // references shows that this was allowed without a long model run.
  const Limit limits[] = {
      // Four references fail before any is looked at: the duration passed.
      {120.0, 96000, four, too_many},
      {120.01, 96000, {}, duration},
      {1.0, 7999, {}, duration},
      {1.0, 192000, {}, duration},
      {20.0, 8000, {{"footsteps", 1.0, 11.5}}, broken},
      {20.0, 8000, {{"music", 1.0, 2.0}}, broken},
      {20.0, 8000, {{"gunfire", 1.0, 2.0}, {"gunfire", 3.0, 4.0}}, broken},
      {20.0, 8000, {{"ambient", 19.0, 20.5}}, broken},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(std::to_string(l.seconds) + " s at " + std::to_string(l.rate));
    const auto frames = static_cast<std::size_t>(l.seconds * l.rate);
    sound("take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, l.rate, std::vector<float>(frames, 0.0f));
    auto result = run(kClapSep, l.references);
    ASSERT_FALSE(result);
    EXPECT_EQ(shown(result.error()), l.expected);
  }
  // Each refusal comes before a folder is made. This looks under the digest of the last source
  // written.
  EXPECT_TRUE(job_folders().empty()) << "no limit leaves a job folder";
}

TEST_F(SemanticJobTest, TheAudioSepKindWantsOneFootstepReferenceAndKeepsTheSourcePcm) {
  // The AudioSep component runs under its dependency's interpreter, the CLAPSep folder's.
  worker(kGoodWorker);
  take(2.0);
  const char* refused = "model_reference: AudioSep 需要勾选当前录音的一段脚步参考（0.1–10 秒）；无需枪声或环境参考";
  // No reference, the wrong category, and a footsteps clip of 0.05 seconds, half the minimum, all
  // get the same message.
  const std::vector<std::vector<Reference>> wrong = {{}, {{"gunfire", 0.5, 1.0}}, {{"footsteps", 0.5, 0.55}}};
  for (const auto& references : wrong) {
    auto result = run(kAudioSep, references);
    ASSERT_FALSE(result);
    EXPECT_EQ(shown(result.error()), refused);
  }
  auto result = run(kAudioSep, {{"footsteps", 0.5, 1.0}});
  ASSERT_TRUE(result) << shown(result.error());
  EXPECT_EQ(result->algorithm_version, "audiosep-reference-balanced-v1");
  EXPECT_EQ(result->evidence_scope, "local_audiosep_reference_footsteps_only_sharedmask_offline_unverified");
  const std::string job = only_job();
  // The CLAPSep run deletes this file and the AudioSep run keeps it, so cleaning up depends on the
  // kind of component.
  EXPECT_TRUE(exists(job + "\\original-pcm.wav"));
  EXPECT_FALSE(exists(job + "\\input.wav"));
}

TEST_F(SemanticJobTest, AKeptFolderLosesACrashedRunsTemporariesAtTheNextJob) {
  worker(kGoodWorker);
  take();
  ASSERT_TRUE(run());
  const std::string crashed = only_job();
  // Writing the three files back into a finished job's folder leaves it as a run would that died
  // before its own cleanup.
  for (const char* name : {"input.wav", "worker.py", "request.json"})
    testing::write_host_file(host_of(crashed + "\\" + name), "left by a crash");
  ASSERT_TRUE(run());
  for (const char* name : {"input.wav", "worker.py", "request.json"}) EXPECT_FALSE(exists(crashed + "\\" + name)) << name;
  // Just the temporaries go. The older folder and its log survive, so two job folders remain.
  EXPECT_TRUE(exists(crashed + "\\worker.log"));
  EXPECT_EQ(job_folders().size(), 2u);
}

TEST_F(SemanticJobTest, OldJobFoldersArePrunedUnlessHeld) {
  worker(kGoodWorker);
  take();
  for (int i = 0; i < 3; ++i) {
    auto result = run();
    ASSERT_TRUE(result) << shown(result.error());
    // The simulated clock moves on between runs, so the job folders do not all carry the same
    // time.
    clock_.advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(job_folders().size(), 3u);
  // Eight older folders whose logs a viewer holds open cannot go.
  std::vector<platform::FileHandle> held;
  for (int i = 0; i < 8; ++i) {
    const std::string folder = digest_folder() + "\\semantic-0000000" + std::to_string(i) +
                               "-0000-4000-8000-000000000000";
    ASSERT_TRUE(platform().files.create_directory(folder));
    // The handle shares reading but not deletion, so under Windows rules the log, and with it the
    // folder, cannot be removed while it is open.
    auto log = platform().files.open_file(folder + "\\worker.log", {.read = true, .write = true}, {.read = true},
                                          platform::Disposition::create_new);
    ASSERT_TRUE(log);
    held.push_back(*log);
  }
  auto busy = run();
  ASSERT_FALSE(busy);
  EXPECT_EQ(shown(busy.error()), "model_cache_busy: 模型缓存仍被占用，请停止试听后重试");
  // The handles have to stay open until the run has been refused; closing them sooner would let
  // the folders be pruned.
  for (auto h : held) (void)platform().files.close(h);
}

TEST_F(SemanticJobTest, TheClapSepWorkerSeparatesThroughTheEngine) {
  // No script: the worker program that the engine writes runs itself, on the small component
  // installed in SetUp.
  worker(std::nullopt);
  take(8.0, 8000, 2);
  auto result = run(kClapSep, {{"footsteps", 1.0, 2.0}});
  // The worker's log is printed on failure, since the error alone seldom says what went wrong
  // inside Python.
  ASSERT_TRUE(result) << shown(result.error()) << "\n"
                      << testing::read_host_file(host_of(only_job() + "\\worker.log"));
  // 8 seconds at 8000 Hz.
  EXPECT_EQ(result->frames, 64000u);
  const std::string job = only_job();
  const auto progress = json::parse(testing::read_host_file(host_of(job + "\\progress.json")));
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress->find("stage")->as_string(), "complete");
  EXPECT_EQ(progress->find("total_chunks")->as_u64(), 1u);
  EXPECT_TRUE(exists(job + "\\metrics.json"));
  EXPECT_EQ(progress_.value.stage, "complete");
}

TEST(SemanticJobTexts, ExitStatusAndReferenceRules) {
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  // Small exit codes are written in decimal, while an NTSTATUS such as this one is written in
  // lower-case hex.
  EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
  EXPECT_EQ(worker_exit_error(3, "C:\\j\\worker.log").message, "模型工作进程退出 exit code: 3，诊断见 C:\\j\\worker.log");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Reference> references;
    bool passes;
  };
  // All are checked against a 20-second recording. A clip of exactly 10 seconds and one ending
  // exactly at 20 pass, and a millionth more fails. Start and end may not be equal, and the
  // category must match in letter case. NaN makes every ordered comparison false, so a check that
  // only looked for values out of range would let it through.
  const Case cases[] = {
      {{}, true},
      {{{"footsteps", 0.0, 10.0}, {"gunfire", 10.0, 20.0}, {"ambient", 19.5, 20.0}}, true},
      {{{"footsteps", 0.0, 10.000001}}, false},
      {{{"footsteps", 19.0, 20.000001}}, false},
      {{{"footsteps", -0.1, 1.0}}, false},
      {{{"footsteps", 1.0, 1.0}}, false},
      {{{"footsteps", nan, 1.0}}, false},
      {{{"Footsteps", 0.0, 1.0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_reference_clips(c.references, 20.0).has_value(), c.passes);
  EXPECT_EQ(json::write_compact(reference_to_json_value({"gunfire", 0.25, 1.5})),
            R"({"category":"gunfire","end_seconds":1.5,"start_seconds":0.25})");
}

TEST_F(SemanticJobTest, TheStandInRunsTheJobAsItsOwnProcess) {
  // One script serves both parts: it separates normally unless a file named "hang" lies in the
  // digest folder, one level above the job. Creating that file later turns the same worker into
  // one that never ends.
  worker("publish(\"separating\", 0, 3)\nif os.path.exists(os.path.join(job, \"..\", \"hang\")):\n"
         "    while True:\n        time.sleep(0.05)\nstems()\npublish(\"complete\", 3, 3)\n");
  take();
  // The JSON object is left open here, so that each use can add its own options and the closing
  // brace.
  const std::string step = std::string(R"({"op": "run_semantic_separation", "source": )") +
                           json::write_compact(json::Value(source("take.wav"))) + R"(, "data_dir": )" +
                           json::write_compact(json::Value(std::string(kEngineDataFolder))) + R"(, "component": )" +
                           json::write_compact(json::Value(std::string(kClapSep)));
  const auto good = drive_script("[" + step + R"(, "references": [{"category": "ambient", "start_seconds": 0.25,)"
                                               R"( "end_seconds": 0.5}]}])");
  ASSERT_EQ(good.size(), 1u) << json::write_compact(good);
  const json::Value& answer = *good.at(0);
  ASSERT_TRUE(answer.find("value")) << json::write_compact(answer);
  EXPECT_EQ(answer.find("value")->as_object()->size(), 14u);
  EXPECT_EQ(*answer.find("progress")->find("stage")->as_string(), "complete");

  testing::write_host_file(host_of(digest_folder() + "\\hang"), "");
  // Both runs meet the hanging worker. The first is cancelled after half a second, and the second
  // has no cancel and runs into its one-second limit.
  const auto stopped = drive_script("[" + step + R"(, "cancel_after_seconds": 0.5},)" + step +
                                    R"(, "limits": {"timeout_seconds": 1, "poll_ms": 100}}])");
  ASSERT_EQ(stopped.size(), 2u) << json::write_compact(stopped);
  EXPECT_EQ(json::write_compact(*stopped.at(0)->find("error")), R"({"code":"cancelled","message":"离线语义分离已取消"})");
  // The stage at the moment of the cancel depends on timing, so the test asks only that one is
  // reported.
  EXPECT_TRUE(stopped.at(0)->find("progress")->find("stage")->as_string());
  EXPECT_EQ(*stopped.at(1)->find("error")->find("code")->as_string(), "model_timeout");
}

}  // namespace
}  // namespace kova::audio

/*
 * Separates a recording into stems by running a model in a child process and checking what it
 * leaves behind. The component is verified and its manifest picks one of two models; the source is
 * then hashed, decoded and written as a WAV into a fresh job folder, beside the program and the
 * request. The calling thread starts the worker, polls it, and stops it on cancel, timeout or an
 * oversized log. The stems count only once they validate and a second hash of the source equals
 * the first; a remix then supplies the final render path.
 */
#include "offline/semantic_job.h"

#include <algorithm>

#include "documents/document_io.h"
#include "engine/disk_budget.h"
#include "engine/open_file.h"
#include "engine/owned_paths.h"
#include "json/writer.h"
#include "library/library.h"
#include "offline/media.h"
#include "offline/semantic_modules.h"
#include "offline/separation_mix.h"
#include "platform/win_path.h"
#include "recording/wav.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

using platform::FileRights;

// Counted in single samples, not frames: a block is 16,384 bytes, or 2,048 frames of stereo.
constexpr std::size_t kInputBlockSamples = 4096;
// What the disk budget keeps free beside the job's files is also the most the
// worker's log may take.
constexpr std::uint64_t kLogLimitBytes = kSemanticReserveBytes;
// For the log, which stays open here while the worker writes to it and others may want to read it.
constexpr FileRights kShareAll{.read = true, .write = true, .remove = true};

// What differs between the two models; the job picks one entry and otherwise branches only for the
// reference rule, the mismatch error and the kept input.
struct ModelKind {
  std::string_view algorithm_version;
  std::string_view evidence_scope;
  // A function rather than the text itself, so the program is fetched only for the model that
  // runs.
  std::string_view (*program)();
  // The component's folder that the worker puts ahead of the interpreter's own module
  // path ("" for the component folder itself), and the modules pinned in it.
  std::string_view module_folder;
  std::span<const SemanticModulePin> modules;
};
constexpr ModelKind kClapSep{kClapSepModelId, "local_pretrained_semantic_sharedmask_offline_unverified",
                             clapsep_worker_program, "", kClapSepModules};
constexpr ModelKind kAudioSep{kAudioSepModelId, "local_audiosep_reference_footsteps_only_sharedmask_offline_unverified",
                              audiosep_worker_program, "author", kAudioSepModules};

// The worker runs every file its module search could load from the component: only
// pinned code, or the component is not the pinned one.
EngineResult<void> check_component_modules(platform::Platform& platform, const CheckedPath& component,
                                           const ModelKind& kind, bool audiosep) {
  // With an empty module folder the pins are checked against the component folder itself;
  // otherwise against the joined inner folder, so "author" gives the component's "author"
  // subfolder.
  std::string folder = component.text();
  if (!kind.module_folder.empty()) {
    auto inner = join_safe_entry(platform.files, component, kind.module_folder);
    if (!inner) return std::unexpected(inner.error());
    folder = inner->text();
  }
  return check_module_pins(platform.files, platform.directories, folder, kind.modules,
                           component_mismatch_error(audiosep));
}

EngineError io_error(const platform::SysError& error) { return engine_error_from_io(error); }

// Shared by the early refusal on the header and the check after decoding, so a caller sees the
// same code, "model_duration", from both.
EngineError duration_error() {
  return EngineError{"模型离线试听仅支持 8–96 kHz、最长 120 秒音频", "model_duration"};
}

// The rate is tested first, so the division is reached only with a rate in range. Dividing as
// doubles keeps fractions of a second: 48,001 frames at 48,000 Hz are slightly more than one
// second, not exactly one. A length equal to the limit passes.
bool duration_allowed(std::uint32_t rate, std::uint64_t frames) {
  return rate >= kSemanticMinRate && rate <= kSemanticMaxRate &&
         static_cast<double>(frames) / rate <= kSemanticMaxSeconds;
}

// The decode, refused as soon as the source's header declares a rate or a length the
// model cannot take, before a long file is read whole.
EngineResult<DecodedAudio> decode_within_limits(platform::FileSystem& files, const SourceFile& source,
                                                const std::atomic<bool>& cancel) {
  // Set from inside the probe, because the decode reports a probe failure in its own terms and the
  // reason would otherwise be lost. The probe captures it by reference, so it must outlive the
  // decode call.
  bool declared_too_long = false;
  const MediaProbe probe = [&declared_too_long](ByteSource& bytes, std::string_view hint) {
    auto decoder = probe_media(bytes, hint);
    if (!decoder) return decoder;
    const auto track = (*decoder)->default_track();
    // A track that declares no length counts as 0 frames, so only its rate can be refused here;
    // the caller measures the real length once the samples are decoded.
    if (track && track->sample_rate &&
        !duration_allowed(*track->sample_rate, track->declared_frames.value_or(0))) {
      declared_too_long = true;
      return Result<std::unique_ptr<MediaDecoder>>(fail("declared beyond the model's limits"));
    }
    return decoder;
  };
  auto decoded = decode_for_separation(files, source, cancel, probe);
  // Both conditions matter: any other decode failure keeps its own error.
  if (!decoded && declared_too_long) return engine_fail(duration_error());
  return decoded;
}

// "input.wav": the decoded source as a 32-bit float WAV, written in blocks between
// which a cancel is seen.
EngineResult<void> write_input_wav(platform::FileSystem& files, const CheckedPath& path, const DecodedAudio& audio,
                                   const std::atomic<bool>& cancel) {
  // Other openers may read the file while it is being written, but can neither write to it nor
  // delete it.
  auto opened = open_owned_path(files, path, FileRights{.read = true, .write = true}, FileRights{.read = true},
                                platform::Disposition::create_always);
  if (!opened) return engine_fail(model_input_error(opened.error()));
  WavWriter writer(files, *opened, WavFormat{static_cast<std::uint16_t>(audio.channels), audio.sample_rate});
  for (std::size_t at = 0; at < audio.samples.size(); at += kInputBlockSamples) {
    if (auto stopped = semantic_cancelled(cancel); !stopped) return stopped;
    // The last block takes what remains: 10,000 samples go out as 4,096, 4,096 and 1,808. An empty
    // source skips the loop and still reaches finalize.
    const std::size_t count = std::min(kInputBlockSamples, audio.samples.size() - at);
    const auto* bytes = reinterpret_cast<const char*>(audio.samples.data() + at);
    if (auto appended = writer.append(std::span<const char>(bytes, count * sizeof(float))); !appended)
      return engine_fail(model_input_error(appended.error()));
  }
  auto finished = writer.finalize();
  if (!finished) return engine_fail(model_input_error(finished.error()));
  // Finalizing can return a result that still carries a write error, and that fails the job as
  // well; otherwise the worker could be handed an incomplete input.
  if (finished->unwritten) return engine_fail(model_input_error(*finished->unwritten));
  return {};
}

// With no references the list is still present, as an empty array under "references".
std::string request_text(const std::vector<Reference>& references) {
  json::Value list = json::Value::array();
  for (const auto& reference : references) list.push_back(reference_to_json_value(reference));
  return json::write_compact(json::Value::object({{"references", std::move(list)}}));
}

// The bytes behind an open handle, from its start.
platform::SysResult<std::string> read_back(platform::FileSystem& files, platform::FileHandle file) {
  // The handle was just written through, so its position is at the end; without the seek the first
  // read would return nothing. The read leaves the position at the end again.
  if (auto moved = files.seek(file, 0, platform::SeekFrom::begin); !moved) return std::unexpected(moved.error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto read = files.read(file, buffer);
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return bytes;
    bytes.append(buffer, *read);
  }
}

// The worker's process from its start to its end: whatever path leaves the job, a
// worker still running is terminated and waited for first.
class RunningWorker {
 public:
  // Takes ownership of a child that has already started, so it must be built straight after the
  // start succeeds.
  explicit RunningWorker(std::unique_ptr<platform::StartedChild> child) : child_(std::move(child)) {}
  RunningWorker(const RunningWorker&) = delete;
  RunningWorker& operator=(const RunningWorker&) = delete;
  ~RunningWorker() {
    if (!ended_) stop();
  }
  platform::StartedChild& child() { return *child_; }
  // Called once the exit code has been seen, so the destructor does not terminate a process that
  // is already gone.
  void ended() { ended_ = true; }
  // Marks the worker ended whatever the two calls return, so an explicit stop is not repeated by
  // the destructor.
  void stop() {
    (void)child_->terminate(1);
    (void)child_->wait(platform::kTerminatedChildWait);
    ended_ = true;
  }

 private:
  std::unique_ptr<platform::StartedChild> child_;
  bool ended_ = false;
};

// The temporaries go however the job ends.
class JobFolderCleanup {
 public:
  // Keeps its own copy of the folder path but only a reference to the file system, which must
  // outlive the job.
  JobFolderCleanup(platform::FileSystem& files, CheckedPath folder) : files_(files), folder_(std::move(folder)) {}
  ~JobFolderCleanup() { remove_semantic_job_dir(files_, folder_); }

 private:
  platform::FileSystem& files_;
  CheckedPath folder_;
};

// Borrows everything except the interpreter's path: the folders and the program bytes must live
// through the start, and the two handles stay the caller's to close.
struct WorkerLaunch {
  std::string interpreter;
  const CheckedPath& component;
  const CheckedPath& job;
  const CheckedPath& program;
  std::string_view program_bytes;
  platform::FileHandle held_program;
  platform::FileHandle log;
};

// Starts the worker unelevated and tied to this process, after making sure the
// program it runs is still the one written and holding the interpreter from that
// look to the start.
EngineResult<std::unique_ptr<platform::StartedChild>> start_worker(platform::Platform& platform,
                                                                   const WorkerLaunch& launch) {
  platform::FileSystem& files = platform.files;
  // Compared through the handle that wrote the file, which shares reading only, so nobody else can
  // open the program for writing between this look and the worker's own read of it.
  auto written = read_back(files, launch.held_program);
  if (!written) return engine_fail(model_launch_error(platform::os_error_text(written.error())));
  if (*written != launch.program_bytes) return engine_fail(model_launch_error("worker.py 写入后被改动"));
  auto interpreter = files.open_read_shared(launch.interpreter);
  if (!interpreter) return engine_fail(model_launch_error(platform::os_error_text(interpreter.error())));
  // Held until this function returns, which is after the start, so the interpreter cannot be let
  // go between being opened and being run.
  OpenFile held_interpreter(files, *interpreter);
  platform::ChildRequest request;
  request.program = launch.interpreter;
  // -I runs Python isolated from the user's environment variables and site packages, and keeps the
  // script's folder off the module path; -u leaves its output unbuffered, so the log is current
  // when its size is polled or the worker is stopped.
  request.args = {"-I", "-u", launch.program.text(), "--runtime", launch.component.text(), "--job", launch.job.text()};
  // Keeps the model libraries from looking online for files; they must find what they need
  // locally.
  request.env = {{"HF_HUB_OFFLINE", "1"}, {"TRANSFORMERS_OFFLINE", "1"}};
  request.output_file = launch.log;
  request.unelevated = true;
  request.tied_to_starter = true;
  auto started = platform.children.start(request, platform::kCreateNoWindow);
  if (!started) return engine_fail(model_launch_error(platform::os_error_text(started.error())));
  return std::move(*started);
}

// Best effort: a progress file that is absent or does not decode leaves the last good value in
// place, and the next poll tries again. Reading and decoding happen before the lock is taken, so a
// reader of the progress waits only for the move.
void take_progress(platform::FileSystem& files, const CheckedPath& progress_path, SemanticProgress& progress) {
  auto read = read_semantic_runtime_file(files, progress_path.text());
  if (!read) return;
  auto decoded = decode_model_progress(*read);
  if (!decoded) return;
  auto guard = progress.mutex.lock();
  if (!guard.poisoned()) progress.value = std::move(*decoded);
}

// Only an exited worker has a meaningful exit code; the other three ends leave it at 0, so the end
// must be looked at first.
enum class WorkerEnd { exited, cancelled, timed_out, flooded };
struct WorkerOutcome {
  WorkerEnd end = WorkerEnd::exited;
  std::uint32_t exit_code = 0;
};

// Follows the worker until it exits or must be stopped.
EngineResult<WorkerOutcome> follow_worker(platform::Platform& platform, RunningWorker& worker,
                                      const CheckedPath& progress_path, platform::FileHandle log,
                                      const std::atomic<bool>& cancel, SemanticProgress& progress,
                                      const SemanticJobLimits& limits) {
  // Elapsed time comes from the monotonic clock, so a change of the system time neither shortens
  // nor extends the timeout.
  const std::uint64_t started = platform.clock.monotonic_ns();
  const auto timeout_ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(limits.timeout).count());
  for (;;) {
    // Cancel and timeout are tested before the exit code, so a worker that finished during the
    // last sleep is still reported as cancelled if the flag is set by now. These ends return with
    // the process running; the caller stops it.
    if (cancel.load()) return WorkerOutcome{WorkerEnd::cancelled};
    if (platform.clock.monotonic_ns() - started > timeout_ns) return WorkerOutcome{WorkerEnd::timed_out};
    take_progress(platform.files, progress_path, progress);
    // Two layers: a failed query is an error, while an empty value inside a successful one means
    // the worker is still running.
    auto code = worker.child().exit_code();
    if (!code) {
      worker.stop();
      return engine_fail(io_error(code.error()));
    }
    if (*code) {
      // A worker may publish its last progress and leave between two polls.
      take_progress(platform.files, progress_path, progress);
      worker.ended();
      return WorkerOutcome{WorkerEnd::exited, **code};
    }
    // The size is sampled once per poll, so the log can pass the limit by what is written in
    // between. A failed size query is ignored and the loop goes on.
    if (auto logged = platform.files.handle_metadata(log); logged && logged->size > kLogLimitBytes)
      return WorkerOutcome{WorkerEnd::flooded};
    platform.clock.sleep_for(limits.poll);
  }
}

}  // namespace

// Blocks the calling thread until the job ends. Progress is published through the shared object,
// and the cancel flag is read between steps as well as inside the long ones.
EngineResult<SeparationResult> run_semantic_separation(platform::Platform& platform, const SourceFile& source,
                                                       const CheckedPath& data_dir, const std::string& component,
                                                       const std::vector<Reference>& references,
                                                       const std::atomic<bool>& cancel, SemanticProgress& progress,
                                                       SemanticJobLimits limits) {
  platform::FileSystem& files = platform.files;
  // All checks of the component come before the source is touched, so a wrong component fails
  // without the cost of a decode.
  auto interpreter = verify_semantic_component(files, component);
  if (!interpreter) return std::unexpected(interpreter.error());
  auto component_folder = check_safe_path(files, component);
  if (!component_folder) return std::unexpected(component_folder.error());
  auto manifest_path = join_safe_entry(files, *component_folder, "runtime.json");
  if (!manifest_path) return std::unexpected(manifest_path.error());
  auto manifest = read_semantic_runtime_file(files, manifest_path->text());
  if (!manifest) return std::unexpected(manifest.error());
  const bool audiosep = names_audiosep_kind(*manifest);
  const ModelKind& kind = audiosep ? kAudioSep : kClapSep;
  if (auto pinned = check_component_modules(platform, *component_folder, kind, audiosep); !pinned)
    return std::unexpected(pinned.error());

  set_job_stage_text(progress, "decoding");
  // This hash names the result folder and is the reference for the comparison after the worker has
  // run.
  auto digest = hash_source_file(files, source, cancel);
  if (!digest) return std::unexpected(digest.error());
  auto audio = decode_within_limits(files, source, cancel);
  if (!audio) return std::unexpected(audio.error());
  // Repeated on the decoded counts, since a header may declare no length or a different one.
  if (!duration_allowed(audio->sample_rate, audio->frames)) return engine_fail(duration_error());
  const double duration = static_cast<double>(audio->frames) / audio->sample_rate;
  if (auto checked = check_reference_clips(references, duration); !checked) return std::unexpected(checked.error());
  // The size test comes first, so an empty list never reaches element 0. A clip from 3.0 to 3.05
  // seconds is 0.05 long and is refused.
  if (audiosep && (references.size() != 1 || references[0].category != "footsteps" ||
                   references[0].end_seconds - references[0].start_seconds < 0.1))
    return engine_fail("model_reference", "AudioSep 需要勾选当前录音的一段脚步参考（0.1–10 秒）；无需枪声或环境参考");
  if (auto stopped = semantic_cancelled(cancel); !stopped) return std::unexpected(stopped.error());
  // Room scales with samples, and the reserve comes on top: ten seconds of 48 kHz stereo is 2 ×
  // 480,000 × 24 = 23,040,000 bytes plus the reserve. The product is taken in 64 bits.
  const std::uint64_t needed = static_cast<std::uint64_t>(audio->channels) * audio->frames * 24 + kSemanticReserveBytes;
  if (auto room = check_disk_budget(files, data_dir.text(), needed); !room) return std::unexpected(room.error());

  auto derived = join_safe_entry(files, data_dir, "derived");
  if (!derived) return std::unexpected(derived.error());
  if (auto made = create_folder_chain(files, *derived); !made) return std::unexpected(made.error());
  auto digest_folder = join_safe_entry(files, *derived, *digest);
  if (!digest_folder) return std::unexpected(digest_folder.error());
  if (auto made = create_folder_chain(files, *digest_folder); !made) return std::unexpected(made.error());
  // Runs before this job's folder exists, so it cannot affect it.
  if (auto pruned = prepare_semantic_job_dir(files, *digest_folder); !pruned)
    return std::unexpected(pruned.error());
  // The random name keeps two jobs on the same source apart, although both share the digest
  // folder.
  auto job = join_safe_entry(files, *digest_folder, "semantic-" + storage::new_uuid_v4(platform.random));
  if (!job) return std::unexpected(job.error());
  if (auto made = create_owned_folder(files, *job); !made) return engine_fail(io_error(made.error()));
  // Declared before the file handles below, so on any return it is destroyed after them and the
  // folder is cleaned up once they are closed.
  JobFolderCleanup cleanup(files, *job);

  const auto entry = [&](std::string_view name) { return join_safe_entry(files, *job, name); };
  auto input = entry("input.wav");
  auto program = entry("worker.py");
  auto request = entry("request.json");
  auto log = entry("worker.log");
  auto progress_path = entry("progress.json");
  // One pass over all five paths, so nothing is written unless each of them is usable.
  for (const auto* path : {&input, &program, &request, &log, &progress_path})
    if (!*path) return std::unexpected(path->error());

  if (auto written = write_input_wav(files, *input, *audio, cancel); !written) return std::unexpected(written.error());
  // The program stays held, readable only, from its write until the worker has ended.
  auto held = open_owned_path(files, *program, FileRights{.read = true, .write = true}, FileRights{.read = true},
                              platform::Disposition::create_always);
  if (!held) return engine_fail(io_error(held.error()));
  OpenFile held_program(files, *held);
  const std::string_view program_bytes = kind.program();
  if (auto written = write_all(files, held_program.handle(), program_bytes); !written)
    return engine_fail(io_error(written.error()));
  if (auto written = write_owned_path(files, *request, request_text(references)); !written)
    return engine_fail(io_error(written.error()));
  // Must be a new file: an existing one would mean the folder is not fresh. The same handle
  // receives the worker's output and is polled for its size.
  auto log_file = open_owned_path(files, *log, FileRights{.write = true}, kShareAll, platform::Disposition::create_new);
  if (!log_file) return engine_fail(io_error(log_file.error()));
  OpenFile held_log(files, *log_file);
  // The last look at the flag before a process is started.
  if (auto stopped = semantic_cancelled(cancel); !stopped) return std::unexpected(stopped.error());

  auto started = start_worker(platform, WorkerLaunch{*interpreter, *component_folder, *job, *program, program_bytes,
                                                     held_program.handle(), held_log.handle()});
  if (!started) return std::unexpected(started.error());
  std::uint32_t exit_code = 0;
  {
    // The inner scope ends the worker before the held program is closed and before the stems are
    // read.
    RunningWorker worker(std::move(*started));
    auto outcome = follow_worker(platform, worker, *progress_path, held_log.handle(), cancel, progress, limits);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->end != WorkerEnd::exited) worker.stop();
    if (outcome->end == WorkerEnd::cancelled) return engine_fail("cancelled", "离线语义分离已取消");
    if (outcome->end == WorkerEnd::timed_out)
      return engine_fail("model_timeout", "模型推理超过 30 分钟，已停止工作进程");
    if (outcome->end == WorkerEnd::flooded)
      return engine_fail("model_inference", "模型工作进程日志超过 64 MiB，已停止，诊断见 " + log->text());
    exit_code = outcome->exit_code;
  }
  (void)held_program.close();
  // Cancel wins over the exit code, so a worker failing at that moment is reported as cancelled.
  if (auto stopped = semantic_cancelled(cancel); !stopped) return std::unexpected(stopped.error());
  if (exit_code != 0) {
    // The worker's own message from its progress file is preferred; without one, the error is
    // built from the exit code and the log's path.
    std::optional<std::string> reported;
    if (auto read = read_semantic_runtime_file(files, progress_path->text())) reported = read_progress_error(*read);
    if (reported) return engine_fail("model_inference", *reported);
    return engine_fail(worker_exit_error(exit_code, log->text()));
  }

  set_job_stage_text(progress, "validating_stems");
  // Only success or failure is used here; exit code 0 alone does not make the stems acceptable.
  if (auto stems = read_model_stems(files, *job, audio->channels, audio->sample_rate, audio->samples, cancel); !stems)
    return std::unexpected(stems.error());
  // Hashed after the stems are validated, so a source altered at any point between the first hash
  // and here yields no result.
  auto again = hash_source_file(files, source, cancel);
  if (!again) return std::unexpected(again.error());
  if (*again != *digest) return engine_fail("source_changed", "分离期间来源发生变化，拒绝旧结果");
  // For this model the decoded input is kept under another name; the rename waits until the source
  // is known to be unchanged and comes before the remix.
  if (audiosep) {
    auto original = entry("original-pcm.wav");
    if (!original) return std::unexpected(original.error());
    if (auto renamed = rename_owned_paths(files, *input, *original); !renamed)
      return engine_fail(io_error(renamed.error()));
  }
  const auto stem_path = [&](std::string_view name) { return platform::win_path::join(job->text(), name); };
  // The render path is provisional: the remix takes this result as its input, and its own output
  // path replaces the value below.
  SeparationResult result{.algorithm_version = std::string(kind.algorithm_version),
                          .source_sha256 = *digest,
                          .sample_rate = audio->sample_rate,
                          .channels = audio->channels,
                          .frames = audio->frames,
                          .duration_seconds = duration,
                          .evidence_scope = std::string(kind.evidence_scope),
                          .footsteps_path = stem_path("footsteps.wav"),
                          .gunfire_path = stem_path("gunfire.wav"),
                          .ambient_path = stem_path("ambient.wav"),
                          .residual_path = stem_path("residual.wav"),
                          .render_path = stem_path("mix.wav")};
  auto mixed = remix_separated_stems(LibraryServices{files, platform.directories}, platform.random, data_dir.text(),
                                     result, 0, 0, 0, cancel, std::nullopt);
  if (!mixed) return std::unexpected(mixed.error());
  result.render_path = *mixed;
  // The earlier mix goes only after the remix has succeeded. Failing to delete it does not fail
  // the job.
  if (auto mix = entry("mix.wav")) (void)delete_owned_path(files, *mix);
  // Set last, after each step that can still fail, so a reader never sees "complete" for a job
  // that returns an error.
  set_job_stage_text(progress, "complete");
  return result;
}

}  // namespace kova::audio

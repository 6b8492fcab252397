/*
 * Runs the offline separation of a recording into stems as a background job, reports on it,
 * cancels it, remixes its result and sets up the model component it uses. Starting a job checks
 * that the app is idle, hashes the source file and spawns a thread; the job slot then records
 * which recording and hash the work belongs to. Status, cancel, remix and a new start reap a
 * finished thread first, and a remix is accepted only for the recording and hash in the slot. The
 * preview files of a result are opened to the app's asset scope when the status is read or a remix
 * is done.
 */
#include "ipc/audio_separation_cmds.h"

#include <algorithm>
#include <cctype>

#include "config/access_table.h"
#include "ipc/audio_job_checks.h"
#include "ipc/audio_library_entry.h"
#include "offline/media.h"
#include "offline/semantic_model.h"
#include "offline/separation_mix.h"
#include "offline/separation_result_json.h"
#include "platform/paths.h"
#include "platform/picked_file.h"

namespace kova::ipc {
namespace {

constexpr const char* kNoMatchingSeparation = "当前录音没有匹配的离线分轨结果，请重新执行分轨";

// A flag nothing raises: the source hash and the remix run to their end here.
const std::atomic<bool>& never_cancelled() {
  // Static because callers receive a reference, which has to stay valid for as long as the engine
  // reads it.
  static const std::atomic<bool> never{false};
  return never;
}

// The digest of the held source now, as code: message when it cannot be read.
Result<std::string> digest_now(platform::FileSystem& files, const audio::SourceFile& source) {
  auto digest = audio::hash_source_file(files, source, never_cancelled());
  if (!digest) return fail(format_prefixed_error(digest.error()));
  return std::move(*digest);
}

// The thread is tested first, so call `reap_separation_thread` beforehand or a finished job still
// reads as "running". A raised cancel flag shows as "stopping" only while the thread is held;
// after that an error wins over a result, and a slot with neither is "idle".
std::string_view job_state_of(const SeparationState& state) {
  if (state.thread) return state.cancel && state.cancel->load() ? "stopping" : "running";
  if (state.error) return "failed";
  if (state.result) return "complete";
  return "idle";
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

std::vector<audio::Reference> engine_references(const std::vector<Reference>& references) {
  std::vector<audio::Reference> out;
  out.reserve(references.size());
  for (const Reference& r : references) out.push_back({r.category, r.start_seconds, r.end_seconds});
  return out;
}

// A drive path the user chose: absolute, and no share or device path (two leading
// separators of either kind).
bool is_local_absolute_folder(std::string_view directory) {
  // The size test protects the two index reads. `\\server\share`, `//server/share` and
  // `\\?\C:\models` all begin with two separators and are refused, although they may count as
  // absolute.
  const bool share_like = directory.size() >= 2 && platform::paths::is_separator(directory[0]) &&
                          platform::paths::is_separator(directory[1]);
  return !share_like && platform::paths::is_absolute(directory);
}

}  // namespace

Result<void> check_source_sha256(std::string_view text) {
  // Checks the form alone, 64 hexadecimal digits in either case; whether the hash belongs to the
  // file is for the callers to compare. The cast matters because `isdigit` is undefined for a
  // negative char, which any non-ASCII byte can be.
  const bool valid = text.size() == 64 && std::ranges::all_of(text, [](char c) {
                       return std::isdigit(static_cast<unsigned char>(c)) ||
                              (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
  if (!valid) return fail("来源 SHA-256 格式无效");
  return {};
}

// Stops at the first path that is refused; the ones before it stay allowed. It is called again
// after a remix, because the render path has changed by then.
Result<void> grant_preview_files(platform::shell::AssetScope& scope, const audio::SeparationResult& result) {
  for (const std::string* path : {&result.footsteps_path, &result.gunfire_path, &result.ambient_path,
                                  &result.residual_path, &result.render_path}) {
    if (auto allowed = scope.allow_file(*path); !allowed)
      return fail("授权离线分轨试听失败：" + allowed.error().message);
  }
  return {};
}

// Works on the slot's content directly, so the caller must hold `separation` for the whole call.
// `state.progress` is used without a test and has to be set even when no job has run.
Result<json::Value> separation_job_status(platform::FileSystem& files, SeparationState& state,
                                          const std::string& data_dir) {
  // Done before anything is read, so that a thread which has just finished is answered as complete
  // or failed in this very call.
  reap_separation_thread(state);
  audio::ModelProgress progress;
  {
    auto guard = state.progress->mutex.lock();
    if (guard.poisoned()) return fail("模型进度锁异常");
    // Copied out under the mutex the worker shares, so that the encoding further down does not
    // hold up the worker.
    progress = state.progress->value;
  }
  json::Value result;
  if (state.result) {
    auto value = audio::separation_result_value(*state.result);
    if (!value) return fail(format_prefixed_error(value.error()));
    result = std::move(*value);
  }
  const audio::SemanticModelAvailability model = audio::semantic_model_status(files, data_dir);
  // "can_start" speaks of the model alone and may be true while a job is running.
  // "category_controls_available" follows the result, so it turns false again as soon as a new job
  // clears the old one.
  return json::Value::map({
      {"state", job_state_of(state)},
      {"entry_id", state.entry_id ? json::Value(audio::uuid_text(*state.entry_id)) : json::Value()},
      {"source_sha256", optional_text(state.source_sha256)},
      {"result", std::move(result)},
      {"error", optional_text(state.error)},
      {"can_start", model.available},
      {"category_controls_available", state.result.has_value()},
      {"unavailable_reason", model.reason},
      {"evidence_scope", kSeparationEvidenceScope},
      {"model", audio::encode_semantic_model_availability(model)},
      {"progress", audio::encode_semantic_progress(progress)},
  });
}

// The cheap refusals come first and the hashing of the whole file comes late. The job slot is
// locked only after the hash, so status requests are not kept waiting by it, and the slot is
// changed only once the thread exists.
Result<json::Value> separate_recording(AudioState& state, const SeparationRequest& request) {
  auto id = parse_labeled_uuid("录音", request.entry_id);
  if (!id) return std::unexpected(id.error());
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  if (request.source_sha256)
    if (auto format = check_source_sha256(*request.source_sha256); !format) return std::unexpected(format.error());
  if (auto idle = refuse_running_route(state, "实时音频链路运行中，离线分轨暂不启动"); !idle)
    return std::unexpected(idle.error());
  if (auto idle = hold_idle_recording(state, "录音正在进行，请停止录音后再执行离线分轨"); !idle)
    return std::unexpected(idle.error());
  if (auto idle = hold_idle_analysis(state, "离线候选分析正在进行，请等待或取消后再执行分轨"); !idle)
    return std::unexpected(idle.error());
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  platform::Platform& p = state.platform;
  // Loaded before the library is searched, so a missing or unusable component is reported without
  // reading the recording.
  auto component = audio::load_semantic_runtime(p.files, data_dir->text());
  if (!component) return fail(format_prefixed_error(component.error()));
  auto location = library_location(state);
  if (!location) return std::unexpected(location.error());
  auto entry = resolve_library_entry(p, *location, *id);
  if (!entry) return std::unexpected(entry.error());
  // Held until the job ends: what it hashes and decodes, through the held handle, is the
  // recording's own file.
  auto held = platform::hold_picked_file(p.files, entry->source_path);
  if (!held) return std::unexpected(held.error());
  auto digest = digest_now(p.files, audio::SourceFile(entry->source_path, held->handle()));
  if (!digest) return std::unexpected(digest.error());
  // The hash is optional: a caller that sends one is refused if the file no longer matches what it
  // saw, and a caller that sends none accepts the file as it is now.
  if (request.source_sha256 && *request.source_sha256 != *digest)
    return fail("来源文件已改变，拒绝使用旧录音身份分轨");

  auto slot = lock_audio_slot(state.separation);
  if (!slot) return std::unexpected(slot.error());
  SeparationState& job = **slot;
  // A finished thread still occupies the slot until it is reaped, and without this step it would
  // block the next start.
  reap_separation_thread(job);
  if (job.thread) return fail("已有离线分轨任务正在进行");
  CancelFlag cancel = new_cancel_flag();
  auto progress = std::make_shared<audio::SemanticProgress>();
  // The held file moves into the inputs and from there into the thread's closure, so the hold
  // lasts as long as the job. The component, the folder and the references go in by value, which
  // leaves the thread independent of the request.
  SeparationJobInputs inputs{entry->source_path, std::make_shared<platform::HeldPickedFile>(std::move(*held)),
                             *data_dir, std::move(*component), engine_references(request.references)};
  // The closure refers to the platform by reference, so the platform must outlive the thread. The
  // cancel flag and the progress are shared with the slot: one carries the stop request in, the
  // other carries the progress out.
  auto thread = SeparationThread::spawn(p.threads, p.waits, "audio-offline-separation", 0,
                                        [&p, inputs = std::move(inputs), cancel, progress] {
                                          return separation_thread(p, inputs, *cancel, *progress);
                                        });
  // The slot has not been written yet, so after a failed spawn an earlier completed result can
  // still be shown and remixed.
  if (!thread) return fail("启动离线分轨线程失败：" + platform::os_error_text(thread.error()));
  job.cancel = std::move(cancel);
  job.thread.emplace(std::move(*thread));
  job.entry_id = *id;
  job.source_sha256 = std::move(*digest);
  // The old result belongs to the previous recording. Left in place it would be offered under the
  // new id and hash, and the remix check would accept it.
  job.result.reset();
  job.error.reset();
  job.progress = std::move(progress);
  return separation_job_status(p.files, job, data_dir->text());
}

Result<json::Value> separation_status(AudioState& state, platform::shell::AssetScope& scope) {
  auto slot = lock_audio_slot(state.separation);
  if (!slot) return std::unexpected(slot.error());
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  // Built before the result is looked at, since the reaping inside may be what puts the result
  // there.
  auto status = separation_job_status(state.platform.files, **slot, data_dir->text());
  if (!status) return status;
  // The files are allowed before the answer goes out, so the caller can open the paths it reads in
  // it. If that fails, the whole status becomes an error.
  if ((*slot)->result)
    if (auto granted = grant_preview_files(scope, *(*slot)->result); !granted) return std::unexpected(granted.error());
  return status;
}

Result<json::Value> cancel_separation(AudioState& state) {
  auto slot = lock_audio_slot(state.separation);
  if (!slot) return std::unexpected(slot.error());
  // Only raises the flag and does not wait; the answer normally says "stopping" until the thread
  // has ended. Without a job there may be no flag and the call is a plain status read. A new job
  // brings its own flag, so an old cancel does not carry over.
  if ((*slot)->cancel) (*slot)->cancel->store(true);
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  return separation_job_status(state.platform.files, **slot, data_dir->text());
}

Result<json::Value> remix_separation(AudioState& state, platform::shell::AssetScope& scope,
                                     const SemanticRenderRequest& request) {
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  constexpr const char* kBusy = "请停止录音或实时链路后再重混";
  if (auto idle = hold_idle_recording(state, kBusy); !idle) return std::unexpected(idle.error());
  if (auto idle = refuse_running_route(state, kBusy); !idle) return std::unexpected(idle.error());
  auto id = parse_labeled_uuid("录音", request.entry_id);
  if (!id) return std::unexpected(id.error());
  if (auto format = check_source_sha256(request.source_sha256); !format) return std::unexpected(format.error());
  auto location = library_location(state);
  if (!location) return std::unexpected(location.error());
  platform::Platform& p = state.platform;
  auto entry = resolve_library_entry(p, *location, *id);
  if (!entry) return std::unexpected(entry.error());
  auto held = platform::hold_picked_file(p.files, entry->source_path);
  if (!held) return std::unexpected(held.error());
  auto digest = digest_now(p.files, audio::SourceFile(entry->source_path, held->handle()));
  // Released before the digest is examined, so it happens on the error path too. The remix works
  // from the stored stems and has no more need of the source.
  held->release();
  if (!digest) return std::unexpected(digest.error());
  // Together with the check on the slot below, this makes three hashes agree: the caller's, the
  // file's as it is now and the job's.
  if (request.source_sha256 != *digest) return fail("来源文件已改变，拒绝重混旧分轨");

  // Held through the remix, so the result cannot be replaced meanwhile; status and cancel requests
  // wait until it is done.
  auto slot = lock_audio_slot(state.separation);
  if (!slot) return std::unexpected(slot.error());
  SeparationState& job = **slot;
  reap_separation_thread(job);
  // Both job fields are optional, and an empty optional differs from any value, so a slot that
  // never ran a job is refused here as well.
  if (job.entry_id != *id || job.source_sha256 != request.source_sha256) return fail(kNoMatchingSeparation);
  // Reached with the right recording while its job is still running, or after it ended without a
  // result.
  if (!job.result) return fail("离线分轨尚未完成，不能重混");
  auto path = audio::remix_separated_stems({p.files, p.directories}, p.random, location->data_dir.text(), *job.result,
                                           request.footsteps_db, request.gunfire_db, request.ambient_db,
                                           never_cancelled(), request.solo);
  if (!path) return fail(format_prefixed_error(path.error()));
  // Stored before the grant, which reads the path from the result; later status answers then name
  // the newest render.
  job.result->render_path = *path;
  if (auto granted = grant_preview_files(scope, *job.result); !granted) return std::unexpected(granted.error());
  return json::Value::map({
      {"path", *path},
      {"entry_id", audio::uuid_text(*id)},
      {"source_sha256", request.source_sha256},
      {"footsteps_db", request.footsteps_db},
      {"gunfire_db", request.gunfire_db},
      {"ambient_db", request.ambient_db},
      {"evidence_scope", job.result->evidence_scope},
  });
}

Result<json::Value> configure_separation_component(AudioState& state, const ModelConfigurationRequest& request) {
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  // The slot is replaced at the end of this function, which must not happen under a job that is
  // still at work.
  if (auto idle = refuse_running_separation(state, "请先停止分离任务再更改模型组件"); !idle)
    return std::unexpected(idle.error());
  if (!is_local_absolute_folder(request.directory)) return fail("请选择可信的本地绝对目录");
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  platform::Platform& p = state.platform;
  auto availability = audio::configure_semantic_runtime(p.files, p.random, p.processes, data_dir->text(), request.directory,
                                                        request.trusted_local_research);
  if (!availability) return fail(format_prefixed_error(availability.error()));
  {
    auto slot = lock_audio_slot(state.separation);
    // Reached only after the configuration succeeded. Emptying the slot drops the result made with
    // the earlier component, so it can no longer be remixed and the status returns to "idle"; a
    // failed configuration leaves the slot alone.
    if (!slot) return std::unexpected(slot.error());
    **slot = SeparationState{};
  }
  return audio::encode_semantic_model_availability(*availability);
}

std::vector<app::CommandSpec> audio_separation_commands(const config::PickedPlaces& picked) {
  // Async rows: separate and render scan the library and hash whole files, render
  // remixes, configure writes the consent file; none of it on the delivering thread.
  const auto with_state = [](app::CommandInputs& in, auto&& body) -> Result<json::Value> {
    // Looked up on each call rather than when the table is built, so a missing state is an error
    // of that one command.
    auto state = in.state<AudioState>("state");
    if (!state) return std::unexpected(state.error());
    return body(**state);
  };
  // The rows that take a request parse it before they ask for the state, so a malformed request
  // fails without touching a job. The folder list is captured by value because the handlers
  // outlive this call. Only status and render are given the asset scope, as they are the two that
  // open preview files.
  return {
      {"audio_semantic_configure", app::CommandMode::Async,
       [with_state, folders = picked.folders](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<ModelConfigurationRequest>(in);
         if (!request) return std::unexpected(request.error());
         // The separation later runs this folder's interpreter: only one the user chose.
         if (auto chosen = folders->check(request->directory); !chosen) return std::unexpected(chosen.error());
         return with_state(in, [&](AudioState& s) { return configure_separation_component(s, *request); });
       }},
      {"audio_semantic_separate", app::CommandMode::Async,
       [with_state](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<SeparationRequest>(in);
         if (!request) return std::unexpected(request.error());
         return with_state(in, [&](AudioState& s) { return separate_recording(s, *request); });
       }},
      {"audio_semantic_status", app::CommandMode::Async,
       [with_state](app::CommandInputs& in) -> Result<json::Value> {
         return with_state(in, [&](AudioState& s) { return separation_status(s, in.app().asset_scope()); });
       }},
      {"audio_semantic_cancel", app::CommandMode::Async,
       [with_state](app::CommandInputs& in) -> Result<json::Value> {
         return with_state(in, [](AudioState& s) { return cancel_separation(s); });
       }},
      {"audio_semantic_render", app::CommandMode::Async,
       [with_state](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<SemanticRenderRequest>(in);
         if (!request) return std::unexpected(request.error());
         return with_state(in, [&](AudioState& s) { return remix_separation(s, in.app().asset_scope(), *request); });
       }},
  };
}

}  // namespace kova::ipc

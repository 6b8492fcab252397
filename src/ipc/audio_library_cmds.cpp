#include "ipc/audio_library_cmds.h"

#include <utility>

#include "config/access_table.h"
#include "core/text.h"
#include "ipc/audio_job_checks.h"
#include "ipc/task_failure.h"
#include "json/reader.h"
#include "library/imports.h"
#include "library/library_import.h"
#include "library/library.h"
#include "offline/media.h"
#include "platform/picked_file.h"

namespace kova::ipc {
namespace {

constexpr std::string_view kImportScope = "native_read_only_decode_and_import_manifest";

ResolvedRecordingSource resolved(const EndpointSourceRequest& r) {
  return audio::EndpointRecordingRequest{r.endpoint_id, r.acknowledge_all_endpoint_audio,
                                         r.no_microphone};
}
ResolvedRecordingSource resolved(const ProcessSourceRequest& r) {
  return ProcessRecordingSource{
      r.pid,           r.include_process_tree,        r.acknowledge_process_audio,
      r.no_microphone, r.expected_creation_time.text, r.expected_image_path};
}

// The library's bound holds for recordings and imports that run at once. A start
// counts the library with the recording's lock held, together with everything under
// way (the recording, sealed into the library when it ends, and the imports holding a
// place). An import takes its place under that lock first, with the count of what is
// under way then, and scans and writes without the lock, so a status poll or a Stop
// never waits for its scan. Its place is given back only once its document is written
// (or it gave up), so whatever counts after the place is taken finds the import either
// as a place or as a document, and the last of several imports to take its place
// counts all the others.
Result<void> check_library_room(AudioState& state, RecordingSession& session) {
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto roots = recording_root_for_library(state);
  if (!roots) return std::unexpected(roots.error());
  platform::Platform& p = state.platform;
  auto room = audio::check_library_room({p.files, p.directories}, data_dir->text(), *roots,
                                         library_items_under_way(session, p.clock));
  if (!room) return fail(format_prefixed_error(room.error()));
  return {};
}

// An import's place in the library from its count to its document.
class ImportPlace {
 public:
  static Result<ImportPlace> take(AudioState& state) {
    auto recording = lock_audio_slot(state.recording);
    if (!recording) return std::unexpected(recording.error());
    const std::size_t others = library_items_under_way(**recording, state.platform.clock);
    ++(*recording)->imports_under_way;
    return ImportPlace(state, others);
  }
  ImportPlace(ImportPlace&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), others_under_way_(other.others_under_way_) {}
  ImportPlace(const ImportPlace&) = delete;
  ImportPlace& operator=(const ImportPlace&) = delete;
  ImportPlace& operator=(ImportPlace&&) = delete;
  ~ImportPlace() {
    if (state_) --state_->recording.lock_even_if_poisoned()->imports_under_way;
  }
  // Everything else under way when the place was taken.
  std::size_t others_under_way() const { return others_under_way_; }

 private:
  ImportPlace(AudioState& state, std::size_t others) : state_(&state), others_under_way_(others) {}
  AudioState* state_;
  std::size_t others_under_way_;
};

}  // namespace

Result<ResolvedRecordingSource> probe_recording_source(const RecordingSourceRequest& source) {
  if (const auto* endpoint = std::get_if<EndpointSourceRequest>(&source))
    return resolved(*endpoint);
  if (const auto* process = std::get_if<ProcessSourceRequest>(&source)) return resolved(*process);
  // An automatic recording is always the mix of one endpoint; its process fields go unused.
  const auto& automatic = std::get<AutoSourceRequest>(source);
  if (!automatic.endpoint_id) return fail("自动录音未找到当前活动播放端点；请点击重新检测后重试");
  if (text::trim_unicode_space(*automatic.endpoint_id).empty())
    return fail("自动录音未选择有效播放端点");
  return ResolvedRecordingSource(audio::EndpointRecordingRequest{
      *automatic.endpoint_id, automatic.acknowledge_all_endpoint_audio, automatic.no_microphone});
}

Result<json::Value> start_recording(AudioState& state, const ResolvedRecordingSource& source,
                                    std::uint32_t seconds) {
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  CancelFlag stop = new_cancel_flag();
  if (auto idle = refuse_running_separation(state, "分轨正在运行，请等待结束后再录音"); !idle)
    return std::unexpected(idle.error());
  if (auto idle = hold_idle_analysis(state, "候选分析正在运行"); !idle)
    return std::unexpected(idle.error());
  auto recording = hold_idle_recording(state, "已有录音正在进行");
  if (!recording) return std::unexpected(recording.error());
  if (auto cancelled = cancel_waveform_load(state); !cancelled)
    return std::unexpected(cancelled.error());
  auto root = recording_root_for_paths(state);
  if (!root) return std::unexpected(root.error());
  if (auto room = check_library_room(state, **recording); !room) return std::unexpected(room.error());

  RecordingSession& session = **recording;
  platform::Clock& clock = state.platform.clock;
  session.outcome.reset();
  session.error.reset();
  // A start that fails from here on shows "idle" with no time of its own.
  const auto failed_start = [&](Error error) -> Result<json::Value> {
    session.elapsed_frozen = true;
    session.frozen_elapsed_ms = 0;
    return std::unexpected(std::move(error));
  };
  std::uint64_t creation_time = 0;
  if (const auto* process = std::get_if<ProcessRecordingSource>(&source)) {
    auto parsed = parse_creation_time(process->expected_creation_time);
    if (!parsed) return failed_start(parsed.error());
    creation_time = *parsed;
  }
  auto thread = start_recording_thread(state.platform, source, creation_time, std::move(*root),
                                       seconds, stop);
  if (!thread) return failed_start(thread.error());
  session.stop_flag = std::move(stop);
  session.thread = std::move(*thread);
  session.selected_scope = std::string(recording_scope_of(source));
  init_recording_session_state(session, clock, seconds);
  return recording_status(session, clock);
}

Result<json::Value> list_library(AudioState& state, platform::shell::AssetScope& scope,
                                 const LibraryPageRequest& request) {
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto roots = recording_root_for_library(state);
  if (!roots) return std::unexpected(roots.error());
  platform::Platform& p = state.platform;
  auto page = as_task("录音库扫描任务失败：", [&]() -> Result<audio::LibraryPage> {
    auto listed = audio::list_library_page({p.files, p.directories}, data_dir->text(), *roots,
                                           request.offset, request.limit);
    if (!listed) return fail(format_prefixed_error(listed.error()));
    return std::move(*listed);
  });
  if (!page) return std::unexpected(page.error());
  for (const audio::LibraryEntry& entry : page->entries) {
    if (!entry.playable) continue;
    // An import may name a file its user cannot read: this process, perhaps
    // elevated, never opens such a file to the page on the user's behalf.
    const auto readable = p.files.readable_by_desktop_user(entry.source_path);
    if (!readable || !*readable) continue;
    if (auto granted = scope.allow_file(entry.source_path); !granted)
      return fail("授权本地音频试听失败：" + granted.error().message);
  }
  return audio::library_page_json(*page);
}

Result<json::Value> import_file_blocking(AudioState& state, const std::string& data_dir,
                                         const std::vector<std::string>& roots, const audio::SourceFile& source) {
  platform::Platform& p = state.platform;
  const std::string& path = source.path;
  const std::atomic<bool> never(false);
  auto summary = audio::decode_media(p.files, source, never);
  if (!summary) return fail(format_prefixed_error(summary.error()));
  const audio::DecodedMediaSummary media{summary->source_sha256, summary->source_bytes,
                                         summary->sample_rate, summary->channels, summary->frames};
  auto place = ImportPlace::take(state);
  if (!place) return std::unexpected(place.error());
  auto entry = audio::import_into_library({p.files, p.random, p.clock, p.processes}, p.directories, data_dir, roots,
                                          path, media, place->others_under_way());
  if (!entry) return fail(format_prefixed_error(entry.error()));
  // The reply carries the path as a JSON text, which only Unicode can be.
  if (!text::is_valid_utf8(path))
    return fail("导入结果序列化失败：所选路径不是有效的 Unicode 文本");
  auto entry_value = json::parse(audio::import_entry_json(*entry));
  if (!entry_value) return fail("导入结果序列化失败：" + entry_value.error().message);
  return json::Value::object({{"entry", std::move(*entry_value)},
                              {"evidence_scope", std::string(kImportScope)},
                              {"summary", audio::media_summary_sorted_json(*summary)}});
}

std::vector<app::CommandSpec> audio_library_commands(const config::PickedPlaces& picked) {
  return {
      {"audio_recording_start", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<RecordingStartRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         auto source = as_task("录音来源探测任务失败：",
                               [&] { return probe_recording_source(request->source); });
         if (!source) return std::unexpected(source.error());
         return start_recording(**state, *source, request->seconds);
       }},
      {"audio_library_list", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<LibraryPageRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return list_library(**state, in.app().asset_scope(), *request);
       }},
      {"audio_import_file", app::CommandMode::Async,
       [opened = picked.opened](app::CommandInputs& in) -> Result<json::Value> {
         auto path = in.required<std::string>("path");
         if (!path) return std::unexpected(path.error());
         // The listing opens an import's file to the page: only a file the user chose.
         if (auto chosen = opened->check(*path); !chosen) return std::unexpected(chosen.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         auto data_dir = audio_data_dir_required(**state);
         if (!data_dir) return std::unexpected(data_dir.error());
         auto roots = recording_root_for_library(**state);
         if (!roots) return std::unexpected(roots.error());
         return as_task("音频导入任务失败：", [&]() -> Result<json::Value> {
           // Held for the whole import: what is decoded, through the held handle, is the
           // file picked.
           auto held = platform::hold_picked_file((*state)->platform.files, *path);
           if (!held) return std::unexpected(held.error());
           return import_file_blocking(**state, data_dir->text(), *roots, audio::SourceFile(*path, held->handle()));
         });
       }},
  };
}

}  // namespace kova::ipc

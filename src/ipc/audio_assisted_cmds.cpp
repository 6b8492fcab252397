#include "ipc/audio_assisted_cmds.h"

#include <chrono>
#include <functional>
#include <string_view>

#include "engine/owned_paths.h"
#include "ipc/audio_job_checks.h"
#include "ipc/task_failure.h"
#include "offline/assisted_eq.h"
#include "platform/picked_file.h"

namespace kova::ipc {
namespace {

// How often a work waiting for the gate looks at its flag.
constexpr auto kGatePoll = std::chrono::milliseconds(5);

// What tells the two commands apart.
struct AssistedKind {
  const char* busy;
  const char* join_failure;
  const char* superseded;
  const char* cancelled;
};
constexpr AssistedKind kPreview{"录音或实时链路运行中，停止后再执行脚步参考测量", "辅助调音线程失败：",
                                "辅助调音请求已被更新的请求取消", "辅助调音已取消"};
constexpr AssistedKind kRender{"录音或实时链路运行中，停止后再生成调整后试听", "调整后试听线程失败：",
                               "调整后试听请求已被更新的请求取消", "调整后试听已取消"};

// Waits for the gate until it is had, or the request was superseded or the module
// began to exit (then `cancelled`). A superseded work never holds a pool thread
// waiting behind another.
Result<OfflineGateGuard> wait_for_gate(AudioState& state, const CancelFlag& cancel, const char* cancelled) {
  for (;;) {
    if (cancel->load() || state.exiting.load()) return fail(cancelled);
    if (auto held = state.offline_gate.try_hold()) {
      if (held->poisoned()) return fail(audio_slot_poisoned_text("offline_gate"));
      if (cancel->load() || state.exiting.load()) return fail(cancelled);
      return std::move(*held);
    }
    state.platform.clock.sleep_for(kGatePoll);
  }
}

// The checks a work repeats under the gate: something may have started while it waited.
Result<void> refuse_other_audio_work(AudioState& state) {
  constexpr const char* kBusy = "录音、实时链路或离线研究任务正在运行";
  if (auto idle = hold_idle_recording(state, kBusy); !idle) return std::unexpected(idle.error());
  if (auto idle = refuse_running_route(state, kBusy); !idle) return idle;
  if (auto idle = refuse_running_separation(state, kBusy); !idle) return idle;
  if (auto idle = hold_idle_analysis(state, "分析正在运行"); !idle) return std::unexpected(idle.error());
  return {};
}

// The command's own checks before any file is touched.
Result<void> refuse_busy_engine(AudioState& state, const AssistedKind& kind) {
  if (auto idle = hold_idle_recording(state, kind.busy); !idle) return std::unexpected(idle.error());
  if (auto idle = refuse_running_route(state, kind.busy); !idle) return idle;
  if (auto idle = hold_idle_analysis(state, "候选分析尚未结束"); !idle) return std::unexpected(idle.error());
  return refuse_running_separation(state, "离线研究任务尚未结束");
}

const std::string* path_of(const Result<json::Value>& outcome) {
  if (!outcome) return nullptr;
  const json::Value* path = outcome->find("path");
  return path ? path->as_string() : nullptr;
}

// The newest request's flag into the slot, the one before it raised.
Result<CancelFlag> take_assisted_turn(AudioState& state) {
  CancelFlag flag = new_cancel_flag();
  auto slot = lock_audio_slot(state.assisted);
  if (!slot) return std::unexpected(slot.error());
  if (CancelFlag earlier = std::exchange(**slot, flag)) earlier->store(true);
  return flag;
}

using AssistedWork = std::function<Result<json::Value>(const LibraryLocation&, const audio::Uuid&, const CancelFlag&)>;

// The command's checks (`refusal`, when set, answers after the busy checks), the
// work, then the decision under the "assisted" lock whether it still counts: a
// superseded or discarded outcome loses the file it rendered. `deliver` makes the
// current answer.
Result<json::Value> run_assisted(AudioState& state, const AssistedKind& kind, std::string_view entry_id,
                                 const char* refusal, const AssistedWork& work,
                                 const std::function<Result<json::Value>(Result<json::Value>)>& deliver) {
  if (auto idle = refuse_busy_engine(state, kind); !idle) return std::unexpected(idle.error());
  if (refusal) return fail(refusal);
  auto id = parse_labeled_uuid("录音", entry_id);
  if (!id) return std::unexpected(id.error());
  auto location = library_location(state);
  if (!location) return std::unexpected(location.error());
  auto taken = take_assisted_turn(state);
  if (!taken) return std::unexpected(taken.error());
  const CancelFlag flag = *taken;
  Result<json::Value> outcome = as_task(kind.join_failure, [&] { return work(*location, *id, flag); });
  const auto drop_file = [&] {
    if (const std::string* path = path_of(outcome)) (void)audio::delete_owned_file(state.platform.files, *path);
  };
  auto slot = lock_audio_slot(state.assisted);
  if (!slot) {
    drop_file();
    return std::unexpected(slot.error());
  }
  const bool held = **slot == flag;
  if (held) (*slot)->reset();
  // The exit cancels a request even before its hook has reached the slot.
  if (!held || flag->load() || state.exiting.load()) {
    drop_file();
    return fail(kind.superseded);
  }
  return deliver(std::move(outcome));
}

}  // namespace

Result<json::Value> assisted_preview_blocking(AudioState& state, const LibraryLocation& location,
                                              const audio::Uuid& id, const std::optional<Segment>& segment,
                                              const CancelFlag& cancel) {
  auto gate = wait_for_gate(state, cancel, kPreview.cancelled);
  if (!gate) return std::unexpected(gate.error());
  if (auto idle = refuse_other_audio_work(state); !idle) return std::unexpected(idle.error());
  auto entry = resolve_library_entry(state.platform, location, id);
  if (!entry) return std::unexpected(entry.error());
  if (!segment) return fail("请选择脚步参考片段");
  // What is hashed, decoded and hashed again, through the held handle, is the recording's
  // own file.
  auto held = platform::hold_picked_file(state.platform.files, entry->source_path);
  if (!held) return std::unexpected(held.error());
  auto levels = audio::measure_segment_band_levels(state.platform.files,
                                                   audio::SourceFile(entry->source_path, held->handle()),
                                                   {segment->start_seconds, segment->end_seconds}, *cancel);
  if (!levels) return fail(format_prefixed_error(levels.error()));
  if (entry->source_sha256 && *entry->source_sha256 != levels->source_sha256) return fail("来源已改变，请刷新录音库");
  return audio::segment_band_levels_value(*levels);
}

Result<json::Value> assisted_render_blocking(AudioState& state, const LibraryLocation& location,
                                             const audio::Uuid& id, const AssistedRenderRequest& request,
                                             const CancelFlag& cancel) {
  auto gate = wait_for_gate(state, cancel, kRender.cancelled);
  if (!gate) return std::unexpected(gate.error());
  if (auto idle = refuse_other_audio_work(state); !idle) return std::unexpected(idle.error());
  platform::Platform& p = state.platform;
  auto entry = resolve_library_entry(p, location, id);
  if (!entry) return std::unexpected(entry.error());
  auto held = platform::hold_picked_file(p.files, entry->source_path);
  if (!held) return std::unexpected(held.error());
  auto preview = audio::render_assisted_preview({p.files, p.directories}, p.random,
                                                audio::SourceFile(entry->source_path, held->handle()),
                                                location.data_dir.text(), request.basic_dsp,
                                                request.realtime_reference, *cancel);
  if (!preview) return fail(format_prefixed_error(preview.error()));
  const auto differs = [&](const std::optional<std::string>& known) {
    return known && *known != preview->source_sha256;
  };
  if (differs(entry->source_sha256) || differs(request.realtime_reference.source_sha256)) {
    (void)audio::delete_owned_file(p.files, preview->path);
    return fail("来源文件已改变，请刷新录音库后重新生成试听");
  }
  return json::Value::map({
      {"path", preview->path},
      {"entry_id", audio::uuid_text(id)},
      {"source_sha256", preview->source_sha256},
      {"mode", "realtime_reference_dsp"},
      {"evidence_scope", "native_derived_preview_same_dsp_as_live_route"},
  });
}

Result<json::Value> assisted_preview(AudioState& state, const AssistedRequest& request) {
  return run_assisted(
      state, kPreview, request.entry_id,
      request.measure ? nullptr : "当前只支持脚步参考测量，不提供旧版频段试听渲染",
      [&](const LibraryLocation& location, const audio::Uuid& id, const CancelFlag& flag) {
        return assisted_preview_blocking(state, location, id, request.segment, flag);
      },
      [](Result<json::Value> outcome) { return outcome; });
}

Result<json::Value> assisted_render(AudioState& state, platform::shell::AssetScope& scope,
                                    const AssistedRenderRequest& request) {
  return run_assisted(
      state, kRender, request.entry_id, nullptr,
      [&](const LibraryLocation& location, const audio::Uuid& id, const CancelFlag& flag) {
        return assisted_render_blocking(state, location, id, request, flag);
      },
      [&scope](Result<json::Value> outcome) -> Result<json::Value> {
        if (!outcome) return outcome;
        const std::string* path = path_of(outcome);
        if (!path) return fail("调整后试听没有返回有效文件");
        if (auto granted = scope.allow_file(*path); !granted)
          return fail("授权调整后试听失败：" + granted.error().message);
        return outcome;
      });
}

std::vector<app::CommandSpec> audio_assisted_commands() {
  return {
      {"audio_assisted_preview", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<AssistedRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return assisted_preview(**state, *request);
       }},
      {"audio_assisted_render", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<AssistedRenderRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return assisted_render(**state, in.app().asset_scope(), *request);
       }},
  };
}

}  // namespace kova::ipc

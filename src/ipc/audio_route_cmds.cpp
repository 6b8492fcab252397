#include "ipc/audio_route_cmds.h"

#include <algorithm>
#include <variant>

#include "core/text.h"
#include "ipc/audio_route_diagnostics.h"
#include "ipc/audio_route_runtime.h"
#include "ipc/audio_status_json.h"
#include "ipc/task_failure.h"
#include "route/auto_binding.h"
#include "route/endpoint_validation.h"
#include "route/route_controller.h"
#include "route/route_recovery.h"
#include "storage/uuid.h"

namespace kova::ipc {
namespace {

using audio::AudioRouteStatus;

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// A separation job still holding its thread keeps the route from starting.
Result<void> refuse_running_separation(AudioState& state) {
  auto separation = lock_audio_slot(state.separation);
  if (!separation) return std::unexpected(separation.error());
  // A finished job is left for the separation commands to collect.
  if ((*separation)->thread && !(*separation)->thread->finished())
    return fail("分轨正在运行，请等待结束后再启动实时链路");
  return {};
}

// An old route that is no longer live is stopped and let go; a live one refuses.
Result<void> release_ended_route(AudioState& state) {
  auto runtime = lock_audio_slot(state.route_runtime);
  if (!runtime) return std::unexpected(runtime.error());
  std::optional<audio::RouteHandle>& handle = **runtime;
  auto live = held_route_live(handle);
  if (!live) return std::unexpected(live.error());
  if (*live) return fail(kRouteAlreadyRunning);
  if (!handle) return {};
  audio::RouteHandle old = std::move(*handle);
  handle.reset();
  if (auto stopped = audio::stop_route(std::move(old)); !stopped) {
    // `route` inside `route_runtime`: the audio state's lock order.
    return fail(mark_route_start_failed(state, stopped.error()));
  }
  return {};
}

// What the validated pair gives the route.
struct ValidatedPair {
  std::string source_id;
  std::string output_id;
  std::uint32_t sample_rate = 0;
  std::int64_t period_hns = kFallbackDevicePeriodHns;
};

Result<ValidatedPair> validate_pair(AudioState& state, const audio::AudioCapabilityReport& probe,
                                    const audio::PlaybackEndpointInfo& source,
                                    const audio::PlaybackEndpointInfo& output) {
  auto route = lock_audio_slot(state.route);
  if (!route) return std::unexpected(route.error());
  if (auto valid = audio::validate_route_endpoints(**route, source.id, output.id, probe.endpoints); !valid)
    return fail(format_prefixed_error(valid.error()));
  if (!source.mix_format) return fail("声音来源播放端点缺少共享格式");
  return ValidatedPair{source.id, output.id, source.mix_format->sample_rate, route_device_period_hns(source, output)};
}

Result<json::Value> status_answer(const Result<AudioRouteStatus>& status) {
  if (!status) return std::unexpected(status.error());
  return audio_route_status_json(*status);
}

// A row whose body takes only the audio state and answers the route status.
app::CommandSpec route_state_row(std::string_view name, app::CommandMode mode,
                                 Result<AudioRouteStatus> (*body)(AudioState&)) {
  return {name, mode, [body](app::CommandInputs& in) -> Result<json::Value> {
            auto state = in.state<AudioState>("state");
            if (!state) return std::unexpected(state.error());
            return status_answer(body(**state));
          }};
}

Result<audio::Store*> open_store(std::optional<audio::Store>& store) {
  if (!store) return fail("音频数据目录不可用");
  return &*store;
}

}  // namespace

Result<const audio::PlaybackEndpointInfo*> match_user_endpoint(const audio::AudioCapabilityReport& probe,
                                                               const std::string& requested, std::string_view label) {
  for (const audio::PlaybackEndpointInfo& endpoint : probe.endpoints)
    if (endpoint.id == requested) return &endpoint;
  std::vector<std::string> active;
  for (const audio::PlaybackEndpointInfo& e : probe.endpoints)
    if (e.direction == "render" && e.state == "Active") active.push_back(e.name + " [" + e.id + "]");
  std::vector<std::string> problems;
  for (const std::string& error : probe.errors)
    if (!blank(error)) problems.push_back(error);
  std::string refusal = "未找到用户选择的" + std::string(label) + "（" +
                     (blank(requested) ? std::string("请求 ID 为空") : "请求 ID：" + requested) +
                     "）；当前重新枚举到的活动播放端点：" + (active.empty() ? "无活动播放端点" : text::join(active, "；"));
  if (!problems.empty())
    refusal += "。音频设备重新枚举失败：" + text::join(problems, "；") + "。请重新检测后重新选择";
  else
    refusal += "。设备列表可能已变化，请重新检测后重新选择";
  return fail(std::move(refusal));
}

Result<bool> held_route_live(std::optional<audio::RouteHandle>& handle) {
  if (!handle) return false;
  auto read = audio::route_runtime_status(*handle);
  if (!read) return fail(format_prefixed_error(read.error()));
  return read->state == "running" || read->state == "starting";
}

Result<void> refuse_route_recovery(AudioState& state, std::string_view pending, std::string_view unreadable_tail) {
  auto recovery = lock_audio_slot(state.route_recovery);
  if (!recovery) return std::unexpected(recovery.error());
  if (std::holds_alternative<audio::MarkerPresent>(**recovery)) return fail(std::string(pending));
  if (const auto* unreadable = std::get_if<audio::MarkerUnreadable>(&**recovery))
    return fail("实时路由恢复记录无法读取（" + unreadable->reason + "）；请先检查游戏声音输出路径" +
                std::string(unreadable_tail));
  return {};
}

std::int64_t route_device_period_hns(const audio::PlaybackEndpointInfo& source,
                                     const audio::PlaybackEndpointInfo& output) {
  std::int64_t period = 0;
  for (const auto& p : {source.default_period_hns, output.default_period_hns})
    if (p && *p > 0) period = std::max(period, *p);
  return period > 0 ? period : kFallbackDevicePeriodHns;
}

Result<void> managed_route_diagnostics_enabled() {
  if (auto gate = audio::managed_route_unavailable(false, false); !gate) return fail(format_prefixed_error(gate.error()));
  return {};
}

Result<RouteDspSettings> resolve_route_preset(AudioState& state, const std::optional<std::string>& preset_id) {
  if (!preset_id) return RouteDspSettings{RouteContext::default_route_dsp(), std::nullopt};
  auto id = parse_labeled_uuid("实时预设", *preset_id);
  if (!id) return std::unexpected(id.error());
  auto slot = lock_audio_slot(state.store);
  if (!slot) return std::unexpected(slot.error());
  auto store = open_store(**slot);
  if (!store) return std::unexpected(store.error());
  auto preset = (*store)->load_preset(*id);
  if (!preset) return fail(format_prefixed_error(preset.error()));
  switch (preset->kind) {
    case audio::PresetKind::basic_dsp:
      if (!preset->basic_dsp) return fail("基础 DSP 预设缺少实时参数");
      return RouteDspSettings{*preset->basic_dsp, std::nullopt};
    case audio::PresetKind::offline_semantic:
      return fail("离线语义预设不能启动实时链路；请选择基础 EQ 或实时参考增强（脚步）预设");
    case audio::PresetKind::realtime_semantic_experimental:
      if (!preset->basic_dsp) return fail("实时参考预设缺少基础 DSP 参数");
      return RouteDspSettings{*preset->basic_dsp, preset->realtime_reference};
  }
  return fail("基础 DSP 预设缺少实时参数");
}

Result<audio::RouteProfile> resolve_route_profile(AudioState& state, const std::optional<std::string>& profile_id,
                                                  const std::string& source_id, const std::string& output_id) {
  if (state.store_error) return fail("音频数据目录不可用：" + *state.store_error);
  auto slot = lock_audio_slot(state.store);
  if (!slot) return std::unexpected(slot.error());
  auto store = open_store(**slot);
  if (!store) return std::unexpected(store.error());
  auto profiles = (*store)->load_route_profiles();
  if (!profiles) return fail(format_prefixed_error(profiles.error()));
  const auto same_pair = [&](const audio::RouteProfile& p) {
    return p.source_endpoint_id == source_id && p.output_endpoint_id == output_id;
  };
  if (profile_id) {
    auto id = parse_labeled_uuid("实时路由配置", *profile_id);
    if (!id) return std::unexpected(id.error());
    auto found = profiles->profiles.find(*id);
    if (found == profiles->profiles.end()) return fail("指定的实时路由配置不存在，请重新读取后再启动");
    if (!same_pair(found->second)) return fail("指定的实时路由配置与当前输入/输出端点不一致，拒绝猜测或替换路由");
    return found->second;
  }
  // The map is in ascending id order: the first match is the oldest-named pair.
  for (const auto& [id, profile] : profiles->profiles)
    if (same_pair(profile)) return profile;
  audio::RouteProfile fresh;
  fresh.id = *audio::parse_uuid(storage::new_uuid_v4(state.platform.random));
  fresh.name = "实时路由配置";
  fresh.source_endpoint_id = source_id;
  fresh.output_endpoint_id = output_id;
  auto saved = (*store)->save_route_profile(std::move(fresh), std::nullopt);
  if (!saved) return fail(format_prefixed_error(saved.error()));
  return *saved;
}

std::string mark_route_start_failed(AudioState& state, const audio::EngineError& error) {
  if (auto route = lock_audio_slot(state.route)) audio::route_mark_failed(**route, error.code, error.message);
  return format_prefixed_error(error);
}

Result<AudioRouteStatus> route_start_body(AudioState& state, const RouteStartRequest& request) {
  platform::Platform& platform = state.platform;
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  if (auto free = refuse_running_separation(state); !free) return std::unexpected(free.error());
  if (!request.user_prepared_virtual_input)
    return fail(
        "route_user_preparation_required: "
        "请先确认游戏已输出到声音来源播放端点（通常是专用虚拟播放端点），且未同时直出物理耳机");
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  if (auto released = release_ended_route(state); !released) return std::unexpected(released.error());
  if (auto acknowledged = refuse_route_recovery(
          state, "检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再点击恢复确认", "，再确认恢复");
      !acknowledged)
    return std::unexpected(acknowledged.error());

  const audio::AudioCapabilityReport probe = audio::probe_audio_endpoints(platform.audio);
  if (!probe.virtual_source_endpoint_id)
    return fail("未检测到唯一受支持的虚拟游戏输入端点：" + probe.virtual_source_reason);
  auto source = match_user_endpoint(probe, *probe.virtual_source_endpoint_id, kRouteStartLabelSource);
  if (!source) return std::unexpected(source.error());
  auto output = match_user_endpoint(probe, request.output_endpoint_id, kRouteLabelOutput);
  if (!output) return std::unexpected(output.error());
  auto pair = validate_pair(state, probe, **source, **output);
  if (!pair) return std::unexpected(pair.error());

  auto dsp = resolve_route_preset(state, request.preset_id);
  if (!dsp) return std::unexpected(dsp.error());
  auto profile = resolve_route_profile(state, request.route_profile_id, pair->source_id, pair->output_id);
  if (!profile) return std::unexpected(profile.error());

  auto folder = audio_data_dir_required(state);
  if (!folder) return std::unexpected(folder.error());
  auto marker = audio::write_route_recovery_marker(platform.files, platform.random, platform.processes, platform.clock, *folder);
  if (!marker) return fail(format_prefixed_error(marker.error()));
  {
    auto recovery = lock_audio_slot(state.route_recovery);
    if (!recovery) return std::unexpected(recovery.error());
    **recovery = audio::MarkerPresent{std::move(*marker)};
  }

  audio::RouteConfig config;
  config.source_endpoint_id = pair->source_id;
  config.output_endpoint_id = pair->output_id;
  config.dsp = dsp->basic_dsp;
  config.reference = dsp->realtime_reference;
  config.buffer_hns = static_cast<std::uint64_t>(pair->period_hns);
  config.sample_rate = pair->sample_rate;
  config.test_signal = false;
  auto started = audio::start_route(audio::route_system(platform), std::move(config));
  if (!started) return fail(mark_route_start_failed(state, started.error()));
  {
    auto runtime = lock_audio_slot(state.route_runtime);
    if (!runtime) return std::unexpected(runtime.error());
    (*runtime)->reset();
    (*runtime)->emplace(std::move(*started));
  }
  {
    auto context = lock_audio_slot(state.route_context);
    if (!context) return std::unexpected(context.error());
    RouteContext fresh;
    fresh.basic_dsp = dsp->basic_dsp;
    fresh.realtime_reference = dsp->realtime_reference;
    fresh.preset_id = request.preset_id;
    fresh.applied_preset_id = request.preset_id;
    **context = std::move(fresh);
  }
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    audio::route_mark_running(**route, request.preset_id, std::nullopt, false);
    audio::record_route_start_detail(**route, audio::uuid_text(profile->id));
  }
  return route_recovery_status(state);
}

std::vector<app::CommandSpec> audio_route_commands(app::ProcessServices& services) {
  // The probe reads the machine only: no slot, no lock; it may run beside anything,
  // the route included.
  auto probe = [&core_audio = services.platform.audio] {
    return as_task(kProbeTaskFailed, [&]() -> Result<audio::AudioCapabilityReport> {
      return audio::probe_audio_endpoints(core_audio);
    });
  };
  return {
      {"audio_capability_probe", app::CommandMode::Async,
       [probe](app::CommandInputs&) -> Result<json::Value> {
         auto report = probe();
         if (!report) return std::unexpected(report.error());
         return audio::capability_report_json(*report);
       }},
      {"audio_endpoint_list", app::CommandMode::Async,
       [probe](app::CommandInputs&) -> Result<json::Value> {
         auto report = probe();
         if (!report) return std::unexpected(report.error());
         json::Value list = json::Value::array();
         for (const audio::PlaybackEndpointInfo& endpoint : report->endpoints)
           list.push_back(audio::endpoint_info_json(endpoint));
         return list;
       }},
      {"audio_route_start", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<RouteStartRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("app");
         if (!state) return std::unexpected(state.error());
         return as_task(kRouteStartTaskFailed,
                        [&]() -> Result<json::Value> { return status_answer(route_start_body(**state, *request)); });
       }},
      // Async: the stop joins the route thread.
      route_state_row("audio_route_stop", app::CommandMode::Async, route_stop_body),
      route_state_row("audio_route_status", app::CommandMode::Sync, route_status_body),
      {"audio_route_validate", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto source = in.required<std::string>("sourceEndpointId");
         if (!source) return std::unexpected(source.error());
         auto output = in.required<std::string>("outputEndpointId");
         if (!output) return std::unexpected(output.error());
         if (auto gate = managed_route_diagnostics_enabled(); !gate) return std::unexpected(gate.error());
         return json::Value(nullptr);
       }},
      audio_route_self_test_command(),
      {"audio_route_recovery_ack", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto confirmed = in.required<bool>("confirmManualRecovery");
         if (!confirmed) return std::unexpected(confirmed.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return status_answer(acknowledge_route_recovery(*confirmed, **state));
       }},
      {"audio_preview_update", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<AudioPreviewUpdateRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return status_answer(preview_update_body(**state, *request));
       }},
  };
}

}  // namespace kova::ipc

#include "support/audio_drive/route_steps.h"

#include "devices/endpoint_probe.h"
#include "engine/engine_folders.h"
#include "route/endpoint_validation.h"
#include "route/route_controller.h"
#include "route/route_recovery.h"
#include "route/route_status.h"
#include "support/audio_drive/step_answers.h"

namespace kova::testing {
namespace {

using json::Value;

std::optional<std::string> text_of(const Value& step, const char* name) {
  const Value* v = step.find(name);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

Value runtime_json(const audio::RouteRuntimeState& r) {
  const auto text = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(nullptr); };
  return Value::object({{"source_endpoint_id", r.source_endpoint_id},
                        {"output_endpoint_id", r.output_endpoint_id},
                        {"error_code", text(r.error_code)},
                        {"error_message", text(r.error_message)},
                        {"playback_clock", audio::playback_clock_json(r.playback_clock)},
                        {"state", r.state},
                        {"mode", r.mode},
                        {"runtime", r.runtime},
                        {"frames_processed", r.frames_processed},
                        {"discontinuities", r.discontinuities},
                        {"queue_overflows", r.queue_overflows},
                        {"output_underflows", r.output_underflows},
                        {"queue_frames", r.queue_frames},
                        {"queue_high_watermark_frames", r.queue_high_watermark_frames},
                        {"estimated_latency_ms", r.estimated_latency_ms},
                        {"dsp_cpu_percent", r.dsp_cpu_percent},
                        {"dsp_blocks", r.dsp_blocks},
                        {"dsp_processing_micros", r.dsp_processing_micros},
                        {"dsp_max_block_micros", r.dsp_max_block_micros},
                        {"dsp_p50_block_micros", r.dsp_p50_block_micros},
                        {"dsp_p95_block_micros", r.dsp_p95_block_micros},
                        {"dsp_p99_block_micros", r.dsp_p99_block_micros},
                        {"dsp_deadline_misses", r.dsp_deadline_misses},
                        {"sample_rate", r.sample_rate},
                        {"captured_peak", static_cast<double>(r.captured_peak)}});
}

Value runtime_answer(const audio::EngineResult<audio::RouteRuntimeState>& r) {
  return r ? value_answer(runtime_json(*r)) : error_answer(r.error());
}

// The preset a step names: "dsp" (object or array form) and "reference".
Result<std::pair<audio::BasicDsp, std::optional<audio::RealtimeReference>>> preset_of(const Value& step) {
  const Value* dsp = step.find("dsp");
  if (!dsp) return fail("路由步骤缺少 \"dsp\"");
  auto basic = audio::basic_dsp_from_json(*dsp);
  if (!basic) return fail("\"dsp\": " + basic.error().message);
  std::optional<audio::RealtimeReference> reference;
  if (const Value* r = step.find("reference"); r && !r->is_null()) {
    auto read = audio::realtime_reference_from_json(*r);
    if (!read) return fail("\"reference\": " + read.error().message);
    reference = std::move(*read);
  }
  return std::pair{std::move(*basic), std::move(reference)};
}

Result<audio::RouteConfig> config_of(const Value& step) {
  const Value* c = step.find("config");
  if (!c || !c->is_object()) return fail("\"start_route\" 需要 \"config\" 对象");
  audio::RouteConfig config;
  auto source = text_of(*c, "source_endpoint_id");
  auto output = text_of(*c, "output_endpoint_id");
  if (!source || !output) return fail("\"config\" 需要 source_endpoint_id 和 output_endpoint_id");
  config.source_endpoint_id = *source;
  config.output_endpoint_id = *output;
  auto preset = preset_of(*c);
  if (!preset) return std::unexpected(preset.error());
  config.dsp = std::move(preset->first);
  config.reference = std::move(preset->second);
  if (const Value* v = c->find("buffer_hns"); v && v->as_u64()) config.buffer_hns = *v->as_u64();
  if (const Value* v = c->find("sample_rate"); v && v->as_u64()) config.sample_rate = static_cast<std::uint32_t>(*v->as_u64());
  if (const Value* v = c->find("test_signal"); v && v->as_bool()) config.test_signal = *v->as_bool();
  return config;
}

Value marker_json(const audio::RecoveryMarkerState& state) {
  if (const auto* p = std::get_if<audio::MarkerPresent>(&state)) return Value::object({{"present", p->bytes}});
  if (const auto* u = std::get_if<audio::MarkerUnreadable>(&state)) return Value::object({{"unreadable", u->reason}});
  return Value::object({{"absent", nullptr}});
}

}  // namespace

struct RouteSteps::Held {
  std::optional<audio::RouteHandle> route;
  audio::AudioRouteStatus status;
  audio::RecoveryMarkerState marker;
};

RouteSteps::RouteSteps(platform::Platform& platform) : platform_(platform), held_(std::make_unique<Held>()) {}
RouteSteps::~RouteSteps() = default;

std::optional<Result<Value>> RouteSteps::run(const std::string& op, const Value& step) {
  Held& h = *held_;
  if (op == "validate_route_endpoints") {
    auto source = text_of(step, "source");
    auto output = text_of(step, "output");
    if (!source || !output) return fail("\"validate_route_endpoints\" 需要 source 和 output");
    const audio::AudioCapabilityReport probe = audio::probe_audio_endpoints(platform_.audio);
    auto ok = audio::validate_route_endpoints(h.status, *source, *output, probe.endpoints);
    if (ok) return value_answer(audio::route_status_json(h.status));
    Value answer = error_answer(ok.error());
    answer.insert("status", audio::route_status_json(h.status));
    return answer;
  }
  if (op == "start_route") {
    auto config = config_of(step);
    if (!config) return std::unexpected(config.error());
    if (h.route) return fail("本次运行已有实时链路");
    auto started = audio::start_route(audio::route_system(platform_), std::move(*config));
    if (!started) return error_answer(started.error());
    h.route.emplace(std::move(*started));
    return value_answer(nullptr);
  }
  if (op == "route_runtime_status" || op == "stop_route" || op == "update_route_preset") {
    if (!h.route) return fail("本次运行没有实时链路");
    if (op == "route_runtime_status") return runtime_answer(audio::route_runtime_status(*h.route));
    if (op == "stop_route") {
      audio::RouteHandle handle = std::move(*h.route);
      h.route.reset();
      return runtime_answer(audio::stop_route(std::move(handle)));
    }
    auto preset = preset_of(step);
    if (!preset) return std::unexpected(preset.error());
    auto updated = audio::update_route_preset(*h.route, std::move(preset->first), std::move(preset->second));
    return updated ? value_answer(nullptr) : error_answer(updated.error());
  }
  if (op == "route_thread_finished") return value_answer(h.route ? audio::route_thread_finished(*h.route) : false);
  if (op.starts_with("route_mark") || op.starts_with("record_") || op == "route_status" ||
      op == "route_refresh_running" || op == "route_manual_recovery_ack" || op == "copy_route_counters")
    return run_status_step(op, step);
  if (op.ends_with("_route_recovery_marker")) return run_marker_step(op, step);
  return std::nullopt;
}

Result<Value> RouteSteps::run_status_step(const std::string& op, const Value& step) {
  audio::AudioRouteStatus& s = held_->status;
  if (op == "route_mark_running") {
    const Value* automatic = step.find("auto_applied");
    audio::route_mark_running(s, text_of(step, "preset_id"), text_of(step, "active_game_id"),
                              automatic && automatic->as_bool().value_or(false));
  } else if (op == "route_refresh_running") {
    audio::route_refresh_running(s);
  } else if (op == "route_mark_failed") {
    audio::route_mark_failed(s, text_of(step, "error_code").value_or(""), text_of(step, "error_message").value_or(""));
  } else if (op == "route_mark_stopped") {
    audio::route_mark_stopped(s, text_of(step, "note"));
  } else if (op == "route_manual_recovery_ack") {
    audio::route_manual_recovery_ack(s);
  } else if (op == "record_route_start_detail") {
    audio::record_route_start_detail(s, text_of(step, "route_profile_id"));
  } else if (op == "record_auto_apply_detail") {
    audio::record_auto_apply_detail(s, text_of(step, "auto_apply_notice"));
  } else if (op == "copy_route_counters") {
    if (!held_->route) return fail("本次运行没有实时链路");
    auto runtime = audio::route_runtime_status(*held_->route);
    if (!runtime) return error_answer(runtime.error());
    audio::copy_route_counters(s, *runtime);
  } else if (op != "route_status") {
    return fail("未知的路由状态步骤: " + op);
  }
  return value_answer(audio::route_status_json(s));
}

Result<Value> RouteSteps::run_marker_step(const std::string& op, const Value& step) {
  platform::FileSystem& files = platform_.files;
  audio::EngineResult<audio::CheckedPath> folder = std::unexpected(audio::EngineError{});
  if (auto given = text_of(step, "folder"))
    folder = audio::check_safe_path(files, *given);
  else if (auto roots = audio::resolve_audio_data_roots(platform_.environment, files))
    folder = roots->roaming;
  else
    folder = std::unexpected(roots.error());
  if (op == "load_route_recovery_marker") {
    held_->marker = audio::load_route_recovery_marker(
        files, folder ? std::optional<audio::CheckedPath>(*folder) : std::optional<audio::CheckedPath>());
    return value_answer(marker_json(held_->marker));
  }
  if (!folder) return error_answer(folder.error());
  if (op == "write_route_recovery_marker") {
    auto bytes = audio::write_route_recovery_marker(files, platform_.random, platform_.processes, platform_.clock, *folder);
    if (!bytes) return error_answer(bytes.error());
    held_->marker = audio::MarkerPresent{*bytes};
    return value_answer(*bytes);
  }
  if (op == "clear_route_recovery_marker") {
    std::string expected;
    if (auto given = text_of(step, "expected"))
      expected = *given;
    else if (const auto* present = std::get_if<audio::MarkerPresent>(&held_->marker))
      expected = present->bytes;
    auto cleared = audio::clear_route_recovery_marker(files, *folder, expected);
    if (!cleared) return error_answer(cleared.error());
    held_->marker = audio::MarkerAbsent{};
    return value_answer(nullptr);
  }
  return fail("未知的恢复记录步骤: " + op);
}

}  // namespace kova::testing

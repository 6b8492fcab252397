/*
 * Decides whether a chosen source and output endpoint can form a route, and turns the answer into
 * a status record. validate_route_endpoints hands both ids to check_pair, which runs the smaller
 * checks in a fixed order and stops at the first refusal. Matching yields pointers into the
 * caller's endpoint list, so that list must stay alive while they are used. Success gives the
 * common sample rate for the validated status; a refusal fills a failed status and is returned as
 * well.
 */
#include "route/endpoint_validation.h"

namespace kova::audio {
namespace {

constexpr std::size_t kMaxEndpointIdBytes = 2048;
constexpr const char* kSourceRole = "输入";
constexpr const char* kOutputRole = "输出";

std::string role_text(std::string_view role, std::string_view rest) { return std::string(role) + std::string(rest); }

// True for U+0000..U+001F, U+007F and the two-byte encodings of U+0080..U+009F.
bool holds_control_character(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
    // negative, and the test below would refuse every non-ASCII id.
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // In valid UTF-8, 0xC2 occurs only as the first byte of a two-byte character, so C2 85
    // (U+0085) is caught while C2 A0 (U+00A0) passes. The length test keeps the look-ahead inside
    // the view.
    if (byte == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The out pointers are set only once both ids have matched, so after an error they may still be
// null; read them only on success.
EngineResult<std::uint32_t> check_pair(const std::string& source_id, const std::string& output_id,
                                       std::span<const PlaybackEndpointInfo> endpoints,
                                       const PlaybackEndpointInfo*& source, const PlaybackEndpointInfo*& output) {
  if (auto ok = check_distinct_endpoints(source_id, output_id); !ok) return std::unexpected(ok.error());
  auto s = match_endpoint_exactly(endpoints, source_id);
  if (!s) return std::unexpected(s.error());
  auto o = match_endpoint_exactly(endpoints, output_id);
  if (!o) return std::unexpected(o.error());
  source = *s;
  output = *o;
  if (auto ok = check_endpoint_active_render(*source, kSourceRole); !ok) return std::unexpected(ok.error());
  if (auto ok = check_endpoint_active_render(*output, kOutputRole); !ok) return std::unexpected(ok.error());
  // Presence of both formats is checked before either format's shape.
  if (!source->mix_format) return engine_fail("route_format_unavailable", role_text("未读取到输入", "端点的共享混音格式"));
  // A six-channel source paired with an output that has no format therefore reports
  // route_format_unavailable, not route_format_unsupported. Past this point both formats can be
  // dereferenced.
  if (!output->mix_format) return engine_fail("route_format_unavailable", role_text("未读取到输出", "端点的共享混音格式"));
  if (auto ok = check_endpoint_format(*source->mix_format, kSourceRole); !ok) return std::unexpected(ok.error());
  if (auto ok = check_endpoint_format(*output->mix_format, kOutputRole); !ok) return std::unexpected(ok.error());
  // The shape check does not look at the rate, so 48000 Hz against 44100 Hz gets this far and is
  // refused here.
  if (source->mix_format->sample_rate != output->mix_format->sample_rate)
    return engine_fail("route_format_mismatch", "输入和输出采样率不同；本阶段拒绝隐式重采样");
  return source->mix_format->sample_rate;
}

}  // namespace

EngineResult<void> check_endpoint_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxEndpointIdBytes || holds_control_character(id))
    return engine_fail("invalid_endpoint_id", "播放端点 ID 为空、过长或包含控制字符");
  return {};
}

EngineResult<void> check_distinct_endpoints(std::string_view source_id, std::string_view output_id) {
  if (auto ok = check_endpoint_id(source_id); !ok) return ok;
  if (auto ok = check_endpoint_id(output_id); !ok) return ok;
  if (source_id == output_id) return engine_fail("route_same_endpoint", "输入播放端点和输出耳机端点不能是同一个设备");
  return {};
}

EngineResult<const PlaybackEndpointInfo*> match_endpoint_exactly(std::span<const PlaybackEndpointInfo> endpoints,
                                                                 std::string_view id) {
  const PlaybackEndpointInfo* found = nullptr;
  for (const PlaybackEndpointInfo& entry : endpoints) {
    if (entry.id != id) continue;
    // The scan goes on after a hit so that a second entry with the same id is refused instead of
    // the first one silently winning.
    if (found) return engine_fail("route_endpoint_ambiguous", "端点 ID 不唯一，拒绝按名称或顺序猜测路由");
    found = &entry;
  }
  if (!found) return engine_fail("route_endpoint_not_found", "未找到用户精确选择的播放端点: " + std::string(id));
  return found;
}

EngineResult<void> check_endpoint_active_render(const PlaybackEndpointInfo& endpoint, std::string_view role) {
  if (endpoint.direction != "render" || endpoint.state != "Active")
    return engine_fail("route_endpoint_unavailable", role_text(role, "端点必须是活动的 render 播放端点"));
  if (!endpoint.errors.empty())
    return engine_fail("route_probe_incomplete", role_text(role, "端点的设备探针存在错误，拒绝继续验证"));
  return {};
}

EngineResult<void> check_endpoint_format(const MixFormat& format, std::string_view role) {
  // Container and valid bits are tested apart: 24 valid bits in a 32-bit container fail, and so
  // does 32-bit integer audio.
  if (format.channels != 2 || format.storage_bits != 32 || format.valid_bits != 32 || format.sample_type != "float")
    return engine_fail("route_format_unsupported", role_text(role, "端点必须是 float32 双声道；不擅自下混或改变声道"));
  return {};
}

// Checks nothing itself and marks whatever pair it gets as validated, so call it only with
// endpoints and a rate that check_pair accepted.
AudioRouteStatus describe_endpoint_pair(const PlaybackEndpointInfo& source, const PlaybackEndpointInfo& output,
                                        std::uint32_t sample_rate) {
  AudioRouteStatus s;
  s.state = RouteState::validated;
  s.route_contract = "virtual_input_loopback_dsp_unstarted";
  s.source_endpoint_id = source.id;
  s.output_endpoint_id = output.id;
  s.sample_rate = sample_rate;
  s.warnings = {"输入范围是所选播放端点的全部混音，可能包含其他应用和队友语音，不等于仅某个游戏",
                "本次只完成设备身份/状态/格式校验，未启动捕获、播放或系统路由修改",
                "立体声/HRTF/距离保真、反馈防止、延迟和崩溃保声尚未由实时链验证"};
  s.evidence_scope = "selected_active_render_endpoints_format_only_no_stream_started";
  return s;
}

EngineResult<void> validate_route_endpoints(AudioRouteStatus& status, const std::string& source_id,
                                            const std::string& output_id,
                                            std::span<const PlaybackEndpointInfo> endpoints) {
  const PlaybackEndpointInfo* source = nullptr;
  const PlaybackEndpointInfo* output = nullptr;
  auto rate = check_pair(source_id, output_id, endpoints, source, output);
  if (rate) {
    status = describe_endpoint_pair(*source, *output, *rate);
    return {};
  }
  // Built from a fresh record so that no field of the earlier status survives. The ids come from
  // the request, since a refused id may have no entry in the list.
  AudioRouteStatus failed;
  failed.state = RouteState::failed;
  failed.source_endpoint_id = source_id;
  failed.output_endpoint_id = output_id;
  failed.error_code = rate.error().code;
  failed.error_message = rate.error().message;
  status = std::move(failed);
  return std::unexpected(rate.error());
}

}  // namespace kova::audio

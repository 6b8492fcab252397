// Route endpoint validation over hand-built probe entries: the id rule, exact matching,
// the order in which a pair with several faults is judged, and the status each
// outcome leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "route/endpoint_validation.h"

namespace kova::audio {
namespace {

const std::string kValidationCable = "{0.0.0.00000000}.{cable}";
const std::string kValidationPhones = "{0.0.0.00000000}.{phones}";

MixFormat float_stereo(std::uint32_t rate) { return MixFormat{rate, 2, 32, 32, "float", 3}; }

// Builds an entry that passes validation as it stands, so a test changes just the field whose
// fault it wants to see. Passing nullopt gives an endpoint whose mix format could not be read.
PlaybackEndpointInfo render(const std::string& id, std::optional<MixFormat> format = float_stereo(48000)) {
  PlaybackEndpointInfo e;
  e.id = id;
  e.name = id;
  e.direction = "render";
  e.state = "Active";
  e.mix_format = std::move(format);
  return e;
}

// Joins code and message, so one comparison pins both.
std::string shown(const EngineResult<void>& r) { return r ? "ok" : r.error().code + ": " + r.error().message; }

TEST(EndpointValidationTest, TheIdRuleCountsBytesAndRefusesControlCharacters) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // The limit is in bytes: 2048 pass and 2049 do not. Control characters are judged as decoded
  // characters: C2 85 is U+0085, a control, while C2 A0 is U+00A0 and passes although it starts
  // with the same byte. The literals are split before b because a hex escape takes in all hex
  // digits that follow, so \x7F and b would otherwise be read as one escape.
  const std::vector<Case> cases = {
      {std::string(2048, 'a'), true},  {std::string(2049, 'a'), false}, {"", false},
      {"a\tb", false},                 {"a\x7F" "b", false},          {"a\xC2\x85" "b", false},
      {"a\xC2\xA0" "b", true},         {"端点", true},                 {"a\x1F", false}};
  for (const Case& c : cases) {
    const auto r = check_endpoint_id(c.id);
    EXPECT_EQ(r.has_value(), c.accepted) << c.id.size() << " bytes";
    if (!r) {
      EXPECT_EQ(shown(r), "invalid_endpoint_id: 播放端点 ID 为空、过长或包含控制字符");
    }
  }
}

TEST(EndpointValidationTest, EachFaultGivesItsErrorInTheChecksOrder) {
  PlaybackEndpointInfo microphone = render("{0.0.1.00000000}.{mic}");
  microphone.direction = "capture";
  // Active, render and float stereo, so the probe's error list is the one thing that can refuse
  // it.
  PlaybackEndpointInfo unnamed = render(kValidationCable);
  unnamed.errors = {"读取友好名称失败"};
  PlaybackEndpointInfo integer24 = render(kValidationCable, MixFormat{48000, 2, 32, 24, "integer", 3});
  PlaybackEndpointInfo disabled = render(kValidationPhones);
  disabled.state = "Disabled";
  struct Case {
    const char* what;
    std::string source, output;
    std::vector<PlaybackEndpointInfo> endpoints;
    std::string expected;
  };
  // Several rows carry two faults to fix which is reported. Equal ids are refused even with
  // nothing listed, so that check precedes the lookup. A malformed output id wins over a missing
  // source, so both ids are checked before either is looked up. An output without a format wins
  // over a 24-bit source, so both formats must be present before either is judged. The rate row
  // has two float stereo formats, so nothing but the rate differs.
  const std::vector<Case> cases = {
      {"same id, unlisted", "x", "x", {}, "route_same_endpoint: 输入播放端点和输出耳机端点不能是同一个设备"},
      {"bad output id before a missing source", "missing", "a\tb", {},
       "invalid_endpoint_id: 播放端点 ID 为空、过长或包含控制字符"},
      {"case only", kValidationCable, "{0.0.0.00000000}.{PHONES}", {render(kValidationCable), render(kValidationPhones)},
       "route_endpoint_not_found: 未找到用户精确选择的播放端点: {0.0.0.00000000}.{PHONES}"},
      {"listed twice", kValidationCable, kValidationPhones, {render(kValidationCable), render(kValidationPhones), render(kValidationPhones)},
       "route_endpoint_ambiguous: 端点 ID 不唯一，拒绝按名称或顺序猜测路由"},
      {"capture as output", kValidationCable, microphone.id, {render(kValidationCable), microphone},
       "route_endpoint_unavailable: 输出端点必须是活动的 render 播放端点"},
      {"disabled output", kValidationCable, kValidationPhones, {render(kValidationCable), disabled},
       "route_endpoint_unavailable: 输出端点必须是活动的 render 播放端点"},
      {"probe error on the source", kValidationCable, kValidationPhones, {unnamed, render(kValidationPhones)},
       "route_probe_incomplete: 输入端点的设备探针存在错误，拒绝继续验证"},
      {"24-bit source, output without a format", kValidationCable, kValidationPhones, {integer24, render(kValidationPhones, std::nullopt)},
       "route_format_unavailable: 未读取到输出端点的共享混音格式"},
      {"24-bit source", kValidationCable, kValidationPhones, {integer24, render(kValidationPhones)},
       "route_format_unsupported: 输入端点必须是 float32 双声道；不擅自下混或改变声道"},
      {"mono output", kValidationCable, kValidationPhones, {render(kValidationCable), render(kValidationPhones, MixFormat{48000, 1, 32, 32, "float", 4})},
       "route_format_unsupported: 输出端点必须是 float32 双声道；不擅自下混或改变声道"},
      {"48 vs 44.1 kHz", kValidationCable, kValidationPhones, {render(kValidationCable), render(kValidationPhones, float_stereo(44100))},
       "route_format_mismatch: 输入和输出采样率不同；本阶段拒绝隐式重采样"},
  };
  for (const Case& c : cases) {
    AudioRouteStatus status;
    // A leftover warning, there to show that a failing validation clears what an earlier one left.
    status.warnings = {"earlier"};
    const auto r = validate_route_endpoints(status, c.source, c.output, c.endpoints);
    EXPECT_EQ(shown(r), c.expected) << c.what;
    EXPECT_EQ(status.state, RouteState::failed) << c.what;
    EXPECT_EQ(status.route_contract, "not_prepared");
    EXPECT_TRUE(status.warnings.empty()) << c.what;
    // No rate is reported after a failure, even in the rows where both formats were readable.
    EXPECT_EQ(status.sample_rate, std::nullopt);
    // The requested ids are kept on failure, including one that breaks the id rule, so the status
    // still tells which pair was refused.
    EXPECT_EQ(status.source_endpoint_id, c.source);
    EXPECT_EQ(status.output_endpoint_id, c.output);
    // The status must carry the same code and message as the returned error; joined the same way,
    // both match one expected string.
    EXPECT_EQ(status.error_code.value_or("") + ": " + status.error_message.value_or(""), c.expected);
    EXPECT_EQ(status.evidence_scope, "no_stream_started_no_system_route_changed");
  }
}

TEST(EndpointValidationTest, APassingPairIsDescribedWithItsRateAndTheThreeNotes) {
  AudioRouteStatus status;
  // Values from an earlier run; the comparison with a freshly built status at the end fails if
  // either survives.
  status.error_code = "old";
  status.frames_processed = 9;
  // The rate is 44100 on both sides, so equality is what counts and not 48000. The last format
  // field differs, 3 against 0x3F, and the pair still passes, so that field is not compared.
  const std::vector<PlaybackEndpointInfo> endpoints = {render(kValidationCable, float_stereo(44100)),
                                                       render(kValidationPhones, MixFormat{44100, 2, 32, 32, "float", 0x3F})};
  ASSERT_EQ(shown(validate_route_endpoints(status, kValidationCable, kValidationPhones, endpoints)), "ok");
  AudioRouteStatus expected;
  expected.state = RouteState::validated;
  expected.route_contract = "virtual_input_loopback_dsp_unstarted";
  expected.source_endpoint_id = kValidationCable;
  expected.output_endpoint_id = kValidationPhones;
  expected.sample_rate = 44100;
  expected.warnings = {"输入范围是所选播放端点的全部混音，可能包含其他应用和队友语音，不等于仅某个游戏",
                       "本次只完成设备身份/状态/格式校验，未启动捕获、播放或系统路由修改",
                       "立体声/HRTF/距离保真、反馈防止、延迟和崩溃保声尚未由实时链验证"};
  expected.evidence_scope = "selected_active_render_endpoints_format_only_no_stream_started";
  // Comparing the whole status also covers the fields not set above, which must hold their
  // defaults.
  EXPECT_EQ(status, expected);
}

}  // namespace
}  // namespace kova::audio

// The endpoint probe on the simulated machine: the default PC's report, the virtual
// playback families, the recording scope by build, and what each failed call leaves.
#include <gtest/gtest.h>

#include "devices/endpoint_probe.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kCable;
using testing::kMicrophone;
using testing::kNvidia;
using testing::kSpeakers;

// Runs the endpoint probe against a simulated machine and checks the report it builds: the
// endpoints with their formats, the virtual cable chosen as source, the recommended recording
// scope and the errors met on the way. A test changes endpoints, the system build or a coming
// call's result, probes again and compares the new report, so changes add up within one test. The
// name classifier and the mix format reader behind the report are also tested directly, without a
// machine.
class EndpointProbeTest : public testing::AudioDeviceTest {
 protected:
  AudioCapabilityReport probe() { return probe_audio_endpoints(platform().audio); }
  // The result points into the report passed in, so it is valid only as long as that report lives
  // and its endpoint list is unchanged. An id that is not listed gives null.
  const PlaybackEndpointInfo* entry(const AudioCapabilityReport& r, const std::string& id) {
    for (const auto& e : r.endpoints)
      if (e.id == id) return &e;
    return nullptr;
  }
  void add_render(const std::string& id, const std::string& name, Value mix_format = Value::object({})) {
    audio(Value::object({{"action", "add"},
                         {"endpoint", Value::object({{"id", id}, {"flow", "render"}, {"name", name},
                                                     {"mix_format", std::move(mix_format)}})}}));
  }
  // A disabled endpoint drops out of the report altogether, which the tests use to narrow the
  // list.
  void disable(const std::string& id) { audio(Value::object({{"action", "set"}, {"endpoint", id}, {"state", "Disabled"}})); }
};

TEST_F(EndpointProbeTest, TheDefaultPcListsRenderFirstAndChoosesTheCable) {
  const auto r = probe();
  const Value v = capability_report_json(r);
  std::vector<std::string> keys;
  for (const auto& m : *v.as_object()) keys.push_back(m.key);
  // Comparing the keys as a vector fixes their order as well as their names, so inserting or
  // moving a field in the report breaks this check.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "component_version", "os_build", "architecture",
                                            "process_capture", "endpoint_capture", "recommended_recording_scope",
                                            "recommended_recording_reason", "playback", "route_ready",
                                            "engine_compatible", "default_render_endpoint_id",
                                            "virtual_source_available", "virtual_source_endpoint_id",
                                            "virtual_source_endpoint_name", "virtual_source_reason", "endpoints",
                                            "errors", "evidence_scope"}));
  EXPECT_EQ(r.os_build, 22631u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.default_render_endpoint_id, kSpeakers);
  // Five render endpoints come first and the one capture endpoint last; the fault positions used
  // further down count on this order.
  ASSERT_EQ(r.endpoints.size(), 6u);
  EXPECT_EQ(r.endpoints[4].direction, "render");
  EXPECT_EQ(r.endpoints[5].id, kMicrophone);
  EXPECT_EQ(r.endpoints[5].direction, "capture");
  EXPECT_TRUE(r.virtual_source_available);
  EXPECT_EQ(r.virtual_source_endpoint_id, kCable);
  EXPECT_EQ(r.virtual_source_reason, "已检测到唯一候选：CABLE Input (VB-Audio Virtual Cable)（VB-Audio 虚拟播放端点）");
  EXPECT_FALSE(entry(r, kNvidia)->virtual_source_candidate);
  EXPECT_EQ(entry(r, kCable)->virtual_source_reason, "VB-Audio 虚拟播放端点");
  EXPECT_EQ(r.recommended_recording_scope, "process_loopback");
  EXPECT_TRUE(r.recommended_recording_reason.starts_with("已按 Windows 11 build 门槛"));
  EXPECT_TRUE(r.endpoint_capture.eligible);
  EXPECT_EQ(r.endpoint_capture.reason,
            "仅枚举/格式查询；未开始捕获；设备 loopback 会录入该播放端点的全部声音，不是仅游戏");
  EXPECT_EQ(r.playback.reason, "本组件尚未接入播放引擎；未开始播放，也未测得实际耳机路径延迟");
  // Being eligible and being verified are separate claims. The probe only lists endpoints and asks
  // for formats, so endpoint capture can be eligible here while no capability counts as verified.
  EXPECT_FALSE(r.route_ready || r.engine_compatible || r.playback.implemented || r.playback.eligible ||
               r.playback.verified || r.process_capture.verified || r.endpoint_capture.verified);
  // Periods are in 100 ns units: 100000 is 10 ms and 30000 is 3 ms.
  const std::string endpoint = json::write_compact(endpoint_info_json(*entry(r, kCable)));
  EXPECT_EQ(endpoint, std::string(R"j({"id":")j") + kCable +
                          R"j(","name":"CABLE Input (VB-Audio Virtual Cable)","direction":"render","state":"Active",)j"
                          R"j("virtual_source_candidate":true,"virtual_source_reason":"VB-Audio 虚拟播放端点",)j"
                          R"j("mix_format":{"sample_rate":48000,"channels":2,"storage_bits":32,"valid_bits":32,)j"
                          R"j("sample_type":"float","channel_mask":3},"default_period_hns":100000,)j"
                          R"j("minimum_period_hns":30000,"errors":[]})j");
}

// Order matters where a name fits several rows: "CABLE Input (VB-Audio Virtual Cable)" gets the
// VB-Audio label, while plain "Cable Input" falls through to the VB-CABLE one. Exclusions come
// before the rows, so an NVIDIA or ToDesk name gives no family even when it also contains
// "VB-Audio" or "cable input".
TEST(VirtualEndpointFamilies, RowsAreTriedInOrderAfterTheExclusions) {
  struct Case {
    const char* name;
    int score;  // -1: no family
    const char* label;
  };
  const Case cases[] = {
      {"CABLE Input (VB-Audio Virtual Cable)", 100, "VB-Audio 虚拟播放端点"},
      {"Cable Input", 100, "VB-CABLE 虚拟播放端点"},
      {"  \xE3\x80\x80Line 1 (Virtual Audio Cable)\t", 100, "Virtual Audio Cable 虚拟播放端点"},
      {"VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)", 100, "VB-Audio 虚拟播放端点"},
      {"Voicemeeter Input", 100, "Voicemeeter 虚拟播放端点"},
      {"SteelSeries Sonar Virtual Audio Device", 90, "SteelSeries Sonar 虚拟播放端点"},
      {"SteelSeries Sonar - Gaming", 90, "SteelSeries Sonar Gaming 虚拟播放端点"},
      {"SteelSeries Sonar - Chat", 80, "SteelSeries Sonar 虚拟播放端点"},
      {"NVIDIA Virtual Audio Device VB-Audio", -1, ""},
      {"ToDesk Virtual Audio (cable input)", -1, ""},
      {"Speakers (Realtek(R) Audio)", -1, ""},
      // Only ASCII letters are lowered: a full-width "ＶＢ" stays apart.
      {"\xEF\xBC\xB6\xEF\xBC\xA2-Audio", -1, ""},
  };
  for (const Case& c : cases) {
    const auto got = classify_virtual_endpoint(c.name);
    // A negative score marks a name that must give no result at all, so there is no score or label
    // to compare.
    if (c.score < 0) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->first, c.score) << c.name;
    EXPECT_EQ(got->second, c.label) << c.name;
  }
}

TEST_F(EndpointProbeTest, CandidatesAreChosenByScoreAndNeverFromTheWrongFormatOrDirection) {
  // The added name contains "VB-Audio" and so scores 100, the same as the default cable. A tie for
  // the highest score leaves the choice empty, and the reason names both.
  add_render("{0.0.0.00000000}.{00000000-0000-0000-0000-0000000000a1}", "CABLE-B Input (VB-Audio Cable B)");
  auto r = probe();
  EXPECT_FALSE(r.virtual_source_available);
  EXPECT_FALSE(r.virtual_source_endpoint_id);
  EXPECT_EQ(r.virtual_source_reason,
            "检测到多个同优先级虚拟播放端点（CABLE Input (VB-Audio Virtual Cable)、CABLE-B Input (VB-Audio Cable "
            "B)），为避免把游戏声音接错，暂不自动选择");

  // With the tie removed, a Sonar endpoint with a lower score does not stand in the way: the cable
  // is again alone at the top, and the reason says it was chosen by priority.
  audio(Value::object({{"action", "remove"}, {"endpoint", "{0.0.0.00000000}.{00000000-0000-0000-0000-0000000000a1}"}}));
  add_render("{0.0.0.00000000}.{00000000-0000-0000-0000-0000000000a2}", "SteelSeries Sonar - Media");
  r = probe();
  EXPECT_EQ(r.virtual_source_endpoint_id, kCable);
  EXPECT_TRUE(r.virtual_source_reason.starts_with("已按唯一最高优先级选择：CABLE Input"));

  // A 24-bit integer cable is listed, but neither a candidate nor enough for capture.
  audio(Value::object({{"action", "default"}, {"endpoint", kCable}}));
  // Disabling the other render endpoints leaves the cable as the only one that could serve
  // capture. It was made the default first, so the default lookup still finds an active endpoint.
  for (const char* id : {kSpeakers, testing::kHeadphones, kNvidia, testing::kHeadset441,
                         "{0.0.0.00000000}.{00000000-0000-0000-0000-0000000000a2}"})
    disable(id);
  audio(Value::object({{"action", "set"}, {"endpoint", kCable},
                       {"mix_format", Value::object({{"bits", 24}, {"valid_bits", 24}, {"sample_type", "integer"}})}}));
  // This build is below the process loopback threshold. Together with the unsuitable format it
  // closes both ways of recording, which is what brings the scope to "unavailable".
  audio(Value::object({{"action", "os"}, {"build", 19045}}));
  r = probe();
  ASSERT_EQ(r.endpoints.size(), 2u);
  EXPECT_FALSE(r.endpoints[0].virtual_source_candidate);
  EXPECT_EQ(r.endpoints[0].mix_format->sample_type, "integer");
  EXPECT_FALSE(r.endpoint_capture.eligible);
  EXPECT_TRUE(r.virtual_source_reason.starts_with("未检测到受支持的活动虚拟播放端点"));
  EXPECT_EQ(r.recommended_recording_scope, "unavailable");
}

TEST_F(EndpointProbeTest, TheBuildDecidesTheRecordingScope) {
  struct Case {
    std::uint32_t build;
    const char* scope;
    const char* reason_start;
  };
  // Both 20348 and 22000 allow process loopback but give different reasons, since 20348 is not
  // Windows 11. Build 19045 falls back to the endpoint's mix.
  const Case cases[] = {
      {20348, "process_loopback", "当前 build 20348 达到进程 loopback 门槛"},
      {22000, "process_loopback", "已按 Windows 11 build 门槛"},
      {19045, "endpoint_mix", "当前 build 19045 未放行进程 loopback"},
  };
  for (const Case& c : cases) {
    audio(Value::object({{"action", "os"}, {"build", c.build}}));
    const auto r = probe();
    EXPECT_EQ(r.os_build, c.build);
    EXPECT_EQ(r.process_capture.eligible, c.build >= 20348) << c.build;
    EXPECT_EQ(r.recommended_recording_scope, c.scope) << c.build;
    EXPECT_TRUE(r.recommended_recording_reason.starts_with(c.reason_start)) << r.recommended_recording_reason;
  }
  // Without a build number the probe takes the cautious branch: process capture is not allowed,
  // yet the endpoints are still listed and the endpoint mix is recommended.
  fault("RtlGetVersion=0xC0000001");
  const auto r = probe();
  EXPECT_FALSE(r.os_build);
  EXPECT_FALSE(r.process_capture.eligible);
  EXPECT_EQ(r.process_capture.reason, "无法确定真实系统 build；不放行进程捕获");
  ASSERT_EQ(r.errors.size(), 1u);
  // The status is printed as a signed 32-bit number: 0xC0000001 is 3221225473, and less 4294967296
  // that is -1073741823.
  EXPECT_EQ(r.errors[0], "RtlGetVersion: NTSTATUS(-1073741823)");
  EXPECT_EQ(r.recommended_recording_scope, "endpoint_mix");
  EXPECT_TRUE(r.recommended_recording_reason.starts_with("系统 build 或进程捕获能力不足"));
  EXPECT_EQ(r.endpoints.size(), 6u);
}

TEST_F(EndpointProbeTest, EachFailedCallLeavesWhatTheProbeGotSoFar) {
  // Each fault here is used up by the call that meets it, so the next probe gets past that point.
  // This one stops the probe before any endpoint work, but the scope is still process_loopback
  // because it rests on the build.
  fault("CoInitializeEx=0x80010106");
  auto r = probe();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with("COM 初始化拒绝: ")) << r.errors[0];
  EXPECT_TRUE(r.errors[0].ends_with("(0x80010106)")) << r.errors[0];
  EXPECT_TRUE(r.endpoints.empty());
  EXPECT_EQ(r.endpoint_capture.reason, "尚未枚举播放端点");
  EXPECT_EQ(r.playback.reason, "尚未枚举播放端点");
  EXPECT_EQ(r.recommended_recording_scope, "process_loopback");

  // This failure comes after COM is up and before the listing. The endpoint list is empty as
  // before, but the playback reason has already moved on from its initial text.
  fault("IMMDeviceEnumerator::GetDefaultAudioEndpoint=0x80070490");
  r = probe();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "IMMDeviceEnumerator::GetDefaultAudioEndpoint: 找不到元素。 (0x80070490)");
  EXPECT_TRUE(r.endpoints.empty());
  EXPECT_EQ(r.virtual_source_reason, "尚未枚举播放端点");
  EXPECT_EQ(r.playback.reason, "本组件尚未接入播放引擎；未开始播放，也未测得实际耳机路径延迟");

  // The cable is the third render endpoint: its format read fails, and with it the choice.
  fault("IAudioClient::GetMixFormat=0x88890004@2");
  // The number after @ is how many calls pass before the fault strikes: @2 hits the third format
  // read, the cable's, and @5 the sixth property store, the microphone's.
  fault("IMMDevice::OpenPropertyStore=0x80004005@5");
  r = probe();
  // Failures of a single endpoint are kept with that endpoint. The report's own list stays empty
  // and the other endpoints are unaffected.
  EXPECT_TRUE(r.errors.empty());
  const auto* cable = entry(r, kCable);
  EXPECT_FALSE(cable->mix_format);
  ASSERT_EQ(cable->errors.size(), 1u);
  EXPECT_EQ(cable->errors[0], "IAudioClient::GetMixFormat: 0x88890004");
  EXPECT_FALSE(r.virtual_source_available);
  EXPECT_EQ(r.endpoints[5].name, "");
  EXPECT_EQ(r.endpoints[5].errors.size(), 1u);

  // Render endpoints are enumerated first, so @1 spares them and fails the capture pass. The five
  // already found are kept, but no virtual source is chosen from them, since that step comes after
  // both passes.
  fault("IMMDeviceEnumerator::EnumAudioEndpoints=0x80004005@1");
  r = probe();
  EXPECT_EQ(r.endpoints.size(), 5u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with("IMMDeviceEnumerator::EnumAudioEndpoints: "));
  EXPECT_EQ(r.virtual_source_reason, "尚未枚举播放端点");

  // The first count belongs to the render collection, so its five endpoints are lost. The probe
  // goes on to the capture pass and still finds the microphone.
  fault("IMMDeviceCollection::GetCount=0x80004005");
  r = probe();
  EXPECT_EQ(r.endpoints.size(), 1u);
  EXPECT_EQ(r.errors.size(), 1u);
}

TEST(MixFormatReading, PlainFormatsAreWidenedAndOddOnesReported) {
  // A plain format carries no channel mask or separate valid bits, so the reader fills them in.
  // Storage bits come from the block: 8 bytes over 2 channels are 4 bytes, 32 bits; two channels
  // give mask 3.
  platform::WaveFormat plain{.format_tag = platform::kWaveFormatIeeeFloat, .channels = 2, .samples_per_sec = 48000,
                             .avg_bytes_per_sec = 384000, .block_align = 8, .bits_per_sample = 32, .extra_size = 0};
  std::string error;
  std::optional<std::string> unknown;
  auto f = read_mix_format(plain, error, unknown);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (MixFormat{48000, 2, 32, 32, "float", 3}));
  plain.format_tag = platform::kWaveFormatPcm;
  plain.channels = 6;
  // Eighteen bytes over 6 channels are 3 bytes each, so 24 storage bits hold 20 valid ones. Six
  // channels set the six lowest mask bits, 0x3F.
  plain.block_align = 18;
  plain.bits_per_sample = 20;
  f = read_mix_format(plain, error, unknown);
  EXPECT_EQ(*f, (MixFormat{48000, 6, 24, 20, "integer", 0x3F}));
  // With no channels a block cannot be divided into samples, so the format is refused and the
  // reason goes to the error argument.
  plain.channels = 0;
  EXPECT_FALSE(read_mix_format(plain, error, unknown));
  EXPECT_EQ(error, "混音格式声道数为 0");
  plain.format_tag = 0x0092;
  // The channel count is made valid again so that the refusal can only be about the tag.
  plain.channels = 2;
  EXPECT_FALSE(read_mix_format(plain, error, unknown));
  EXPECT_EQ(error, "不支持的混音格式标记 0x0092");
  // An unrecognised sub-format, unlike an unrecognised tag, is no failure: the format is returned
  // with sample type "unknown", and the GUID is reported through the last argument.
  platform::WaveFormat odd;
  odd.sub_format = platform::Guid{0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  f = read_mix_format(odd, error, unknown);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sample_type, "unknown");
  EXPECT_EQ(unknown, "未知的混音子格式 {00000092-0000-0010-8000-00AA00389B71}");
}

}  // namespace
}  // namespace kova::audio

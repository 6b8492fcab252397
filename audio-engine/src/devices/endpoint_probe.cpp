/*
 * Builds the capability report in one pass and turns it into JSON. A Probe object carries the
 * state between steps: the OS build decides whether process capture is eligible, the walk over
 * active endpoints decides the same for endpoint capture and collects virtual source candidates,
 * and the virtual source and the recording scope are then chosen from that. A failed step leaves a
 * text and the earlier defaults behind, so later steps must cope with empty values. The
 * classification, scope and format functions touch no device and depend on their arguments alone.
 */
#include "devices/endpoint_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "core/text.h"
#include "devices/process_loopback_build.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

// Selects only the wording of the reason in choose_capture_scope; the scope itself does not depend
// on it.
constexpr std::uint32_t kWindows11Build = 22000;
constexpr const char* kNotEnumerated = "尚未枚举播放端点";

std::string probe_call_failure(const char* call, HResult code) {
  return std::string(call) + ": " + platform::hresult_error_text(code);
}

// Matches single states only. An unknown or combined value gives an empty text, which then fails
// the "Active" test in read_endpoint.
std::string state_text(std::uint32_t state) {
  switch (state) {
    case platform::device_state::kActive: return "Active";
    case platform::device_state::kDisabled: return "Disabled";
    case platform::device_state::kNotPresent: return "NotPresent";
    case platform::device_state::kUnplugged: return "Unplugged";
  }
  return "";
}

// A code point at `at` of UTF-8 text and its length; a broken sequence reads as one byte.
std::pair<char32_t, std::size_t> utf8_code_point(const std::string& s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The high bits of the lead byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A stray
  // continuation byte matches no pattern and counts as one.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, which keeps the loop below
  // inside the string and lets callers always advance.
  if (at + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // The mask drops the length bits of the lead byte, then each further byte adds six bits. For E3
  // 80 80: 0xE3 & 0x0F is 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t cp = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {cp, n};
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Both scans run forward, since UTF-8 is decoded from its lead bytes. `end` moves just past each
// code point that is not a space, so inner spaces stay and trailing ones fall off: for " A B "
// begin is 1 and end is 4, giving "A B". A text of spaces alone leaves begin and end at its size
// and gives an empty string.
std::string trimmed_name(const std::string& s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [cp, n] = utf8_code_point(s, begin);
    if (!unicode_space(cp)) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    const auto [cp, n] = utf8_code_point(s, at);
    at += n;
    if (!unicode_space(cp)) end = at;
  }
  return s.substr(begin, end - begin);
}

std::string braced_upper_guid(const platform::Guid& guid) {
  std::string text = "{" + platform::guid_text(guid) + "}";
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The pattern is searched as a substring of an already lower-cased name, so it must be lower case
// itself. The score only ranks families against each other in choose_virtual_source.
struct VirtualFamily {
  const char* pattern;
  std::uint8_t score;
  const char* label;
};
// Order matters, as the first matching pattern wins. The two entries scored 90 must stand before
// the last one: a name that contains both the sixth and the seventh pattern gets 90, and would get
// 80 if they were swapped.
constexpr VirtualFamily kFamilies[] = {
    {"vb-audio", 100, "VB-Audio 虚拟播放端点"},
    {"cable input", 100, "VB-CABLE 虚拟播放端点"},
    {"virtual audio cable", 100, "Virtual Audio Cable 虚拟播放端点"},
    {"voicemeeter input", 100, "Voicemeeter 虚拟播放端点"},
    {"steelseries sonar virtual audio device", 90, "SteelSeries Sonar 虚拟播放端点"},
    {"sonar - gaming", 90, "SteelSeries Sonar Gaming 虚拟播放端点"},
    {"steelseries sonar", 80, "SteelSeries Sonar 虚拟播放端点"},
};
// Tested before the families, so a name that matches both lists is rejected.
constexpr const char* kNeverVirtual[] = {"nvidia virtual audio", "todesk virtual audio"};

// Two channels of 32 bits make the 8-byte frame that read_packet_into copies.
bool float32_stereo(const MixFormat& f) {
  return f.channels == 2 && f.storage_bits == 32 && f.valid_bits == 32 && f.sample_type == "float";
}

// The state the probe gathers on its way.
class Probe {
 public:
  explicit Probe(platform::CoreAudio& audio) : audio_(audio) {}

  // The build must be read before the process capture status, and the scope chosen after the
  // endpoints, because each step reads what the earlier ones left in r_. The report is moved out
  // at the end, so a Probe serves for one run.
  AudioCapabilityReport run() {
    initial_report();
    read_build();
    process_capture_status();
    // When COM cannot be entered, no endpoint is looked at and endpoint capture stays ineligible.
    // The scope is still chosen, and can only be process loopback or unavailable.
    if (HResult h = audio_.co_initialize_multithreaded(); !hr_succeeded(h)) {
      r_.errors.push_back("COM 初始化拒绝: " + platform::hresult_error_text(h));
      choose_scope();
      return std::move(r_);
    }
    // Without a default render endpoint nothing is enumerated: the endpoint list stays empty and
    // virtual_source_reason keeps its initial text.
    if (read_default_endpoint()) enumerate();
    audio_.co_uninitialize();
    // Replaces the reason alone; `eligible` stays as read_endpoint left it.
    r_.endpoint_capture.reason = "仅枚举/格式查询；未开始捕获；设备 loopback 会录入该播放端点的全部声音，不是仅游戏";
    choose_scope();
    r_.playback.reason = "本组件尚未接入播放引擎；未开始播放，也未测得实际耳机路径延迟";
    return std::move(r_);
  }

 private:
  // The flags are implemented, eligible, verified, in that order. No later step sets `verified`,
  // since no stream is tried.
  void initial_report() {
    r_.endpoint_capture = {true, false, false, kNotEnumerated};
    r_.playback = {false, false, false, kNotEnumerated};
    r_.virtual_source_reason = kNotEnumerated;
  }

  // On failure os_build stays empty, which the later steps treat as an unknown build and not as
  // build 0.
  void read_build() {
    platform::OsVersion version;
    const std::uint32_t status = audio_.rtl_get_version(platform::kOsVersionInfoSize, version);
    if (status == 0) {
      r_.os_build = version.build;
      return;
    }
    // The status is printed as a signed number, so 0xC0000001 appears as -1073741823.
    r_.errors.push_back("RtlGetVersion: NTSTATUS(" + std::to_string(static_cast<std::int32_t>(status)) + ")");
  }

  // Eligibility here rests on the build number alone; an unknown build is not eligible.
  void process_capture_status() {
    r_.process_capture = {true, false, false, ""};
    if (!r_.os_build) {
      r_.process_capture.reason = kProcessLoopbackUnknownBuildReason;
    } else if (!process_loopback_build_allowed(r_.os_build)) {
      r_.process_capture.reason = "此 build 不满足进程 loopback 的 " +
                                  std::to_string(platform::kProcessLoopbackFirstBuild) +
                                  " 门槛；组件自动使用用户明确选择的设备混音，不要求用户选择系统模式";
    } else {
      r_.process_capture.eligible = true;
      r_.process_capture.reason =
          "达到进程 loopback build 门槛；组件会自动优先进程捕获，实际设备/权限/目标进程仍需实测";
    }
  }

  // The enumerator for the walk and the default render endpoint's id (from a second
  // enumerator); false when any of it failed.
  bool read_default_endpoint() {
    HResult h = audio_.create_device_enumerator(enumerator_);
    if (!hr_succeeded(h) || !enumerator_) return failed_whole("CoCreateInstance(MMDeviceEnumerator)", h);
    std::unique_ptr<platform::MMDeviceEnumerator> second;
    h = audio_.create_device_enumerator(second);
    if (!hr_succeeded(h) || !second) return failed_whole("CoCreateInstance(MMDeviceEnumerator)", h);
    std::unique_ptr<platform::MMDevice> device;
    h = second->get_default_audio_endpoint(platform::DataFlow::render, platform::DeviceRole::console, device);
    if (!hr_succeeded(h) || !device) return failed_whole("IMMDeviceEnumerator::GetDefaultAudioEndpoint", h);
    std::string id;
    h = device->get_id(id);
    if (!hr_succeeded(h)) return failed_whole("IMMDevice::GetId", h);
    r_.default_render_endpoint_id = id;
    return true;
  }

  // Returns false so that a step can report and give up in one statement; the loops in enumerate
  // ignore the result and carry on. A success code means that the out pointer was null and is
  // reported as kPointer.
  bool failed_whole(const char* call, HResult h) {
    r_.errors.push_back(probe_call_failure(call, hr_succeeded(h) ? platform::hr::kPointer : h));
    return false;
  }

  void enumerate() {
    // Render goes first, so its endpoints are already in the report if listing the capture ones
    // fails. A failed count skips one direction and a failed item skips one device; in both cases
    // a virtual source is still chosen from the rest.
    for (const auto flow : {platform::DataFlow::render, platform::DataFlow::capture}) {
      std::unique_ptr<platform::MMDeviceCollection> devices;
      const HResult h = enumerator_->enum_audio_endpoints(flow, platform::device_state::kActive, devices);
      if (!hr_succeeded(h) || !devices) {
        failed_whole("IMMDeviceEnumerator::EnumAudioEndpoints", h);
        return;  // the candidates found so far are not chosen from
      }
      std::uint32_t count = 0;
      if (const HResult c = devices->get_count(count); !hr_succeeded(c)) {
        failed_whole("IMMDeviceCollection::GetCount", c);
        continue;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<platform::MMDevice> device;
        if (const HResult item = devices->item(i, device); !hr_succeeded(item) || !device) {
          failed_whole("IMMDeviceCollection::Item", item);
          continue;
        }
        read_endpoint(*device, flow == platform::DataFlow::render ? "render" : "capture");
      }
    }
    choose_virtual_source();
  }

  // An endpoint without an id is dropped and noted in the report's errors. Any later failure goes
  // into the endpoint's own errors, and the endpoint is still listed with the fields that could be
  // read.
  void read_endpoint(platform::MMDevice& device, const char* direction) {
    PlaybackEndpointInfo e;
    if (const HResult h = device.get_id(e.id); !hr_succeeded(h)) {
      failed_whole("IMMDevice::GetId", h);
      return;
    }
    e.direction = direction;
    if (const HResult h = device.get_friendly_name(e.name); !hr_succeeded(h)) {
      e.name.clear();
      e.errors.push_back(probe_call_failure("IMMDevice::OpenPropertyStore(PKEY_Device_FriendlyName)", h));
    }
    std::uint32_t state = 0;
    if (const HResult h = device.get_state(state); !hr_succeeded(h))
      e.errors.push_back(probe_call_failure("IMMDevice::GetState", h));
    else
      e.state = state_text(state);
    std::unique_ptr<platform::AudioClient> client;
    if (const HResult h = device.activate_audio_client(client); !hr_succeeded(h) || !client) {
      e.errors.push_back(probe_call_failure("IMMDevice::Activate(IAudioClient)", hr_succeeded(h) ? platform::hr::kPointer : h));
    } else {
      read_format_and_periods(*client, e);
    }
    // The state is the one read from the device just now, so an endpoint that left the active
    // state after being listed, or whose state could not be read, does not count. One matching
    // endpoint is enough to make endpoint capture eligible, and nothing clears the flag again.
    if (e.direction == "render" && e.state == "Active" && e.mix_format && float32_stereo(*e.mix_format)) {
      r_.endpoint_capture.eligible = true;
      if (auto family = classify_virtual_endpoint(e.name)) {
        e.virtual_source_candidate = true;
        e.virtual_source_reason = family->second;
        // The id and name are copied here because `e` is moved into the report below.
        candidates_.push_back({e.id, e.name, family->first, family->second});
      }
    }
    r_.endpoints.push_back(std::move(e));
  }

  // Format and periods are read independently, so a failure of one does not cost the other.
  void read_format_and_periods(platform::AudioClient& client, PlaybackEndpointInfo& e) {
    platform::WaveFormat format;
    if (const HResult h = client.get_mix_format(format); !hr_succeeded(h)) {
      e.errors.push_back(probe_call_failure("IAudioClient::GetMixFormat", h));
    } else {
      std::string error;
      std::optional<std::string> unknown;
      e.mix_format = read_mix_format(format, error, unknown);
      // The two texts are separate cases: an unreadable format leaves mix_format empty, while an
      // unknown sub-format keeps the format and only adds a note.
      if (!e.mix_format) e.errors.push_back(error);
      if (unknown) e.errors.push_back(*unknown);
    }
    std::int64_t default_hns = 0, minimum_hns = 0;
    if (const HResult h = client.get_device_period(default_hns, minimum_hns); !hr_succeeded(h)) {
      e.errors.push_back(probe_call_failure("IAudioClient::GetDevicePeriod", h));
    } else {
      e.default_period_hns = default_hns;
      e.minimum_period_hns = minimum_hns;
    }
  }

  void choose_virtual_source() {
    // Highest score first; the stable sort keeps equal scores in enumeration order, which fixes
    // the names shown in the tie message.
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const VirtualEndpointCandidate& a, const VirtualEndpointCandidate& b) { return a.score > b.score; });
    if (candidates_.empty()) {
      r_.virtual_source_reason =
          "未检测到受支持的活动虚拟播放端点。请安装并启用合规的虚拟音频设备后重新检测；不会把普通耳机、NVIDIA Virtual "
          "Audio 或 ToDesk Virtual Audio 当成游戏输入";
      return;
    }
    const VirtualEndpointCandidate& first = candidates_[0];
    // Only a tie for the top score blocks the choice. Scores 100, 100, 90 select nothing, while
    // 100, 90, 90 select the first.
    if (candidates_.size() >= 2 && candidates_[1].score == first.score) {
      r_.virtual_source_reason = "检测到多个同优先级虚拟播放端点（" + first.name + "、" + candidates_[1].name +
                                 "），为避免把游戏声音接错，暂不自动选择";
      return;
    }
    r_.virtual_source_available = true;
    r_.virtual_source_endpoint_id = first.id;
    r_.virtual_source_endpoint_name = first.name;
    r_.virtual_source_reason = std::string(candidates_.size() == 1 ? "已检测到唯一候选：" : "已按唯一最高优先级选择：") +
                               first.name + "（" + first.label + "）";
  }

  // Must follow every change to the eligible flags. An unknown build is passed as false together
  // with 0, so the flag has to be tested before the number is used.
  void choose_scope() {
    auto [scope, reason] = choose_capture_scope(r_.os_build.has_value(), r_.os_build.value_or(0),
                                                r_.process_capture.implemented, r_.process_capture.eligible,
                                                r_.endpoint_capture.implemented, r_.endpoint_capture.eligible);
    r_.recommended_recording_scope = std::move(scope);
    r_.recommended_recording_reason = std::move(reason);
  }

  platform::CoreAudio& audio_;
  AudioCapabilityReport r_;
  std::unique_ptr<platform::MMDeviceEnumerator> enumerator_;
  std::vector<VirtualEndpointCandidate> candidates_;
};

json::Value probe_status_json(const CapabilityStatus& s) {
  json::Value v;
  v.push("implemented", s.implemented);
  v.push("eligible", s.eligible);
  v.push("verified", s.verified);
  v.push("reason", s.reason);
  return v;
}

// An absent value becomes an explicit null, so the key stays in the record.
template <class T>
json::Value probe_optional(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value probe_strings(const std::vector<std::string>& list) {
  // Starting from an array keeps an empty list an empty array.
  json::Value v = json::Value::array();
  for (const std::string& s : list) v.push_back(s);
  return v;
}

}  // namespace

AudioCapabilityReport probe_audio_endpoints(platform::CoreAudio& audio) { return Probe(audio).run(); }

// Only ASCII letters are lowered, so the bytes of multi-byte characters pass through unchanged. A
// name can match several families, in which case the table order decides both score and label.
std::optional<std::pair<std::uint8_t, std::string>> classify_virtual_endpoint(const std::string& friendly_name) {
  std::string name = trimmed_name(friendly_name);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* never : kNeverVirtual)
    if (name.find(never) != std::string::npos) return std::nullopt;
  for (const VirtualFamily& f : kFamilies)
    if (name.find(f.pattern) != std::string::npos) return std::pair<std::uint8_t, std::string>(f.score, f.label);
  return std::nullopt;
}

// Process loopback wins over the endpoint mix, and the mix is offered only when process capture is
// not eligible. With build 19045, process capture not eligible and endpoint capture eligible, the
// result is "endpoint_mix" with 19045 named in the reason.
std::pair<std::string, std::string> choose_capture_scope(bool build_known, std::uint32_t build,
                                                         bool process_implemented, bool process_eligible,
                                                         bool endpoint_implemented, bool endpoint_eligible) {
  if (process_implemented && process_eligible) {
    if (build_known && build >= kWindows11Build)
      return {"process_loopback",
              "已按 Windows 11 build 门槛自动优先进程 loopback；开始录制时仍会复核目标 PID、创建时间、路径和实际激活结果"};
    return {"process_loopback", "当前 build " + std::to_string(build) +
                                    " 达到进程 loopback 门槛；不要求手动选择 Win10/Win11 模式，实际初始化失败时不会扩大录音范围"};
  }
  if (!(endpoint_implemented && endpoint_eligible))
    return {"unavailable", "当前没有可用的录音范围；不会静默扩大到其他设备或麦克风"};
  if (!build_known)
    return {"endpoint_mix",
            "系统 build 或进程捕获能力不足，自动使用用户明确选择的播放端点混音；会录入该端点全部声音，不会录制麦克风"};
  return {"endpoint_mix", "当前 build " + std::to_string(build) +
                              " 未放行进程 loopback，自动使用用户明确选择的播放端点混音；会录入该端点全部声音，不会录制麦克风"};
}

std::optional<MixFormat> read_mix_format(const platform::WaveFormat& f, std::string& error,
                                         std::optional<std::string>& unknown_subformat) {
  MixFormat out;
  out.sample_rate = f.samples_per_sec;
  out.channels = f.channels;
  platform::Guid sub;
  // The extensible fields take 22 bytes beyond the basic header. An extensible tag with a shorter
  // extension is not read and ends in the unsupported-tag error below.
  if (f.format_tag == platform::kWaveFormatExtensible && f.extra_size >= 22) {
    out.storage_bits = f.bits_per_sample;
    out.valid_bits = f.valid_bits_per_sample;
    out.channel_mask = f.channel_mask;
    sub = f.sub_format;
  } else if (f.format_tag == platform::kWaveFormatPcm || f.format_tag == platform::kWaveFormatIeeeFloat) {
    // Guards the division by the channel count below.
    if (f.channels == 0) {
      error = "混音格式声道数为 0";
      return std::nullopt;
    }
    // The container size follows from the frame size: 8 bytes a frame over 2 channels is 64 / 2 =
    // 32 bits.
    out.storage_bits = static_cast<std::uint16_t>(f.block_align * 8 / f.channels);
    out.valid_bits = f.bits_per_sample;
    // A plain format carries no speaker mask, so the lowest bits are set, one per channel: 2
    // channels give 3, 6 give 63. Windows defines 18 speaker positions, hence 0 from 19 channels
    // on.
    out.channel_mask = f.channels >= 19 ? 0 : (1u << f.channels) - 1;
    sub = f.format_tag == platform::kWaveFormatPcm ? platform::kSubtypePcm : platform::kSubtypeIeeeFloat;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "不支持的混音格式标记 0x%04X", f.format_tag);
    error = text;
    return std::nullopt;
  }
  if (sub == platform::kSubtypePcm) {
    out.sample_type = "integer";
  } else if (sub == platform::kSubtypeIeeeFloat) {
    out.sample_type = "float";
  } else {
    out.sample_type = "unknown";
    // Not a failure: the format is still returned, but its "unknown" sample type keeps the
    // endpoint from passing float32_stereo.
    unknown_subformat = "未知的混音子格式 " + braced_upper_guid(sub);
  }
  return out;
}

json::Value mix_format_json(const MixFormat& format) {
  json::Value f;
  f.push("sample_rate", format.sample_rate);
  f.push("channels", format.channels);
  f.push("storage_bits", format.storage_bits);
  f.push("valid_bits", format.valid_bits);
  f.push("sample_type", format.sample_type);
  f.push("channel_mask", format.channel_mask);
  return f;
}

json::Value endpoint_info_json(const PlaybackEndpointInfo& e) {
  json::Value v;
  v.push("id", e.id);
  v.push("name", e.name);
  v.push("direction", e.direction);
  v.push("state", e.state);
  v.push("virtual_source_candidate", e.virtual_source_candidate);
  v.push("virtual_source_reason", probe_optional(e.virtual_source_reason));
  v.push("mix_format", e.mix_format ? mix_format_json(*e.mix_format) : json::Value(nullptr));
  v.push("default_period_hns", probe_optional(e.default_period_hns));
  v.push("minimum_period_hns", probe_optional(e.minimum_period_hns));
  v.push("errors", probe_strings(e.errors));
  return v;
}

// Nothing ties the struct to these keys, so a new report field appears in the JSON only once it is
// pushed here, at its place in the order.
json::Value capability_report_json(const AudioCapabilityReport& r) {
  json::Value v;
  v.push("schema_version", r.schema_version);
  v.push("component_version", r.component_version);
  v.push("os_build", probe_optional(r.os_build));
  v.push("architecture", r.architecture);
  v.push("process_capture", probe_status_json(r.process_capture));
  v.push("endpoint_capture", probe_status_json(r.endpoint_capture));
  v.push("recommended_recording_scope", r.recommended_recording_scope);
  v.push("recommended_recording_reason", r.recommended_recording_reason);
  v.push("playback", probe_status_json(r.playback));
  v.push("route_ready", r.route_ready);
  v.push("engine_compatible", r.engine_compatible);
  v.push("default_render_endpoint_id", probe_optional(r.default_render_endpoint_id));
  v.push("virtual_source_available", r.virtual_source_available);
  v.push("virtual_source_endpoint_id", probe_optional(r.virtual_source_endpoint_id));
  v.push("virtual_source_endpoint_name", probe_optional(r.virtual_source_endpoint_name));
  v.push("virtual_source_reason", r.virtual_source_reason);
  json::Value endpoints = json::Value::array();
  for (const PlaybackEndpointInfo& e : r.endpoints) endpoints.push_back(endpoint_info_json(e));
  v.push("endpoints", std::move(endpoints));
  v.push("errors", probe_strings(r.errors));
  v.push("evidence_scope", r.evidence_scope);
  return v;
}

}  // namespace kova::audio

#pragma once
// The endpoint probe: which audio endpoints exist, their shared mix formats and device
// periods, which active playback endpoint is the one virtual game input, and which
// recording scope this Windows build allows. Read-only: it activates an audio client
// on each endpoint only to read its format and periods, never initialises or starts a
// stream, and keeps nothing between calls (each use probes afresh).
//
// It never fails: every failure is a text in the report's `errors` (whole probe steps)
// or in one endpoint's `errors`, and the report is returned as far as it got. It runs
// on the calling worker thread, which it joins to the multithreaded COM apartment for
// its own duration only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "platform/audio.h"

namespace kova::audio {

struct CapabilityStatus {
  bool implemented = false;
  bool eligible = false;
  bool verified = false;
  std::string reason;

  bool operator==(const CapabilityStatus&) const = default;
};

struct MixFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t storage_bits = 0;
  std::uint16_t valid_bits = 0;
  // "integer", "float" or "unknown".
  std::string sample_type;
  std::uint32_t channel_mask = 0;

  bool operator==(const MixFormat&) const = default;
};

struct PlaybackEndpointInfo {
  std::string id;
  std::string name;
  // "render" or "capture".
  std::string direction;
  // "Active", "Disabled", "NotPresent", "Unplugged"; empty when unread.
  std::string state;
  bool virtual_source_candidate = false;
  std::optional<std::string> virtual_source_reason;
  std::optional<MixFormat> mix_format;
  std::optional<std::int64_t> default_period_hns;
  std::optional<std::int64_t> minimum_period_hns;
  std::vector<std::string> errors;

  bool operator==(const PlaybackEndpointInfo&) const = default;
};

struct AudioCapabilityReport {
  std::uint32_t schema_version = 1;
  std::string component_version = "0.1.0";
  std::optional<std::uint32_t> os_build;
  std::string architecture = "x86_64";
  CapabilityStatus process_capture;
  CapabilityStatus endpoint_capture;
  std::string recommended_recording_scope;
  std::string recommended_recording_reason;
  CapabilityStatus playback;
  bool route_ready = false;
  bool engine_compatible = false;
  std::optional<std::string> default_render_endpoint_id;
  bool virtual_source_available = false;
  std::optional<std::string> virtual_source_endpoint_id;
  std::optional<std::string> virtual_source_endpoint_name;
  std::string virtual_source_reason;
  std::vector<PlaybackEndpointInfo> endpoints;
  std::vector<std::string> errors;
  std::string evidence_scope = "read_only_enumeration_and_format_query_no_stream_started";

  bool operator==(const AudioCapabilityReport&) const = default;
};

// One render endpoint that passed the virtual-input test, kept during one probe.
struct VirtualEndpointCandidate {
  std::string id;
  std::string name;
  std::uint8_t score = 0;
  std::string label;
};

AudioCapabilityReport probe_audio_endpoints(platform::CoreAudio& audio);

// The virtual playback family of a friendly name: (score, label), or none.
std::optional<std::pair<std::uint8_t, std::string>> classify_virtual_endpoint(const std::string& friendly_name);

// The recommended scope and its reason.
std::pair<std::string, std::string> choose_capture_scope(bool build_known, std::uint32_t build,
                                                         bool process_implemented, bool process_eligible,
                                                         bool endpoint_implemented, bool endpoint_eligible);

// A mix format read in its extensible form (a plain PCM or float one widened to it);
// the error text when it cannot be read as one. `unknown_subformat` receives the text
// naming a sub-format that is neither PCM nor IEEE float.
std::optional<MixFormat> read_mix_format(const platform::WaveFormat& format, std::string& error,
                                         std::optional<std::string>& unknown_subformat);

// The report's JSON form, every record's keys in their fixed order (compact in replies).
json::Value capability_report_json(const AudioCapabilityReport& report);
json::Value endpoint_info_json(const PlaybackEndpointInfo& endpoint);
// An endpoint's shared format: its six members in their fixed order.
json::Value mix_format_json(const MixFormat& format);

}  // namespace kova::audio

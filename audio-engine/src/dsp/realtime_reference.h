#pragma once
// The parameters of the real-time reference mask: the octave-band balance of a
// reference clip in seven bands (125 Hz to 8 kHz), how much each band counts, and how
// strongly and how fast to enhance; their JSON form and their validation.
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

struct RealtimeReference {
  std::optional<std::string> source_sha256;
  std::vector<double> reference_levels_dbfs;
  std::vector<double> band_weights;
  double target_gain_db = 0;
  double threshold_dbfs = -60;
  double sensitivity = 1;
  double attack_ms = 10;
  double release_ms = 200;
  bool operator==(const RealtimeReference&) const = default;
};

EngineResult<RealtimeReference> realtime_reference_from_json(const json::Value& value);
json::Value realtime_reference_json(const RealtimeReference& reference);

// The digest's form, seven bands with one weight above 0, then every range.
EngineResult<void> validate_realtime_reference(const RealtimeReference& reference);

}  // namespace kova::audio

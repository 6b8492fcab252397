#pragma once
// The parameter records of the real-time chain: equaliser bands, level-dependent
// cut bands and one chain's whole set, with their JSON form (object or positional
// array; unknown, repeated and missing members refused with the reader's texts).
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

struct PeakingFilter {
  double frequency_hz = 0;
  double q = 0;
  double gain_db = 0;
  bool operator==(const PeakingFilter&) const = default;
};

struct DynamicBand {
  double frequency_hz = 0;
  double q = 0;
  double threshold_dbfs = 0;
  double max_reduction_db = 0;
  bool operator==(const DynamicBand&) const = default;
};

struct BasicDsp {
  double preamp_db = 0;
  std::vector<PeakingFilter> filters;
  bool stereo_linked_dynamics = true;
  double peak_ceiling_dbfs = -0.1;
  std::vector<DynamicBand> dynamic_bands;
  bool operator==(const BasicDsp&) const = default;
};

// Decoding from a parsed value; failures are the reader's texts as "invalid_json".
EngineResult<BasicDsp> basic_dsp_from_json(const json::Value& value);
EngineResult<PeakingFilter> peaking_filter_from_json(const json::Value& value);
EngineResult<DynamicBand> dynamic_band_from_json(const json::Value& value);
// The object form in declaration order; "dynamic_bands" only when it holds a band,
// non-finite numbers as null.
json::Value basic_dsp_json(const BasicDsp& dsp);
json::Value peaking_filter_json(const PeakingFilter& filter);
json::Value dynamic_band_json(const DynamicBand& band);

}  // namespace kova::audio

#include "dsp/dsp_params.h"

#include "dsp/dsp_records.h"
#include "engine/engine_json.h"
#include "json/json.h"

namespace kova::audio {
EngineResult<BasicDsp> basic_dsp_from_json(const json::Value& value) {
  return decode_engine_record<BasicDsp>(value);
}
EngineResult<PeakingFilter> peaking_filter_from_json(const json::Value& value) {
  return decode_engine_record<PeakingFilter>(value);
}
EngineResult<DynamicBand> dynamic_band_from_json(const json::Value& value) {
  return decode_engine_record<DynamicBand>(value);
}

json::Value basic_dsp_json(const BasicDsp& dsp) {
  json::Value out = json::encode(dsp);
  if (dsp.dynamic_bands.empty()) std::erase_if(*out.as_object(), [](const json::Member& m) { return m.key == "dynamic_bands"; });
  return out;
}
json::Value peaking_filter_json(const PeakingFilter& filter) { return json::encode(filter); }
json::Value dynamic_band_json(const DynamicBand& band) { return json::encode(band); }

}  // namespace kova::audio

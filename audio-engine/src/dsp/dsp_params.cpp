#include "dsp/dsp_params.h"

#include "json/json.h"

namespace kova::json {

template <>
struct Record<audio::PeakingFilter> {
  static auto layout() {
    using P = audio::PeakingFilter;
    return strict_record<P>("PeakingFilter", field("frequency_hz", &P::frequency_hz), field("q", &P::q),
                            field("gain_db", &P::gain_db));
  }
};

template <>
struct Record<audio::DynamicBand> {
  static auto layout() {
    using D = audio::DynamicBand;
    return strict_record<D>("DynamicBand", field("frequency_hz", &D::frequency_hz), field("q", &D::q),
                            field("threshold_dbfs", &D::threshold_dbfs),
                            field("max_reduction_db", &D::max_reduction_db));
  }
};

template <>
struct Record<audio::BasicDsp> {
  static auto layout() {
    using B = audio::BasicDsp;
    return strict_record<B>("BasicDsp", field("preamp_db", &B::preamp_db), field("filters", &B::filters),
                            field("stereo_linked_dynamics", &B::stereo_linked_dynamics),
                            field("peak_ceiling_dbfs", &B::peak_ceiling_dbfs),
                            field_or("dynamic_bands", &B::dynamic_bands, {}));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

template <class T>
EngineResult<T> decoded(const json::Value& value) {
  auto out = json::decode<T>(value);
  if (!out) return engine_fail(engine_error_from_json(out.error()));
  return std::move(*out);
}

}  // namespace

EngineResult<BasicDsp> basic_dsp_from_json(const json::Value& value) { return decoded<BasicDsp>(value); }
EngineResult<PeakingFilter> peaking_filter_from_json(const json::Value& value) {
  return decoded<PeakingFilter>(value);
}
EngineResult<DynamicBand> dynamic_band_from_json(const json::Value& value) { return decoded<DynamicBand>(value); }

json::Value basic_dsp_json(const BasicDsp& dsp) {
  json::Value out = json::encode(dsp);
  if (dsp.dynamic_bands.empty()) std::erase_if(*out.as_object(), [](const json::Member& m) { return m.key == "dynamic_bands"; });
  return out;
}
json::Value peaking_filter_json(const PeakingFilter& filter) { return json::encode(filter); }
json::Value dynamic_band_json(const DynamicBand& band) { return json::encode(band); }

}  // namespace kova::audio

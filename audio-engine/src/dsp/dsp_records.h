#pragma once
// The JSON layouts of the chain's parameter records, for the readers and writers of
// the records that hold them (presets). Heavy: include from .cpp files only.
#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "json/record.h"

namespace kova::json {

template <>
struct Record<audio::PeakingFilter> {
  static auto layout() {
    using P = audio::PeakingFilter;
    return strict_record<P>("PeakingFilter", field("frequency_hz", &P::frequency_hz),
                            field("q", &P::q), field("gain_db", &P::gain_db));
  }
};

template <>
struct Record<audio::DynamicBand> {
  static auto layout() {
    using D = audio::DynamicBand;
    return strict_record<D>("DynamicBand", field("frequency_hz", &D::frequency_hz),
                            field("q", &D::q), field("threshold_dbfs", &D::threshold_dbfs),
                            field("max_reduction_db", &D::max_reduction_db));
  }
};

template <>
struct Record<audio::BasicDsp> {
  static auto layout() {
    using B = audio::BasicDsp;
    return strict_record<B>("BasicDsp", field("preamp_db", &B::preamp_db),
                            field("filters", &B::filters),
                            field("stereo_linked_dynamics", &B::stereo_linked_dynamics),
                            field("peak_ceiling_dbfs", &B::peak_ceiling_dbfs),
                            field_or("dynamic_bands", &B::dynamic_bands, {}));
  }
};

template <>
struct Record<audio::RealtimeReference> {
  static auto layout() {
    using R = audio::RealtimeReference;
    return strict_record<R>(
        "RealtimeReference", optional_field("source_sha256", &R::source_sha256),
        field("reference_levels_dbfs", &R::reference_levels_dbfs),
        field("band_weights", &R::band_weights), field("target_gain_db", &R::target_gain_db),
        field("threshold_dbfs", &R::threshold_dbfs), field("sensitivity", &R::sensitivity),
        field("attack_ms", &R::attack_ms), field("release_ms", &R::release_ms));
  }
};

}  // namespace kova::json

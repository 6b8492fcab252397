#include "dsp/realtime_reference.h"

#include <algorithm>
#include <tuple>

#include "dsp/range_check.h"
#include "dsp/dsp_records.h"
#include "engine/engine_json.h"
#include "json/json.h"

namespace kova::audio {

EngineResult<RealtimeReference> realtime_reference_from_json(const json::Value& value) {
  return decode_engine_record<RealtimeReference>(value);
}

json::Value realtime_reference_json(const RealtimeReference& reference) { return json::encode(reference); }

EngineResult<void> validate_realtime_reference(const RealtimeReference& r) {
  if (r.source_sha256 && !is_sha256_hex(*r.source_sha256))
    return engine_fail("invalid_reference_hash", "实时参考来源 SHA-256 无效");
  if (r.reference_levels_dbfs.size() != 7 || r.band_weights.size() != 7 ||
      std::ranges::none_of(r.band_weights, [](double w) { return w > 0; }))
    return engine_fail("invalid_reference_bands", "实时参考增强必须包含 7 个有效频段");
  for (double level : r.reference_levels_dbfs)
    if (auto ok = check_finite_range(level, -120, 24, "reference_level_dbfs"); !ok) return ok;
  for (double weight : r.band_weights)
    if (auto ok = check_finite_range(weight, 0, 1, "reference_band_weight"); !ok) return ok;
  const std::tuple<double, double, double, const char*> singles[] = {
      {r.target_gain_db, -6, 12, "target_gain_db"},
      {r.threshold_dbfs, -100, 0, "reference_threshold_dbfs"},
      {r.sensitivity, 0.25, 4, "reference_sensitivity"},
      {r.attack_ms, 0.5, 100, "reference_attack_ms"},
      {r.release_ms, 10, 1000, "reference_release_ms"},
  };
  for (const auto& [value, lower, upper, label] : singles)
    if (auto ok = check_finite_range(value, lower, upper, label); !ok) return ok;
  return {};
}

}  // namespace kova::audio

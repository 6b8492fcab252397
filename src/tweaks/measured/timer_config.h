#pragma once
// The saved timer configuration "timer-precision.json" and the scan summary
// "timer_scan.json", both in the data folder.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/json.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

struct StoredTimerConfig {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  bool enabled = false;
  std::optional<double> target_ms;
  std::string source = "scan";
  std::uint64_t saved_at_unix_ms = 0;

  static auto json_record() {
    using namespace json;
    return record<StoredTimerConfig>("StoredTimerConfig", field("schema_version", &StoredTimerConfig::schema_version),
                                     field("revision", &StoredTimerConfig::revision),
                                     field("enabled", &StoredTimerConfig::enabled),
                                     optional_field("target_ms", &StoredTimerConfig::target_ms),
                                     field("source", &StoredTimerConfig::source),
                                     field("saved_at_unix_ms", &StoredTimerConfig::saved_at_unix_ms));
  }
};

inline constexpr const char* kTimerConfigFile = "timer-precision.json";
inline constexpr const char* kTimerScanFile = "timer_scan.json";

Result<StoredTimerConfig> load_timer_config(TweakContext& context);
// Stamps schema 1, the next revision (saturating) and the time, then writes atomically.
Result<StoredTimerConfig> save_timer_config(TweakContext& context, StoredTimerConfig config);
// "best_ms" of the scan summary; any problem gives none.
std::optional<double> load_scanned_best_ms(TweakContext& context);
// A failed write is ignored.
void save_timer_scan_result(TweakContext& context, double best_ms, double noise_floor_ms, bool statistically_unique);

// The configuration's target with its source, else the scanned value ("scan").
struct EffectiveTimerTarget {
  double target_ms = 0;
  std::string source;
};
std::optional<EffectiveTimerTarget> effective_timer_target(TweakContext& context, const StoredTimerConfig& config);

}  // namespace kova::tweaks

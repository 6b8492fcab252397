#pragma once
// The report a live tuning session wrote earlier: its sensor capture, its session
// report, error and sample counts, which CPU cores carried the load and how the fault
// counters moved. Nothing writes it any more; it is read so such reports can still be
// given where a capture is expected. Every required field at every level must be
// present and well typed, even those no reader uses.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/baseline/capture.h"
#include "tuning/fault_evidence.h"
#include "tuning/session_records.h"

namespace kova::tuning {

enum class CoreAttributionConfidence : std::uint8_t { none, observed, stable };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::CoreAttributionConfidence> {
  using C = kova::tuning::CoreAttributionConfidence;
  static constexpr std::pair<std::string_view, C> variants[] = {
      {"none", C::none}, {"observed", C::observed}, {"stable", C::stable}};
};

namespace kova::tuning {

struct CoreAttributionCandidate {
  std::uint64_t index = 0;
  double mean_percent = 0;
  double peak_percent = 0;
  double active_ratio = 0;

  bool operator==(const CoreAttributionCandidate&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = CoreAttributionCandidate;
    return record<S>("CoreAttributionCandidate", field("index", &S::index),
                     field("mean_percent", &S::mean_percent),
                     field("peak_percent", &S::peak_percent),
                     field("active_ratio", &S::active_ratio));
  }
};

struct CoreAttributionReport {
  std::uint64_t core_count = 0;
  std::uint64_t sampled_points = 0;
  std::optional<CoreAttributionCandidate> primary_core;
  std::vector<CoreAttributionCandidate> candidates;
  CoreAttributionConfidence confidence = CoreAttributionConfidence::none;

  bool operator==(const CoreAttributionReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = CoreAttributionReport;
    return record<S>("CoreAttributionReport", field("core_count", &S::core_count),
                     field("sampled_points", &S::sampled_points),
                     optional_field("primary_core", &S::primary_core),
                     field("candidates", &S::candidates), field("confidence", &S::confidence));
  }
};

struct LiveSessionReport {
  std::uint32_t schema_version = 0;  // no reader checks it
  baseline::BaselineCapture capture;
  SessionReport session;
  std::uint64_t sensor_errors = 0;
  std::uint64_t sampled_points = 0;
  CoreAttributionReport core_attribution;
  std::optional<FaultDelta> fault_delta;

  bool operator==(const LiveSessionReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = LiveSessionReport;
    return record<S>("LiveSessionReport", field("schema_version", &S::schema_version),
                     field("capture", &S::capture), field("session", &S::session),
                     field("sensor_errors", &S::sensor_errors),
                     field("sampled_points", &S::sampled_points),
                     field("core_attribution", &S::core_attribution),
                     optional_field("fault_delta", &S::fault_delta));
  }
};

// A whole document; the error is the JSON reader's message with its line and column.
Result<LiveSessionReport> deserialize_live_session_report(std::string_view text);

}  // namespace kova::tuning

#pragma once
// Whether Windows logged hardware faults while an observed window ran. A snapshot
// counts the WHEA and unexpected-shutdown events of the System log from a start time
// up to its sampling; a delta pairs the snapshots of a window's start and end. Both
// read as stored (nothing is recomputed on reading); only `fault_delta_between`
// derives a delta's differences and its `reliable` flag.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"

namespace kova::tuning {

inline constexpr std::uint32_t kFaultSnapshotSchema = 1;
inline constexpr std::string_view kFaultEvidenceSource = "windows_system_event_log";

struct FaultSnapshot {
  std::uint32_t schema_version = kFaultSnapshotSchema;
  // The log was read and both counts obtained; otherwise the counts are 0 and
  // `error` says why.
  bool available = false;
  std::uint64_t sampled_at_unix_ms = 0;
  // Events logged at or after this moment count.
  std::uint64_t since_unix_ms = 0;
  std::uint32_t whea_errors = 0;
  std::uint32_t unexpected_shutdowns = 0;
  std::string source{kFaultEvidenceSource};
  std::optional<std::string> error;

  bool operator==(const FaultSnapshot&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = FaultSnapshot;
    return record<S>(
        "FaultSnapshot", field("schema_version", &S::schema_version),
        field("available", &S::available), field("sampled_at_unix_ms", &S::sampled_at_unix_ms),
        field("since_unix_ms", &S::since_unix_ms), field("whea_errors", &S::whea_errors),
        field("unexpected_shutdowns", &S::unexpected_shutdowns), field("source", &S::source),
        optional_field("error", &S::error));
  }
};

struct FaultDelta {
  FaultSnapshot before;
  FaultSnapshot after;
  // after minus before, 0 where a count shrank.
  std::uint32_t whea_errors = 0;
  std::uint32_t unexpected_shutdowns = 0;
  bool reliable = false;

  bool operator==(const FaultDelta&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = FaultDelta;
    return record<S>("FaultDelta", field("before", &S::before), field("after", &S::after),
                     field("whea_errors", &S::whea_errors),
                     field("unexpected_shutdowns", &S::unexpected_shutdowns),
                     field("reliable", &S::reliable));
  }
};

// The delta of a window: the differences never below 0, reliable exactly when both
// snapshots are available and `after` was not sampled before `before`.
FaultDelta fault_delta_between(FaultSnapshot before, FaultSnapshot after);

// A whole document holding a delta or the literal null (none), for records that may
// lack fault evidence; only white space may surround it.
Result<std::optional<FaultDelta>> deserialize_optional_fault_delta(std::string_view text);

}  // namespace kova::tuning

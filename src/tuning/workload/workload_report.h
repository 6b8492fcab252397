#pragma once
// The result of one run of the fixed CPU and memory workload under which a machine is
// measured: how it ended, how much work its workers did and what their checks found.
// Reports reach the system inside offline input files (the stability evaluation
// input, the session documents), always in this one JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/enumeration.h"
#include "json/record.h"

namespace kova::tuning::workload {

// How a run ended. No run ends Invalid: the value marks a report that describes no
// usable run, and the stability evaluation judges it like Error.
enum class WorkloadStatus { Completed, Cancelled, Error, Invalid };

}  // namespace kova::tuning::workload

template <>
struct kova::json::Enum<kova::tuning::workload::WorkloadStatus> {
  using S = kova::tuning::workload::WorkloadStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {{"Completed", S::Completed},
                                                                {"Cancelled", S::Cancelled},
                                                                {"Error", S::Error},
                                                                {"Invalid", S::Invalid}};
};

namespace kova::tuning::workload {

inline constexpr std::uint32_t kWorkloadReportSchema = 2;

struct WorkloadReport {
  std::uint32_t schema_version = kWorkloadReportSchema;
  WorkloadStatus status = WorkloadStatus::Invalid;
  // Requested, and from the start of the run to the end of the joins.
  std::uint64_t duration_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t requested_workers = 0;
  // Workers that returned a result; a worker thread that died is not counted.
  std::uint64_t completed_workers = 0;
  std::uint64_t memory_bytes_per_worker = 0;
  // The sums over the workers stop at the largest value instead of wrapping.
  std::uint64_t iterations = 0;
  std::uint64_t checksum = 0;
  std::uint64_t memory_checks = 0;
  std::uint64_t memory_mismatches = 0;
  std::uint64_t checksum_mismatches = 0;
  // The run's first error, in Chinese.
  std::optional<std::string> error;

  bool operator==(const WorkloadReport&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = WorkloadReport;
    return record<S>(
        "WorkloadReport", field("schema_version", &S::schema_version), field("status", &S::status),
        field("duration_ms", &S::duration_ms), field("elapsed_ms", &S::elapsed_ms),
        field("requested_workers", &S::requested_workers),
        field("completed_workers", &S::completed_workers),
        field("memory_bytes_per_worker", &S::memory_bytes_per_worker),
        field("iterations", &S::iterations), field("checksum", &S::checksum),
        field("memory_checks", &S::memory_checks),
        field("memory_mismatches", &S::memory_mismatches),
        field("checksum_mismatches", &S::checksum_mismatches), optional_field("error", &S::error));
  }
};

}  // namespace kova::tuning::workload

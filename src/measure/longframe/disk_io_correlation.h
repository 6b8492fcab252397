#pragma once
// The file I/O of every process against the long frames: the whole capture's read
// and write volume as a bytes-per-second baseline, and per long-frame window the
// I/O inside its context range, split into the game's, our own, protected and
// unidentified processes', with the largest other processes named.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace kova::measure {

struct FileIoTimeline;
struct LongFrameWindow;

inline constexpr const char* kDiskIoAvailableStatus = "文件/存储 I/O 时间线可用";
inline constexpr const char* kDiskIoNoEventsReason =
    "采集期间未收到 FileIO Read/Write 起始事件，不能把零事件伪装成可用时间线";
inline constexpr const char* kDiskIoNotAlignedReason = "文件 I/O 时间线无法与帧时间对齐";
inline constexpr std::size_t kMaxBackgroundContributors = 3;

struct FileIoContributor {
  std::uint32_t pid = 0;
  std::optional<std::string> process_name;  // only when the identity is confirmed
  bool identity_confirmed = false;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t operation_count = 0;

  bool operator==(const FileIoContributor&) const = default;
  static auto json_record() {
    using namespace json;
    using C = FileIoContributor;
    return record<C>("FileIoContributor", field("pid", &C::pid),
                     optional_field("process_name", &C::process_name),
                     field("identity_confirmed", &C::identity_confirmed),
                     field("read_bytes", &C::read_bytes), field("write_bytes", &C::write_bytes),
                     field("operation_count", &C::operation_count));
  }
};

struct DiskIoIncidentCorrelation {
  std::uint64_t incident_rank = 0;
  double context_duration_ms = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t operation_count = 0;
  double bytes_per_second = 0;
  std::optional<double> density_ratio;
  std::uint64_t target_game_bytes = 0;
  std::uint64_t brumel_bytes = 0;
  std::uint64_t protected_bytes = 0;
  std::uint64_t unidentified_bytes = 0;
  std::vector<FileIoContributor> background_contributors;  // at most three, largest first

  bool operator==(const DiskIoIncidentCorrelation&) const = default;
  static auto json_record() {
    using namespace json;
    using R = DiskIoIncidentCorrelation;
    return record<R>(
        "DiskIoIncidentCorrelation", field("incident_rank", &R::incident_rank),
        field("context_duration_ms", &R::context_duration_ms), field("read_bytes", &R::read_bytes),
        field("write_bytes", &R::write_bytes), field("operation_count", &R::operation_count),
        field("bytes_per_second", &R::bytes_per_second),
        optional_field("density_ratio", &R::density_ratio),
        field("target_game_bytes", &R::target_game_bytes), field("brumel_bytes", &R::brumel_bytes),
        field("protected_bytes", &R::protected_bytes),
        field("unidentified_bytes", &R::unidentified_bytes),
        field("background_contributors", &R::background_contributors));
  }
};

struct DiskIoCorrelationReport {
  std::string status;
  std::uint64_t total_read_bytes = 0;
  std::uint64_t total_write_bytes = 0;
  std::uint64_t total_operations = 0;
  double baseline_bytes_per_second = 0;
  std::uint64_t unresolved_events = 0;
  std::uint64_t dropped_events = 0;  // non-zero only when the event cap voided the report
  std::vector<DiskIoIncidentCorrelation> incident_correlations;
  std::vector<std::string> unavailable_reasons;

  bool operator==(const DiskIoCorrelationReport&) const = default;
  static auto json_record() {
    using namespace json;
    using R = DiskIoCorrelationReport;
    return record<R>("DiskIoCorrelationReport", field("status", &R::status),
                     field("total_read_bytes", &R::total_read_bytes),
                     field("total_write_bytes", &R::total_write_bytes),
                     field("total_operations", &R::total_operations),
                     field("baseline_bytes_per_second", &R::baseline_bytes_per_second),
                     field("unresolved_events", &R::unresolved_events),
                     field("dropped_events", &R::dropped_events),
                     field("incident_correlations", &R::incident_correlations),
                     field("unavailable_reasons", &R::unavailable_reasons));
  }
};

// Never fails: a timeline that hit its event cap, saw no event or cannot be aligned
// is the unavailable form with the reason. `own_pid` is this process's id, which
// the caller reads from the platform once.
DiskIoCorrelationReport file_io_timeline(const FileIoTimeline& timeline,
                                         std::uint64_t frame_origin_qpc,
                                         std::uint64_t qpc_frequency_hz, double capture_duration_ms,
                                         std::span<const LongFrameWindow> windows,
                                         std::uint32_t own_pid);

// One window's I/O over its closed context range.
DiskIoIncidentCorrelation align_file_io_to_frames(
    const FileIoTimeline& timeline, std::uint64_t frame_origin_qpc, std::uint64_t qpc_frequency_hz,
    double baseline_bytes_per_second, std::uint32_t own_pid, const LongFrameWindow& window);

// "证据不足" with every number 0, no rows and the one reason.
DiskIoCorrelationReport disk_io_unavailable(std::string reason);

// A generic JSON value (keys written in byte order, absent values null).
json::Value encode_disk_io_correlation(const DiskIoCorrelationReport& report);

}  // namespace kova::measure

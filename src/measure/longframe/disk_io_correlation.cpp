/*
 * Sums the file I/O of a capture and sets the rate inside each long-frame window against the
 * average of the whole capture. file_io_timeline first turns away timelines it cannot use, then
 * computes the totals and the baseline and calls align_file_io_to_frames once per window with that
 * baseline. There WindowTally sums the events in range per process, and classify puts each process
 * in its group once the window is complete. Byte sums saturate, and rates are computed in floating
 * point.
 */
#include "measure/longframe/disk_io_correlation.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "measure/longframe/evidence.h"
#include "measure/longframe/frame_clock.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/sorted_json.h"
#include "measure/trace/file_io_timeline.h"

namespace kova::measure {
namespace {

// Byte and count sums stop at the largest value instead of wrapping.
void add_saturating(std::uint64_t& sum, std::uint64_t value) {
  // Compares with the room that is left, since testing sum + value could itself wrap. With room
  // for 5, adding 10 gives the maximum.
  sum = value > std::numeric_limits<std::uint64_t>::max() - sum
            ? std::numeric_limits<std::uint64_t>::max()
            : sum + value;
}

std::uint64_t saturating_total(std::uint64_t a, std::uint64_t b) {
  add_saturating(a, b);
  return a;
}

double bytes_as_double(std::uint64_t read, std::uint64_t write) {
  // Each side is converted before the addition, so two large counts cannot wrap; the price is
  // rounding above 2^53.
  return static_cast<double>(read) + static_cast<double>(write);
}

struct ProcessTally {
  std::uint32_t pid = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t operations = 0;
};

// Per-process sums of one window, in the order the processes first appear.
class WindowTally {
 public:
  void add(const FileIoEvent& event) {
    // A new pid is mapped to the next slot and its row appended; a known pid keeps its slot. The
    // vector carries the order, because an unordered_map has none to rely on.
    auto [slot, fresh] = index_.try_emplace(event.pid, tallies_.size());
    if (fresh) tallies_.push_back({event.pid});
    // Taken after the push_back, which may move the rows and would leave an earlier reference
    // dangling.
    ProcessTally& tally = tallies_[slot->second];
    add_saturating(event.is_write ? tally.write_bytes : tally.read_bytes, event.bytes);
    add_saturating(tally.operations, 1);
  }
  const std::vector<ProcessTally>& in_first_seen_order() const { return tallies_; }

 private:
  std::unordered_map<std::uint32_t, std::size_t> index_;
  std::vector<ProcessTally> tallies_;
};

// A null entry means the identity is not confirmed: the row then has its pid and sums but no name.
FileIoContributor contributor(const ProcessTally& tally, const FileIoProcessEntry* identified) {
  FileIoContributor row;
  row.pid = tally.pid;
  if (identified) row.process_name = identified->name;
  row.identity_confirmed = identified != nullptr;
  row.read_bytes = tally.read_bytes;
  row.write_bytes = tally.write_bytes;
  row.operation_count = tally.operations;
  return row;
}

// Puts each process's bytes in its class; background processes become contributor
// rows, the unidentified ones adding to their class as well.
void classify(const FileIoTimeline& timeline, std::uint32_t own_pid, const ProcessTally& tally,
              DiskIoIncidentCorrelation& row) {
  const std::uint64_t total = saturating_total(tally.read_bytes, tally.write_bytes);
  // The order of the tests decides the group. The game and this process are matched by pid before
  // the process table is consulted, and protection is tested before identity, so another process
  // marked protected is summed but gets no row, even with a confirmed identity.
  if (tally.pid == timeline.target_pid) return add_saturating(row.target_game_bytes, total);
  if (tally.pid == own_pid) return add_saturating(row.brumel_bytes, total);
  const auto known = timeline.processes.find(tally.pid);
  const FileIoProcessEntry* entry = known == timeline.processes.end() ? nullptr : &known->second;
  if (entry && entry->is_protected) return add_saturating(row.protected_bytes, total);
  if (entry && entry->identity_confirmed) {
    // Confirmed background processes are recorded in their rows alone. When the list is cut later,
    // the bytes of a dropped row remain in the window's read and write sums but in no group.
    row.background_contributors.push_back(contributor(tally, entry));
    return;
  }
  add_saturating(row.unidentified_bytes, total);
  row.background_contributors.push_back(contributor(tally, nullptr));
}

// Largest first; equal totals keep the order their processes first appeared in.
void keep_largest_contributors(std::vector<FileIoContributor>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FileIoContributor& a, const FileIoContributor& b) {
                     // Saturated totals keep a huge process at the top, where a wrapped sum could
                     // sort it near the bottom.
                     return saturating_total(a.read_bytes, a.write_bytes) >
                            saturating_total(b.read_bytes, b.write_bytes);
                   });
  if (rows.size() > kMaxBackgroundContributors) rows.resize(kMaxBackgroundContributors);
}

}  // namespace

DiskIoCorrelationReport file_io_timeline(const FileIoTimeline& timeline,
                                         std::uint64_t frame_origin_qpc,
                                         std::uint64_t qpc_frequency_hz, double capture_duration_ms,
                                         std::span<const LongFrameWindow> windows,
                                         std::uint32_t own_pid) {
  // A single dropped event voids the report, because sums with gaps would understate both the
  // baseline and the windows. This check precedes the empty test, so the drop reason wins when
  // both apply.
  if (timeline.dropped_events > 0) {
    DiskIoCorrelationReport report = disk_io_unavailable(
        "文件 I/O 事件超过内存上限，丢弃 " + std::to_string(timeline.dropped_events) + " 个事件");
    report.unresolved_events = timeline.unattributed_events;
    report.dropped_events = timeline.dropped_events;
    return report;
  }
  if (timeline.events.empty()) return disk_io_unavailable(kDiskIoNoEventsReason);
  // The negated comparison also catches a NaN duration. The frequency and the duration are
  // divisors further down.
  if (frame_origin_qpc == 0 || qpc_frequency_hz == 0 || !(capture_duration_ms > 0)) {
    return disk_io_unavailable(kDiskIoNotAlignedReason);
  }

  DiskIoCorrelationReport report;
  report.status = kDiskIoAvailableStatus;
  for (const FileIoEvent& event : timeline.events) {
    add_saturating(event.is_write ? report.total_write_bytes : report.total_read_bytes,
                   event.bytes);
  }
  report.total_operations = timeline.events.size();
  // Bytes per millisecond times 1000: 6,000,000 bytes over 12,000 ms give 500,000 bytes per
  // second.
  report.baseline_bytes_per_second =
      bytes_as_double(report.total_read_bytes, report.total_write_bytes) * 1000.0 /
      capture_duration_ms;
  report.unresolved_events = timeline.unattributed_events;
  for (const LongFrameWindow& window : windows) {
    report.incident_correlations.push_back(
        align_file_io_to_frames(timeline, frame_origin_qpc, qpc_frequency_hz,
                                report.baseline_bytes_per_second, own_pid, window));
  }
  return report;
}

DiskIoIncidentCorrelation align_file_io_to_frames(
    const FileIoTimeline& timeline, std::uint64_t frame_origin_qpc, std::uint64_t qpc_frequency_hz,
    double baseline_bytes_per_second, std::uint32_t own_pid, const LongFrameWindow& window) {
  DiskIoIncidentCorrelation row;
  row.incident_rank = window.rank;
  row.context_duration_ms = window.context_end_ms - window.context_start_ms;

  WindowTally tally;
  for (const FileIoEvent& event : timeline.events) {
    const double at = qpc_to_frame_ms(event.qpc, frame_origin_qpc, qpc_frequency_hz);
    if (!(window.context_start_ms <= at && at <= window.context_end_ms)) continue;
    add_saturating(event.is_write ? row.write_bytes : row.read_bytes, event.bytes);
    add_saturating(row.operation_count, 1);
    tally.add(event);
  }

  // An empty context range leaves the rate at 0, and a zero baseline leaves the ratio absent
  // instead of infinite. Against a baseline of 500,000, 200,000 bytes in 100 ms are 2,000,000
  // bytes per second and a ratio of 4.
  if (row.context_duration_ms > 0) {
    row.bytes_per_second =
        bytes_as_double(row.read_bytes, row.write_bytes) * 1000.0 / row.context_duration_ms;
  }
  if (baseline_bytes_per_second > 0)
    row.density_ratio = row.bytes_per_second / baseline_bytes_per_second;

  for (const ProcessTally& process : tally.in_first_seen_order())
    classify(timeline, own_pid, process, row);
  keep_largest_contributors(row.background_contributors);
  return row;
}

DiskIoCorrelationReport disk_io_unavailable(std::string reason) {
  DiskIoCorrelationReport report;
  report.status = kInsufficientEvidence;
  report.unavailable_reasons.push_back(std::move(reason));
  return report;
}

json::Value encode_disk_io_correlation(const DiskIoCorrelationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure

#pragma once
// The DPC/ISR latency trace: a real-time kernel session "BrumelDpcIsr" for a number
// of seconds, its DPC, ISR and message-signalled ISR durations attributed to the
// kernel image that holds each routine, summarised per driver.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "measure/kept_outcome.h"
#include "measure/stats.h"
#include "measure/trace/kernel_events.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr std::u16string_view kDpcIsrSessionName = u"BrumelDpcIsr";
inline constexpr std::uint64_t kMaxDpcIsrSeconds = 600;
inline constexpr const char* kDpcIsrStoppedByQuit = "应用正在退出，DPC/ISR 采集已停止并结束内核会话";
inline constexpr double kDpcIsrThresholdUs = 100.0;

struct DriverLatencyStats {
  std::string driver;
  std::uint64_t count = 0;
  Stats stats;

  static auto json_record() {
    using namespace json;
    return record<DriverLatencyStats>("DriverLatencyStats", field("driver", &DriverLatencyStats::driver),
                                      field("count", &DriverLatencyStats::count),
                                      field("stats", &DriverLatencyStats::stats));
  }
};

struct DpcIsrReport {
  double duration_s = 0;
  std::uint32_t events_lost = 0;
  std::vector<DriverLatencyStats> dpc;
  std::vector<DriverLatencyStats> isr;
  std::vector<DriverLatencyStats> isr_msi;

  static auto json_record() {
    using namespace json;
    return record<DpcIsrReport>("DpcIsrReport", field("duration_s", &DpcIsrReport::duration_s),
                                field("events_lost", &DpcIsrReport::events_lost), field("dpc", &DpcIsrReport::dpc),
                                field("isr", &DpcIsrReport::isr), field("isr_msi", &DpcIsrReport::isr_msi));
  }
};

// Durations in microseconds per driver, drivers in the order first seen.
class DriverDurations {
 public:
  void add(const std::string& driver, double duration_us);
  const std::vector<std::pair<std::string, std::vector<double>>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::vector<double>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct DpcIsrSession {
  std::vector<KernelImageRange> images;
  DriverDurations dpc;
  DriverDurations isr;
  DriverDurations isr_msi;
  std::int64_t frequency = 0;
};

// The process's one DPC/ISR collection: the state a run's callback fills, behind its
// lock, and whether a run is under way (runs never overlap: the session name and the
// state are the process's).
class DpcIsrTrace {
 public:
  std::mutex mutex;
  std::optional<DpcIsrSession> slot;
  std::atomic<bool> running{false};
  // What the last run ended with, for a page reloaded while one went on.
  KeptOutcome<DpcIsrReport> outcome;
};

// Whether a run is under way and what the last finished one ended with.
using DpcIsrStatus = TaskStatus<DpcIsrReport>;

// The whole measurement, blocking for about `seconds`; its outcome stays as the
// trace's last one.
// `stop` (the process's ending) cuts the collection short: the session is stopped and
// the run fails with the quit's text.
Result<DpcIsrReport> measure_dpc_isr_run(platform::Platform& platform, DpcIsrTrace& trace, std::uint64_t seconds,
                                         const std::stop_token& stop = {});

// The event callback: never fails outward.
void dpc_isr_event_callback(DpcIsrTrace& trace, const platform::EventRecord& record);

// One element per driver, the most frequent first; equal counts keep first-seen order.
std::vector<DriverLatencyStats> dpc_isr_driver_stats(const DriverDurations& durations);

json::Value serialize_dpc_isr_report(const DpcIsrReport& report);

DpcIsrStatus dpc_isr_status(const DpcIsrTrace& trace);

}  // namespace kova::measure

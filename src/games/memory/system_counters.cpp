#include "games/memory/system_counters.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/clock.h"
#include "platform/pdh.h"

namespace kova::games::memory {
namespace {

constexpr auto kCounterWindow = std::chrono::milliseconds(100);
constexpr std::array<const char*, 3> kCounterPaths = {
    "\\PhysicalDisk(_Total)\\Current Disk Queue Length",
    "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec",
    "\\Memory\\Page Faults/sec",
};

std::optional<double> valid_reading(platform::Pdh& pdh, platform::PdhCounter counter) {
  const platform::PdhValue v = pdh.formatted_value(counter, platform::pdh::kFmtDouble);
  const bool valid_status = v.cstatus == platform::pdh::kCstatusValidData || v.cstatus == platform::pdh::kCstatusNewData;
  if (v.status != platform::pdh::kSuccess || !valid_status || !std::isfinite(v.value)) return std::nullopt;
  return v.value < 0 ? 0.0 : v.value;
}

// To the nearest whole number, halves away from zero, saturated to the 64-bit range.
std::optional<std::uint64_t> whole(std::optional<double> reading) {
  if (!reading) return std::nullopt;
  const double rounded = std::round(*reading);
  if (rounded <= 0) return 0;
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::optional<DiskAndPagingCounters> read_disk_and_paging_counters(platform::Pdh& pdh, platform::Clock& clock) {
  platform::PdhQuery query;
  if (pdh.open_query(query) != platform::pdh::kSuccess) return std::nullopt;
  std::array<platform::PdhCounter, 3> counters{};
  for (std::size_t i = 0; i < kCounterPaths.size(); ++i) {
    if (pdh.add_english_counter(query, kCounterPaths[i], counters[i]) != platform::pdh::kSuccess) {
      static_cast<void>(pdh.close_query(query));
      return std::nullopt;
    }
  }
  if (pdh.collect_query_data(query) != platform::pdh::kSuccess) {
    static_cast<void>(pdh.close_query(query));
    return std::nullopt;
  }
  clock.sleep_for(kCounterWindow);
  const bool second = pdh.collect_query_data(query) == platform::pdh::kSuccess;
  DiskAndPagingCounters out;
  out.disk_queue_length = valid_reading(pdh, counters[0]);
  out.disk_write_bytes_per_second = whole(valid_reading(pdh, counters[1]));
  const auto page_faults = whole(valid_reading(pdh, counters[2]));
  if (second) out.page_faults_per_second = page_faults;
  static_cast<void>(pdh.close_query(query));
  return out;
}

}  // namespace kova::games::memory

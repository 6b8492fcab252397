#pragma once
// The three performance counters of a system memory snapshot, read over one 100 ms
// window of a query of their own.
#include <cstdint>
#include <optional>

namespace kova::platform {
class Clock;
class Pdh;
}  // namespace kova::platform

namespace kova::games::memory {

// Each reading is null when it was not valid (failed call, a status other than valid
// or new data, a value that is not finite); a valid negative reading is 0.
struct DiskAndPagingCounters {
  std::optional<double> disk_queue_length;
  std::optional<std::uint64_t> disk_write_bytes_per_second;
  // Null also when the second collection failed.
  std::optional<std::uint64_t> page_faults_per_second;
};

// nullopt when the counters are unusable: the query cannot be opened, a counter
// cannot be added or the first collection fails.
std::optional<DiskAndPagingCounters> read_disk_and_paging_counters(platform::Pdh& pdh, platform::Clock& clock);

}  // namespace kova::games::memory

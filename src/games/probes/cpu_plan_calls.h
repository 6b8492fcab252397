#pragma once
// The CPU plan calls every writer of a game's placement shares: a process's default
// CPU Sets written and read back, read, its affinity masks, and a list of CPU Set ids
// turned into one hard-affinity mask where one 64-bit mask can say it. Each answers
// its value or the message its callers report unchanged; none retries.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/cpu_sets.h"

namespace kova::games {
struct CpuSetTopology;
}

namespace kova::games::probes {

// Writes the ids as given (an empty list clears the default), then answers exactly
// what get_process_default_cpu_sets_checked reads; the caller compares.
Result<std::vector<std::uint32_t>> set_process_default_cpu_sets_checked(platform::CpuSets& cpu_sets,
                                                                        platform::ProcessHandle process,
                                                                        const std::vector<std::uint32_t>& ids);
// The default CPU Sets, ascending (duplicates kept); none is the empty list.
Result<std::vector<std::uint32_t>> get_process_default_cpu_sets_checked(platform::CpuSets& cpu_sets,
                                                                        platform::ProcessHandle process);
// The same read, failing with `failed`.
Result<std::vector<std::uint32_t>> read_default_cpu_sets_as(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                                            std::string_view failed);
Result<platform::AffinityMasks> get_process_affinity_checked(platform::CpuSets& cpu_sets,
                                                             platform::ProcessHandle process);
// Bit n for every topology entry whose id is chosen, n its processor index in group
// 0; ids the topology does not list add nothing. Refused on a machine with several
// groups or more than 64 processors, for a chosen entry outside group 0 or at index
// 64 or more, and when fewer than 2 bits are set.
Result<std::uint64_t> check_hard_affinity_expressible(platform::CpuSets& cpu_sets,
                                                      const std::vector<std::uint32_t>& ids,
                                                      const CpuSetTopology& topology);

}  // namespace kova::games::probes

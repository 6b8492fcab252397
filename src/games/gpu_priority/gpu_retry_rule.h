#pragma once
// When a failed GPU priority write is tried again by itself: never for a text that
// speaks of Realtime, a failed automatic restore or the restore journal (those need
// the user), otherwise after 5, 15, 30 and then every 60 seconds.
#include <cstdint>
#include <string_view>

namespace kova::games::gpu_priority {

bool is_final_failure(std::string_view text);

// The wait before the next automatic attempt after `failures` consecutive failures
// (the present one counted).
std::uint64_t retry_delay_seconds(std::uint32_t failures);

// Sums and counts that stop at their largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint32_t saturating_increment(std::uint32_t n);

}  // namespace kova::games::gpu_priority

#include "games/gpu_priority/gpu_retry_rule.h"

#include <array>
#include <limits>

namespace kova::games::gpu_priority {

bool is_final_failure(std::string_view text) {
  constexpr std::array<std::string_view, 4> kFinal{"Realtime", "实时", "自动恢复失败", "恢复日志"};
  for (std::string_view word : kFinal)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

std::uint64_t retry_delay_seconds(std::uint32_t failures) {
  if (failures <= 1) return 5;
  if (failures == 2) return 15;
  if (failures == 3) return 30;
  return 60;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

}  // namespace kova::games::gpu_priority

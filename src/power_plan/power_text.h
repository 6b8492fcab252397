#pragma once
// The one UTF-16 text read of the power functions (names, descriptions, units,
// option texts): a zero-filled buffer of 128 units first; on ERROR_MORE_DATA with a
// size of at most 65,536 bytes, a buffer of size / 2 + 1 units and another call; at
// most three calls. The text runs to the first NUL unit within what the call says it
// wrote; unpaired surrogates become U+FFFD. Not trimmed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kova::power_plan {

struct PowerText {
  // 0, or the failing result (ERROR_MORE_DATA when the size or call limit was hit).
  std::uint32_t code = 0;
  std::string text;
};

// `call(buffer, size)` is one call of the buffer function.
template <class Call>
PowerText read_power_text(Call&& call);

namespace detail {
inline constexpr std::uint32_t kFirstUnits = 128;
inline constexpr std::uint32_t kLargestSize = 65536;
inline constexpr int kMostCalls = 3;
std::string utf16_prefix(const std::vector<std::uint8_t>& buffer, std::uint32_t size);
}  // namespace detail

template <class Call>
PowerText read_power_text(Call&& call) {
  std::vector<std::uint8_t> buffer(detail::kFirstUnits * 2);
  for (int calls = 1;; ++calls) {
    auto size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t code = call(buffer.data(), &size);
    if (code == 0) return {0, detail::utf16_prefix(buffer, size)};
    constexpr std::uint32_t kMoreData = 234;
    if (code != kMoreData || size > detail::kLargestSize || calls == detail::kMostCalls)
      return {code, {}};
    const std::size_t units = std::max<std::size_t>(buffer.size() / 2, size / 2 + 1);
    buffer.assign(units * 2, 0);
  }
}

}  // namespace kova::power_plan

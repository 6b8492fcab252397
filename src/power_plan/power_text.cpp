#include "power_plan/power_text.h"

#include <algorithm>

#include "core/text.h"

namespace kova::power_plan::detail {

std::string utf16_prefix(const std::vector<std::uint8_t>& buffer, std::uint32_t size) {
  const std::size_t bytes = std::min<std::size_t>(buffer.size(), size);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const auto unit = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return text::utf16_to_utf8(units);
}

}  // namespace kova::power_plan::detail

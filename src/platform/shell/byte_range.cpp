#include "platform/shell/byte_range.h"

#include <algorithm>
#include <charconv>

namespace kova::platform::shell {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer read_byte_range(std::string_view header, std::uint64_t size, std::uint64_t max_count) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return {};
  const std::string_view spec = header.substr(unit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeAsk::Unsatisfiable, {}};
    first = size - std::min(*suffix, size);
    last = size - 1;
  } else {
    const auto from = number(first_text);
    if (!from) return {};
    const auto to = last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last_text);
    if (!to || *to < *from) return {};
    if (*from >= size) return {RangeAsk::Unsatisfiable, {}};
    first = *from;
    last = std::min(*to, size - 1);
  }
  const std::uint64_t count = std::min(last - first + 1, max_count);
  return {RangeAsk::Satisfiable, ByteRange{first, count}};
}

}  // namespace kova::platform::shell

#include "core/unicode_lower.h"

#include <algorithm>
#include <span>

#include "core/text.h"
#include "core/unicode_lower_table.h"

namespace kova::text {

void append_lower(char32_t c, std::u32string& out) {
  const std::span special(lower_table::kSpecial, lower_table::kSpecialCount);
  const auto several = std::ranges::lower_bound(special, c, {}, &lower_table::SpecialLower::code);
  if (several != special.end() && several->code == c) {
    out.append(several->lower, several->length);
    return;
  }
  const std::span simple(lower_table::kSimple, lower_table::kSimpleCount);
  const auto one = std::ranges::lower_bound(simple, c, {}, &lower_table::SimpleLower::code);
  out.push_back(one != simple.end() && one->code == c ? one->lower : c);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::u32string lowered;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t length = decode_utf8_at(text, i, c);
    if (length == 0) {
      out.push_back(text[i++]);
      continue;
    }
    i += length;
    lowered.clear();
    append_lower(c, lowered);
    for (char32_t l : lowered) append_utf8_scalar(out, l);
  }
  return out;
}

}  // namespace kova::text

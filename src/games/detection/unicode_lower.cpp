#include "games/detection/unicode_lower.h"

#include "core/text.h"

namespace kova::games {
namespace {

char32_t lower_code_point(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // Latin Extended-A: upper case at the even code point, except the odd-paired runs.
  if (c >= 0x100 && c <= 0x137) return c % 2 == 0 ? c + 1 : c;
  if (c >= 0x139 && c <= 0x148) return c % 2 == 1 ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c % 2 == 0 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return c % 2 == 1 ? c + 1 : c;
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return c % 2 == 0 ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 1 ? c + 1 : c;
  // Armenian.
  if (c >= 0x531 && c <= 0x556) return c + 48;
  // Full-width Latin.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (!text::is_valid_utf8(text)) return text::ascii_lower(text);
  // Every mapping here stays inside the Basic Multilingual Plane, so UTF-16 units
  // outside it (surrogates) pass through untouched.
  std::u16string lowered;
  for (char16_t unit : text::utf8_to_utf16(text)) {
    if (unit == 0x130) {
      lowered += u"i\u0307";
      continue;
    }
    lowered.push_back(unit >= 0xD800 && unit <= 0xDFFF ? unit : static_cast<char16_t>(lower_code_point(unit)));
  }
  return text::utf16_to_utf8(lowered);
}

}  // namespace kova::games

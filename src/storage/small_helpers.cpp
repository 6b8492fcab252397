#include "storage/small_helpers.h"

namespace kova::storage {

void close_library_handle(platform::Libraries& libraries, const NtdllEntryPoints& entry_points) {
  (void)libraries.free_library(entry_points.module);
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    // A lead byte starts a character; stop before the (n+1)-th one.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace kova::storage

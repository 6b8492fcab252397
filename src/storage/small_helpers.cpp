#include "storage/small_helpers.h"

#include "core/text.h"

namespace kova::storage {

void close_library_handle(platform::Libraries& libraries, const NtdllEntryPoints& entry_points) {
  (void)libraries.free_library(entry_points.module);
}

std::string truncate_chars(std::string_view text, std::size_t n) { return std::string(text::first_chars(text, n)); }

}  // namespace kova::storage

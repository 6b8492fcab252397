#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/libraries.h"

namespace kova::storage {

// A run-time loaded ntdll with two of its entry points: the query function, the set
// function and the module handle that keeps both valid.
struct NtdllEntryPoints {
  platform::EntryPoint query;
  platform::EntryPoint set;
  platform::LibraryHandle module;
};

// Releases the record's module once; a failed release is read and dropped. The entry
// points must not be called afterwards.
void close_library_handle(platform::Libraries& libraries, const NtdllEntryPoints& entry_points);

// The first `n` characters (Unicode scalar values) of UTF-8 `text`, never splitting
// one; nothing is appended.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace kova::storage

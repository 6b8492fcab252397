#pragma once
// Writing the updaters' staged files: every byte through one open handle.
#include <string_view>

#include "core/result.h"
#include "platform/files.h"

namespace kova::update {

// The failure is the system's error text.
Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes);

}  // namespace kova::update

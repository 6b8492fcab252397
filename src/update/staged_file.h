#pragma once
// Writing the updaters' staged files: every byte through one open handle, under a
// name whose last characters are random.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"
#include "platform/random.h"

namespace kova::update {

// The failure is the system's error text.
Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes);

// `count` letters and digits from `random`.
std::string random_name_suffix(platform::Random& random, std::size_t count);

}  // namespace kova::update

#pragma once
// SHA-256 of bytes and of whole files, as 64 upper-case hexadecimal digits.
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"

namespace kova::storage {

std::string sha256_upper_hex(std::string_view bytes);
// Reads the file and hashes it in 64 KiB steps; the failure is the system's error text.
Result<std::string> sha256_file_upper_hex(platform::FileSystem& files, const std::string& path);

}  // namespace kova::storage

#pragma once
// Removing a hardware-tuning record or journal that may already be gone.
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace kova::tuning::power_limit {

// Deletes the file at `path` when it is there. It is absent only when the file system
// answers "not found" (Win32 2 or 3) for its metadata: any other failure to examine it
// leaves it in place and is the failure, as is a failed delete (the system's text,
// no prefix).
Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path);

}  // namespace kova::tuning::power_limit

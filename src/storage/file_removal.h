#pragma once
// Removing a document or journal that may already be gone.
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace kova::storage {

// Deletes the file at `path` when it is there. Only "not found" (Win32 2 or 3) is "not
// there": any other failure to examine the file leaves it in place and is the failure,
// so a record or journal that is there but unreadable never passes for removed. A file
// that is gone by the time of the delete counts as deleted. A failure is the system's
// text, with no prefix.
Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path);

}  // namespace kova::storage

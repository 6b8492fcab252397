#pragma once
// Removing a document or journal that may already be gone.
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace kova::storage {

// When a file whose metadata cannot be read counts as gone.
enum class Absence {
  // Only when the file system answers "not found" (Win32 2 or 3): any other failure to
  // examine the file leaves it in place and is the failure. Every hardware record
  // and journal: one that is there but unreadable must not pass for undone.
  not_found,
  // On any failure to examine it (the runtime journals' rule).
  unreadable,
};

// Deletes the file at `path` when it is there. A file that is gone by the time of
// the delete counts as deleted. A failure is the system's text, with no prefix.
Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path,
                                    Absence absence = Absence::not_found);

}  // namespace kova::storage

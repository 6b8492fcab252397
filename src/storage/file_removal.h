#pragma once
// Removing a document or journal that may already be gone. The file is removed in its
// folder held (platform/held_folders.h): an own folder from its root down
// (storage/own_folders.h), any other folder as a root of its own, so a folder swapped
// for a link removes nothing at the link's target.
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kova::storage {

// Deletes the file at `path` when it is there. Only "not found" (Win32 2 or 3) is "not
// there": any other failure to examine the file (looked at by its path first) leaves it in place and is the failure,
// so a record or journal that is there but unreadable never passes for removed. A file
// that is gone by the time of the delete counts as deleted. A failure is the system's
// text, with no prefix; a folder of the path that is a link is kOwnFolderLinked. The
// folder of `path` is held as a root of its own.
Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path);
// The same with the folder held from its own root when it lies in one of the own
// roots of the platform's environment.
Result<void> remove_file_if_present(platform::Platform& platform, const std::string& path);

// The whole file at `path`, looked at by its path and then read through its folder held
// as remove_file_if_present holds it, the file opened as itself: nullopt when it (or its
// folder) is not there. A link at its name or on the way inside an own root is never
// read through (kOwnFolderLinked); another failure is the system's text.
Result<std::optional<std::string>> read_own_file(platform::Platform& platform, const std::string& path);

// What a delete or rename of one own document answers when the entry is not there,
// as Error::code (the message is the system's text).
inline constexpr const char* kEntryNotFound = "entry_not_found";

// Deletes the file at `path` in its held folder (as remove_file_if_present holds it);
// "not found" is a failure with kEntryNotFound. A failure is the system's text.
Result<void> delete_own_file(platform::Platform& platform, const std::string& path);
// The same with the folder of `path` held as a root of its own.
Result<void> delete_own_file(platform::FileSystem& files, const std::string& path);

// Renames the file `from` to `to` in their one held folder, replacing a file there
// when `replace`; "not found" a failure with kEntryNotFound. Both must name entries of
// one folder.
Result<void> rename_own_file(platform::Platform& platform, const std::string& from, const std::string& to,
                             bool replace);

}  // namespace kova::storage

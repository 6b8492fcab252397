#pragma once
// Windows sharing on host files, seen alike by every process: each open handle says
// what it may do (its access) and what it lets others do (its sharing) through
// open-file-description read locks on marker bytes far past any file's data, so a
// later opener, in this process or another, finds every handle that is open.
#include <string>

#include "platform/files.h"

namespace kova::platform::posix {

// Whether a new handle on `fd`'s file with `access` and `share` collides with a
// handle already open (one of another open file description).
bool sharing_conflict(int fd, FileRights access, FileRights share);
// Marks `fd`'s open file description with its access and sharing; false when the
// system refuses the marks.
bool claim_sharing(int fd, FileRights access, FileRights share);
// Whether an open handle on the file at `path` forbids `access` (a missing file
// forbids nothing).
bool sharing_forbids(const std::string& path, FileRights access);
// A descriptor of `folder` marked as a folder above a handle open below it (-1 when it
// cannot be opened or marked): while one is open, a rename of the folder by this file
// system fails as Windows fails it for a folder above an open file.
int open_marked_above(const std::string& folder);
// Whether a descriptor so marked is open on the folder at `path`.
bool open_below(const std::string& path);
// The same for the entry `name` of the folder open as `dirfd`.
bool sharing_forbids_at(int dirfd, const std::string& name, FileRights access);

}  // namespace kova::platform::posix

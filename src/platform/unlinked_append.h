#pragma once
// Appending to a file in a folder other users can write to (the user's temporary
// folder, a folder the user picked): a link planted at the file's name would carry
// the elevated program's write elsewhere, so the entry is opened as itself and only a
// plain file of one name is written.
#include <span>
#include <string>

#include "platform/files.h"

namespace kova::platform {

enum class UnlinkedAppend { appended, refused_link };

// Appends `bytes` in one write to the file at `path` itself, created when missing.
// An entry that is a reparse point, or a file with more than one name (a hard link),
// gets nothing: refused_link.
SysResult<UnlinkedAppend> append_to_unlinked_file(FileSystem& files, const std::string& path,
                                                  std::span<const char> bytes);

}  // namespace kova::platform

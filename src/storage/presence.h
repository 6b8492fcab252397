#pragma once
// Whether a file or folder is there. Absent is only "not found" (Win32 2 or 3, and a
// listing of a folder that does not exist); any other failure of the query — access
// denied, a sharing violation while a virus scanner or sync client holds the entry — is
// an error, never absence. A write, removal or recovery stops on it and changes nothing;
// a read for display may show "none" but says that the read failed.
#include <optional>
#include <string>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"

namespace kova::storage {

// The entry's metadata (a link followed), std::nullopt when nothing is there.
platform::SysResult<std::optional<platform::FileMetadata>> metadata_if_present(platform::FileSystem& files,
                                                                               const std::string& path);

// The entry's own metadata (a link not followed, so a dangling link is there),
// std::nullopt when nothing is there.
platform::SysResult<std::optional<platform::FileMetadata>> link_metadata_if_present(platform::FileSystem& files,
                                                                                    const std::string& path);

// Whether anything — a file or a folder — is at `path`.
platform::SysResult<bool> entry_present(platform::FileSystem& files, const std::string& path);

// Whether a file (not a folder) is at `path`.
platform::SysResult<bool> file_present(platform::FileSystem& files, const std::string& path);

// The folder's entries, std::nullopt when the folder does not exist.
platform::SysResult<std::optional<std::vector<platform::DirectoryEntry>>> list_if_present(
    platform::Directories& directories, const std::string& folder);

// The folder's entries, none when the folder does not exist.
platform::SysResult<std::vector<platform::DirectoryEntry>> list_or_none(platform::Directories& directories,
                                                                         const std::string& folder);

}  // namespace kova::storage

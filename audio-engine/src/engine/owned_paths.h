#pragma once
// File operations on paths the rule has passed, for the engine parts that manage
// files outside the document writer (the separation job, the recording location).
// Each answers the plain I/O result; callers convert with engine_error_from_io.
#include <span>
#include <string>

#include "engine/checked_path.h"
#include "platform/files.h"

namespace kova::audio {

platform::SysResult<platform::FileHandle> open_owned_path(platform::FileSystem& files, const CheckedPath& path,
                                                          platform::FileRights access, platform::FileRights share,
                                                          platform::Disposition disposition);
// Creates or truncates the file and writes all of `bytes`.
platform::SysResult<void> write_owned_path(platform::FileSystem& files, const CheckedPath& path,
                                           std::span<const char> bytes);
// The same with a buffer it takes over.
platform::SysResult<void> write_owned_bytes(platform::FileSystem& files, const CheckedPath& path, std::string bytes);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING: an existing file of the target name goes.
platform::SysResult<void> rename_owned_paths(platform::FileSystem& files, const CheckedPath& from,
                                             const CheckedPath& to);
// MoveFileExW without it: an existing target refuses (ERROR_ALREADY_EXISTS) and stays.
platform::SysResult<void> move_owned_path_to_new(platform::FileSystem& files, const CheckedPath& from,
                                                 const CheckedPath& to);
// DeleteFileW.
platform::SysResult<void> delete_owned_path(platform::FileSystem& files, const CheckedPath& path);
// Every byte of `bytes` through one handle: short writes repeated; a write that moves
// nothing is a write fault rather than an endless loop.
platform::SysResult<void> write_all(platform::FileSystem& files, platform::FileHandle file,
                                    std::span<const char> bytes);

}  // namespace kova::audio

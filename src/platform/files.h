#pragma once
// Files and folders with Win32 semantics: CreateFileW, WriteFile, FlushFileBuffers,
// MoveFileExW, DeleteFileW, CreateDirectoryW, GetFinalPathNameByHandleW. Paths are UTF-8 in the platform's own
// syntax (see paths.h).
#include <cstdint>
#include <span>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

struct FileHandle {
  std::intptr_t value = -1;
  bool valid() const { return value >= 0; }
};

struct FileMetadata {
  bool is_directory = false;
  // Only from link_metadata: the entry is a symbolic link (a reparse point), whatever
  // it points to.
  bool is_symlink = false;
  bool read_only = false;
  std::uint64_t size = 0;
  std::uint64_t last_write_filetime = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // CREATE_NEW with GENERIC_WRITE, sharing read/write/delete; a link of that name is
  // not followed. Fails with kFileExists when the name exists.
  virtual SysResult<FileHandle> create_new(const std::string& path) = 0;
  // One WriteFile call: returns the number of bytes written (may be fewer than asked).
  virtual SysResult<std::size_t> write(FileHandle file, std::span<const char> bytes) = 0;
  virtual SysResult<void> flush(FileHandle file) = 0;
  virtual SysResult<void> close(FileHandle file) = 0;
  // MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
  virtual SysResult<void> replace_file(const std::string& from, const std::string& to) = 0;
  // CopyFileW(from, to, FALSE): an existing target is overwritten; the source stays.
  virtual SysResult<void> copy_file(const std::string& from, const std::string& to) = 0;
  virtual SysResult<std::string> read_file(const std::string& path) = 0;
  virtual SysResult<void> delete_file(const std::string& path) = 0;
  // CreateDirectoryW for one folder; kAlreadyExists when it is there.
  virtual SysResult<void> create_directory(const std::string& path) = 0;
  // What a link at `path` points to (a link is followed).
  virtual SysResult<FileMetadata> metadata(const std::string& path) = 0;
  // The entry at `path` itself: a symbolic link is reported as the link, never
  // followed, so a dangling link exists here.
  virtual SysResult<FileMetadata> link_metadata(const std::string& path) = 0;
  // RemoveDirectoryW: only an empty folder goes (kDirNotEmpty otherwise).
  virtual SysResult<void> remove_directory(const std::string& path) = 0;
  // Opens for appending (creating it), hands `bytes` to the system in one write and
  // closes: concurrent appenders' writes never cut into each other.
  virtual SysResult<void> append_once(const std::string& path, std::span<const char> bytes) = 0;
  // Creates or truncates and writes the whole content (no atomicity promised).
  virtual SysResult<void> write_whole(const std::string& path, std::span<const char> bytes) = 0;
  // The final path of a file or folder, links resolved: CreateFileW with no access,
  // all three sharing modes and backup semantics (folders open too), then
  // GetFinalPathNameByHandleW in its drive-letter form. kFileNotFound when nothing
  // is there.
  virtual SysResult<std::string> final_path(const std::string& path) = 0;
  // CreateFileW(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING): while the handle is
  // open, every other open of the file for writing, its rename (from or over it) and
  // its delete fail with kSharingViolation, in this process and in any other; reads
  // by others go on. Closed with close().
  virtual SysResult<FileHandle> open_read_shared(const std::string& path) = 0;
  // One ReadFile call into `bytes`: the number of bytes read, 0 at the end.
  virtual SysResult<std::size_t> read(FileHandle file, std::span<char> bytes) = 0;
  // GetFileInformationByHandle: the open file's own metadata.
  virtual SysResult<FileMetadata> handle_metadata(FileHandle file) = 0;
};

}  // namespace kova::platform

/*
 * Declares the implementation of the FileSystem interface that works on real files through host
 * system calls. The class adds no data members: a FileHandle wraps a descriptor, whose offset and
 * marks live in the kernel. Calls that take a path resolve it afresh each time, while those that
 * take a folder handle and a name work inside a folder already opened, as hold_folder,
 * hold_folder_at or create_protected_folder_at return it. Failures come back as SysError values
 * with Windows codes.
 */
#pragma once
#include "platform/files.h"

namespace kova::platform::posix {

// Real files on the host file system. Every open handle carries its access and
// sharing as marks other openers find (file_sharing.h); this file system's opens,
// writes, renames and deletes look for them first and fail as Windows does while a
// handle forbids them (a program that does not ask, outside this file system, is not
// stopped).
class PosixFileSystem final : public FileSystem {
 public:
  SysResult<FileHandle> create_new(const std::string& path) override;
  // May take fewer bytes than offered; the count tells the caller where to go on.
  SysResult<std::size_t> write(FileHandle file, std::span<const char> bytes) override;
  SysResult<void> flush(FileHandle file) override;
  // Gives up this descriptor only; marks it shares with a duplicate stay until that one is closed
  // too.
  SysResult<void> close(FileHandle file) override;
  SysResult<void> replace_file(const std::string& from, const std::string& to) override;
  SysResult<void> copy_file(const std::string& from, const std::string& to) override;
  SysResult<std::string> read_file(const std::string& path) override;
  SysResult<void> delete_file(const std::string& path) override;
  SysResult<void> create_directory(const std::string& path) override;
  SysResult<void> remove_directory(const std::string& path) override;
  SysResult<FileMetadata> metadata(const std::string& path) override;
  SysResult<FileMetadata> link_metadata(const std::string& path) override;
  SysResult<void> append_once(const std::string& path, std::span<const char> bytes) override;
  SysResult<void> write_whole(const std::string& path, std::span<const char> bytes) override;
  SysResult<std::string> final_path(const std::string& path) override;
  SysResult<FileHandle> open_read_shared(const std::string& path) override;
  // Zero means the end of the file, or an empty span.
  SysResult<std::size_t> read(FileHandle file, std::span<char> bytes) override;
  SysResult<FileMetadata> handle_metadata(FileHandle file) override;
  SysResult<std::string> handle_final_path(FileHandle file) override;
  SysResult<FileHandle> open_append_no_follow(const std::string& path) override;
  SysResult<FileHandle> open_file(const std::string& path, FileRights access, FileRights share,
                                  Disposition disposition) override;
  SysResult<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from) override;
  // A seek or read through either handle moves the other as well, and each needs its own close.
  SysResult<FileHandle> duplicate(FileHandle file) override;
  SysResult<void> rename(const std::string& from, const std::string& to, bool replace) override;
  SysResult<void> move_no_replace(const std::string& from, const std::string& to) override;
  SysResult<FileAttributes> attributes_no_follow(const std::string& path) override;
  SysResult<std::uint64_t> free_bytes_for_caller(const std::string& path) override;
  SysResult<FileHandle> create_new_temporary(const std::string& path) override;
  SysResult<void> set_attributes_normal(const std::string& path) override;
  SysResult<bool> readable_by_desktop_user(const std::string& path) override;
  // A link at the path gives a handle that holds nothing and cannot be listed; handle_attributes
  // tells it from a folder by the reparse point bit.
  SysResult<FileHandle> hold_folder(const std::string& path) override;
  SysResult<FileHandle> hold_folder_at(FileHandle parent, const std::string& name) override;
  SysResult<FileAttributes> handle_attributes(FileHandle file) override;
  SysResult<FileAttributes> attributes_at(FileHandle folder, const std::string& name) override;
  SysResult<FileHandle> open_file_at(FileHandle folder, const std::string& name, FileRights access, FileRights share,
                                     Disposition disposition) override;
  SysResult<void> rename_at(FileHandle folder, const std::string& from, const std::string& to, bool replace) override;
  SysResult<void> create_directory_at(FileHandle folder, const std::string& name) override;
  SysResult<void> delete_at(FileHandle folder, const std::string& name) override;
  // Entries come in the order the host gives them, unsorted and without "." and "..".
  SysResult<std::vector<DirectoryEntry>> list_at(FileHandle folder) override;
  SysResult<FileHandle> create_protected_folder_at(FileHandle parent, const std::string& name) override;
  SysResult<void> remove_directory_at(FileHandle folder, const std::string& name) override;
};

}  // namespace kova::platform::posix

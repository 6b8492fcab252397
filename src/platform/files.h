#pragma once
// Files and folders with Win32 semantics: CreateFileW, WriteFile, FlushFileBuffers,
// MoveFileExW, DeleteFileW, CreateDirectoryW, GetFinalPathNameByHandleW. Paths are UTF-8 in the platform's own
// syntax (see paths.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"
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
  // From handle_metadata and link_metadata: the entry itself carries the reparse-point
  // attribute (a handle opened without following it), and how many names (hard links)
  // the file has.
  bool reparse_point = false;
  std::uint32_t link_count = 1;
};

// An access asked for, or the sharing a handle grants other openers.
struct FileRights {
  bool read = false;
  bool write = false;
  bool remove = false;  // DELETE access, FILE_SHARE_DELETE
  bool operator==(const FileRights&) const = default;
};

// CreateFileW's dispositions.
enum class Disposition { create_new, open_existing, open_always, create_always };

enum class SeekFrom { begin, current, end };

// The entry's own attributes, a reparse point not followed (FILE_FLAG_OPEN_REPARSE_POINT).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagCloud = 0x9000001A;
// IsReparseTagNameSurrogate: the tag's entry stands for another name (a symbolic
// link, a junction or a volume mount point).
inline constexpr std::uint32_t kReparseTagNameSurrogateBit = 0x20000000;

struct FileAttributes {
  std::uint32_t attributes = 0;
  // The reparse tag when the entry is a reparse point, else 0.
  std::uint32_t reparse_tag = 0;
  bool is_reparse_point() const { return (attributes & kAttributeReparsePoint) != 0; }
  bool is_directory() const { return (attributes & kAttributeDirectory) != 0; }
  // A reparse point that leads to another entry: a name surrogate, or a reparse point
  // whose tag could not be read. Placeholders of a cloud folder, deduplicated or
  // compressed files are reparse points that redirect nothing.
  bool names_another_entry() const {
    if (!is_reparse_point()) return false;
    return reparse_tag == 0 || (reparse_tag & kReparseTagNameSurrogateBit) != 0;
  }
};

// One entry's name in a folder, as the calls relative to a held folder take it: not
// empty, not "." or "..", no separator.
inline bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos;
}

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
  // GetFinalPathNameByHandleW in its drive-letter form: where the open file is now,
  // every link on its way resolved.
  virtual SysResult<std::string> handle_final_path(FileHandle file) = 0;
  // CreateFileW(FILE_APPEND_DATA, all three sharing modes, OPEN_ALWAYS,
  // FILE_FLAG_OPEN_REPARSE_POINT): the entry itself, created when missing, even when it
  // is a reparse point, so that handle_metadata tells what was opened before anything
  // is written. Every write lands at the end.
  virtual SysResult<FileHandle> open_append_no_follow(const std::string& path) = 0;

  // CreateFileW(path, access, share, disposition), with the sharing rule of Windows
  // across every process of the machine: an access that an open handle's sharing does
  // not grant, or a sharing that does not grant an open handle's access, fails with
  // ERROR_SHARING_VIOLATION. CREATE_NEW fails with ERROR_FILE_EXISTS on an existing
  // name; OPEN_EXISTING with "not found"; CREATE_ALWAYS truncates.
  virtual SysResult<FileHandle> open_file(const std::string& path, FileRights access, FileRights share,
                                          Disposition disposition) = 0;
  // SetFilePointerEx: the new position.
  virtual SysResult<std::uint64_t> seek(FileHandle file, std::int64_t offset, SeekFrom from) = 0;
  // DuplicateHandle in this process: a second handle on the same open file.
  virtual SysResult<FileHandle> duplicate(FileHandle file) = 0;
  // MoveFileExW with MOVEFILE_WRITE_THROUGH, and MOVEFILE_REPLACE_EXISTING when
  // `replace`: files and folders; ERROR_ALREADY_EXISTS when the target exists and is
  // not to be replaced.
  virtual SysResult<void> rename(const std::string& from, const std::string& to, bool replace) = 0;
  // MoveFileW: the entry moves to a new name on the same volume, never replacing
  // anything there (ERROR_ALREADY_EXISTS), never copied across volumes; the
  // system's error code kept as it stands. Verbatim paths ("\\?\C:\...",
  // "\\?\UNC\srv\share\...") pass any length.
  virtual SysResult<void> move_no_replace(const std::string& from, const std::string& to) = 0;
  // The entry's own attributes and reparse tag (a reparse point is not followed);
  // "not found" is ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
  virtual SysResult<FileAttributes> attributes_no_follow(const std::string& path) = 0;
  // GetDiskFreeSpaceExW: the free bytes on the volume of `path` that the caller may use.
  virtual SysResult<std::uint64_t> free_bytes_for_caller(const std::string& path) = 0;
  // A staging file: CreateFileW(GENERIC_READ | GENERIC_WRITE, no sharing, CREATE_NEW,
  // FILE_ATTRIBUTE_TEMPORARY). Fails with kFileExists when the name exists.
  virtual SysResult<FileHandle> create_new_temporary(const std::string& path) = 0;
  // SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL): clears read-only, hidden and
  // temporary.
  virtual SysResult<void> set_attributes_normal(const std::string& path) = 0;
  // Whether the signed-in desktop user, not elevated, may read the file or folder:
  // AccessCheck of FILE_READ_DATA with the elevated token's linked (unelevated)
  // token, or with the process's own token when it is not elevated. "not found" when
  // nothing is there.
  virtual SysResult<bool> readable_by_desktop_user(const std::string& path) = 0;

  // Calls relative to a held folder. A held folder is opened as itself (a reparse
  // point at its name is not followed: handle_attributes tells it) with read and write
  // sharing but no delete sharing, so while its handle is open no program can rename
  // it, remove it or put a link in its place; what these calls create, replace or
  // remove is in that folder, whatever its name leads to meanwhile. A name is one
  // entry of the folder (is_single_name, else ERROR_INVALID_NAME), never followed
  // when it is a link. Handles are closed with close().
  //
  // The folder at `path` (a drive's root, say): CreateFileW(FILE_LIST_DIRECTORY |
  // FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ |
  // FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS |
  // FILE_FLAG_OPEN_REPARSE_POINT). A file there is ERROR_DIRECTORY.
  virtual SysResult<FileHandle> hold_folder(const std::string& path) = 0;
  // The folder `name` of the held `parent` the same way: NtOpenFile with the parent as
  // RootDirectory.
  virtual SysResult<FileHandle> hold_folder_at(FileHandle parent, const std::string& name) = 0;
  // GetFileInformationByHandleEx(FileAttributeTagInfo): the open entry's own
  // attributes and reparse tag.
  virtual SysResult<FileAttributes> handle_attributes(FileHandle file) = 0;
  // The entry `name` of the held folder itself, as attributes_no_follow reads one.
  virtual SysResult<FileAttributes> attributes_at(FileHandle folder, const std::string& name) = 0;
  // NtCreateFile of the file `name` in the held folder, with the access, sharing and
  // disposition of open_file (a folder there is ERROR_ACCESS_DENIED).
  virtual SysResult<FileHandle> open_file_at(FileHandle folder, const std::string& name, FileRights access,
                                             FileRights share, Disposition disposition) = 0;
  // SetFileInformationByHandle(FILE_RENAME_INFO, RootDirectory = the folder) on the
  // entry `from`, opened for DELETE and writing: it takes the name `to` in the same
  // folder, replacing a file there when `replace` (ERROR_ALREADY_EXISTS otherwise),
  // with the refusals of rename(). A file's rename is written through (FlushFileBuffers
  // on that handle); a flush that fails is the answer, the entry already renamed. A
  // folder is renamed the same way, unflushed: Windows flushes no folder's handle.
  virtual SysResult<void> rename_at(FileHandle folder, const std::string& from, const std::string& to,
                                    bool replace) = 0;
  // NtCreateFile of the folder `name` in the held folder (FILE_DIRECTORY_FILE,
  // FILE_CREATE): ERROR_ALREADY_EXISTS when the name is taken, as CreateDirectoryW
  // answers.
  virtual SysResult<void> create_directory_at(FileHandle folder, const std::string& name) = 0;
  // SetFileInformationByHandle(FILE_DISPOSITION_INFO) on the file `name`, opened for
  // DELETE: the refusals of delete_file().
  virtual SysResult<void> delete_at(FileHandle folder, const std::string& name) = 0;
  // The held folder's entries (GetFileInformationByHandleEx, FileIdBothDirectoryInfo),
  // "." and ".." left out.
  virtual SysResult<std::vector<DirectoryEntry>> list_at(FileHandle folder) = 0;
  // SetFileInformationByHandle(FILE_DISPOSITION_INFO) on the entry `name` of the held
  // folder, opened as itself for DELETE: an empty folder, or a link of either kind
  // (a junction, a symbolic link to a folder or a file), which goes as the link, its
  // target untouched. A folder with entries: ERROR_DIR_NOT_EMPTY.
  virtual SysResult<void> remove_directory_at(FileHandle folder, const std::string& name) = 0;

  // A folder for what this elevated program hands to another program by its path
  // (an installer, a package): NtCreateFile of the folder `name` in the held
  // `parent` (FILE_CREATE: a name that is taken is ERROR_ALREADY_EXISTS, so a folder
  // found in place is never used) with a protected access list of its own: full
  // control for BUILTIN\Administrators and SYSTEM, reading and traversing for
  // BUILTIN\Users, owned by the administrators. No program of the user, unelevated,
  // can write, rename or delete anything in it. Answers the new folder held as
  // hold_folder_at holds one, once the list read back through that handle is the one
  // asked for; a folder that does not keep it (a volume without access lists) is
  // removed again and refused with ERROR_NOT_SUPPORTED.
  virtual SysResult<FileHandle> create_protected_folder_at(FileHandle parent, const std::string& name) = 0;

  // Where a person looks for the file `path` names, for a message: on Windows the path
  // itself; a machine whose drive lives in a host folder names the host file.
  virtual std::string location_for_people(const std::string& path) { return path; }
};

}  // namespace kova::platform

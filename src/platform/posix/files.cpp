/*
 * Carries out file operations with Linux system calls and gives the results and error codes a
 * Windows caller expects. Path calls and folder-handle calls meet in two helpers: open_in opens
 * files and hold_in opens folders, and both check the sharing marks before they set their own.
 * Calls that delete, rename or overwrite by name first ask sharing_forbids, and only then touch
 * the disk. An error is taken from errno at once, or saved before a descriptor is closed, since
 * close may change it.
 */
#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_sharing.h"

namespace kova::platform::posix {
namespace {

// Reads errno, so it must follow the failing call directly, with no other system call in between.
std::unexpected<SysError> last_error() { return std::unexpected(errno_error(errno)); }

// A name that could not be made: a missing entry is a folder on the way (the name
// itself is what the call makes), which Windows reports as ERROR_PATH_NOT_FOUND.
std::unexpected<SysError> create_failure(int err) {
  if (err == ENOENT) return sys_fail(win32::kPathNotFound);
  return std::unexpected(errno_error(err));
}

// The access that a delete, rename or overwrite asks for when it looks for marks. A file open with
// only reading shared carries denies_write and denies_remove, so both constants are refused on it.
constexpr FileRights kRemoving{.remove = true};
constexpr FileRights kWriting{.write = true};

// Adds O_CLOEXEC to each open, so that no descriptor leaks into a program started later. The mode
// counts only when O_CREAT is among the flags, and the process umask still takes bits away from
// it.
int open_retrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Syncs the folder so a rename survives a crash, as MOVEFILE_WRITE_THROUGH promises.
void sync_parent(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare name such as "a.txt" has an empty parent path, which stands for the current folder.
  // Failures are ignored: the rename has already happened and cannot be reported as undone.
  const int fd = open_retrying(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The most any process here could hold: the machine's memory and swap together. A
// whole-file read beyond it fails as an allocation would, before anything is taken.
std::uint64_t holdable_bytes() {
  struct sysinfo info {};
  // Without the figures there is no limit, and a read too large fails at the allocation instead.
  if (::sysinfo(&info) != 0) return UINT64_MAX;
  // The totals are counted in units of mem_unit bytes: 1000 of memory and 500 of swap with a unit
  // of 4096 give 6,144,000 bytes.
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

// Whether a link is described as itself depends on the caller: stat has already followed it, while
// lstat, or fstat on an O_PATH descriptor of a link, has not.
FileMetadata metadata_of(const struct stat& st) {
  FileMetadata m;
  m.is_directory = S_ISDIR(st.st_mode);
  m.is_symlink = S_ISLNK(st.st_mode);
  m.reparse_point = m.is_symlink;
  m.link_count = static_cast<std::uint32_t>(st.st_nlink);
  // Only the owner's write bit decides; the group and other bits are not looked at.
  m.read_only = (st.st_mode & S_IWUSR) == 0;
  m.size = static_cast<std::uint64_t>(st.st_size);
  // FILETIME counts steps of 100 nanoseconds, so a second is 10,000,000 of them: one second and
  // 500 nanoseconds after the Unix epoch adds 10,000,005. A time before 1970 has a negative
  // tv_sec, and the unsigned wraparound then subtracts as it should.
  m.last_write_filetime = kFiletimeUnixEpoch + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10'000'000ULL +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
  return m;
}


// CreateFileW's open of `name` in the folder `dirfd` (AT_FDCWD: `name` is a path),
// with its sharing across processes. `no_follow`: a link at the name is not followed.
SysResult<FileHandle> open_in(int dirfd, const std::string& name, FileRights access, FileRights share,
                              Disposition disposition, bool no_follow) {
  // A handle's marks are read locks, which need a descriptor open for reading.
  int flags = (access.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  // O_EXCL makes the check for an existing entry and the creation one step, so two openers cannot
  // both create the file.
  if (disposition == Disposition::create_new) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  // create_always does not use O_TRUNC here: the content may only go once the sharing check below
  // has passed, or a refused open would still empty a file that another handle protects.
  if (disposition == Disposition::open_always || disposition == Disposition::create_always) flags |= O_CREAT;
  int fd;
  do fd = ::openat(dirfd, name.c_str(), flags, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return sys_fail(win32::kFileExists);
    // With O_NOFOLLOW a link as the last part of the name fails with ELOOP.
    if (errno == ELOOP && no_follow) return sys_fail(win32::kAccessDenied);
    // With open_existing the missing entry may be the file itself, so errno is mapped as it
    // stands; where the call would have made the file, ENOENT means a missing folder.
    return disposition == Disposition::open_existing ? last_error() : create_failure(errno);
  }
  struct stat st {};
  // Linux opens a folder for reading without complaint, so the kind has to be checked on the
  // descriptor.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return sys_fail(win32::kAccessDenied);
  }
  // The check comes first and the marks after it. When claim_sharing fails halfway, closing the
  // descriptor drops the marks it had set, and the caller sees the same sharing violation as for a
  // real conflict.
  if (sharing_conflict(fd, access, share) || !claim_sharing(fd, access, share)) {
    ::close(fd);
    return sys_fail(win32::kSharingViolation);
  }
  // The handle now holds its marks, so the old content can be dropped.
  if (disposition == Disposition::create_always && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  return FileHandle{fd};
}

// Builds the Windows attribute bits from the mode: a folder without owner write permission gets
// directory and read-only together. A link that was not followed is a reparse point and not a
// directory, even when it leads to a folder.
FileAttributes attributes_of(const struct stat& st) {
  FileAttributes out;
  if (S_ISDIR(st.st_mode)) out.attributes |= kAttributeDirectory;
  if ((st.st_mode & S_IWUSR) == 0) out.attributes |= kAttributeReadOnly;
  if (S_ISLNK(st.st_mode)) {
    out.attributes |= kAttributeReparsePoint;
    out.reparse_tag = kReparseTagSymlink;
  }
  // The normal attribute stands alone; it is given only when no other bit is set.
  if (out.attributes == 0) out.attributes = kAttributeNormal;
  return out;
}

int descriptor(FileHandle file) { return static_cast<int>(file.value); }

// A held folder: a folder opened for reading, marked as denying removal (so that this
// file system's renames and removals of it fail as Windows fails them); a link at the
// name is opened as itself, and only looked at.
SysResult<FileHandle> hold_in(int dirfd, const std::string& name) {
  // Reading with reading and writing shared sets has_read and denies_remove. A second holder of
  // the same folder does not collide with these, so a folder can be held many times, while a
  // removal that asks for the marks is refused.
  constexpr FileRights kListing{.read = true};
  constexpr FileRights kNoRemoval{.read = true, .write = true};
  int fd;
  do fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // A link meets O_NOFOLLOW and O_DIRECTORY together, and a plain file fails O_DIRECTORY, so both
  // errors lead here and the entry's kind has to be found out.
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    // O_PATH opens the link without following it. Such a descriptor can be examined but cannot
    // take locks, so this handle carries no marks.
    const int link = ::openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (link >= 0 && ::fstat(link, &st) == 0 && S_ISLNK(st.st_mode)) return FileHandle{link};
    if (link >= 0) ::close(link);
    // What is left is neither a folder nor a link that could be looked at.
    return sys_fail(win32::kDirectory);
  }
  if (fd < 0) return last_error();
  if (sharing_conflict(fd, kListing, kNoRemoval) || !claim_sharing(fd, kListing, kNoRemoval)) {
    ::close(fd);
    return sys_fail(win32::kSharingViolation);
  }
  return FileHandle{fd};
}

}  // namespace

SysResult<FileHandle> PosixFileSystem::create_new(const std::string& path) {
  // A link at the new file's name is EEXIST, never followed.
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return create_failure(errno);
  return FileHandle{fd};
}

// Makes one write, repeated only when a signal stopped it before any byte was taken. The returned
// count can be smaller than the span.
SysResult<std::size_t> PosixFileSystem::write(FileHandle file, std::span<const char> bytes) {
  ssize_t n;
  do n = ::write(static_cast<int>(file.value), bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

// Waits until the kernel has handed the file's data and metadata to the storage device; write
// alone leaves them in the page cache.
SysResult<void> PosixFileSystem::flush(FileHandle file) {
  if (::fsync(static_cast<int>(file.value)) != 0) return last_error();
  return {};
}

// There is no retry on EINTR: Linux releases the descriptor even then, and a second close could
// hit a file that another thread has just opened under the same number.
SysResult<void> PosixFileSystem::close(FileHandle file) {
  if (::close(static_cast<int>(file.value)) != 0) return last_error();
  return {};
}

// All refusals are settled before rename is called, so a refused call leaves both names as they
// were. lstat looks at a link at the target as the link, and rename replaces that link, not what
// it leads to.
SysResult<void> PosixFileSystem::replace_file(const std::string& from, const std::string& to) {
  struct stat st {};
  // MoveFileExW refuses to replace a folder or a read-only file.
  if (::lstat(to.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return sys_fail(win32::kAccessDenied);
    if ((st.st_mode & S_IWUSR) == 0) return sys_fail(win32::kAccessDenied);
  }
  // Windows refuses to replace a file another handle holds open with access denied;
  // a held source is a sharing violation.
  if (sharing_forbids(from, kRemoving)) return sys_fail(win32::kSharingViolation);
  if (sharing_forbids(to, kRemoving)) return sys_fail(win32::kAccessDenied);
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // The new entry lives in the target's folder, so that is the folder synced.
  sync_parent(to);
  return {};
}

// The whole content read, then written over the target; CopyFileW refuses a
// folder on either side.
SysResult<void> PosixFileSystem::copy_file(const std::string& from, const std::string& to) {
  // stat follows links here, so a link that leads to a folder is refused as well.
  struct stat st {};
  if (::stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return sys_fail(win32::kAccessDenied);
  // The source is read to its end before the target is opened for writing. A failed read therefore
  // leaves the target untouched, and copying a file onto itself does not lose its content. The
  // source's permissions are not carried over.
  auto content = read_file(from);
  if (!content) return std::unexpected(content.error());
  return write_whole(to, *content);
}

// Reads until the end of file and uses the reported size only to reserve space, so a file that
// reports zero, as many under /proc do, or that grows meanwhile is still read in full.
SysResult<std::string> PosixFileSystem::read_file(const std::string& path) {
  const int fd = open_retrying(path, O_RDONLY, 0);
  if (fd < 0) return last_error();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return sys_fail(win32::kAccessDenied);
  }
  // Tested before reserve, because Linux may grant address space that it cannot back and the
  // failure would then come while the bytes are filled in.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > holdable_bytes()) {
    ::close(fd);
    return sys_fail(win32::kNotEnoughMemory);
  }
  std::string out;
  // A file that cannot be held is ERROR_NOT_ENOUGH_MEMORY, as ReadFile's buffer would be.
  try {
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Kept before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_error(err));
      }
      if (n == 0) break;
      // The string can still need to grow here, so this line too may throw; the handlers close the
      // descriptor in that case.
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return sys_fail(win32::kNotEnoughMemory);
  } catch (const std::length_error&) {
    ::close(fd);
    return sys_fail(win32::kNotEnoughMemory);
  }
  ::close(fd);
  return out;
}

// A handle that does not share removal blocks the delete. Without one, unlink takes the name away
// at once, and handles still open keep the content alive until they close.
SysResult<void> PosixFileSystem::delete_file(const std::string& path) {
  if (sharing_forbids(path, kRemoving)) return sys_fail(win32::kSharingViolation);
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> PosixFileSystem::create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    // An existing folder is kAlreadyExists, unlike open_in, which reports an existing file as
    // kFileExists.
    if (errno == EEXIST) return sys_fail(win32::kAlreadyExists);
    return create_failure(errno);
  }
  return {};
}

SysResult<void> PosixFileSystem::remove_directory(const std::string& path) {
  // A held folder is not removed while its handle is open.
  if (sharing_forbids(path, kRemoving)) return sys_fail(win32::kSharingViolation);
  // rmdir takes only an empty folder, so nothing is ever deleted recursively here.
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

// Follows links, so the answer describes what the path leads to and a dangling link is an error;
// link_metadata describes the link itself.
SysResult<FileMetadata> PosixFileSystem::metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return metadata_of(st);
}

SysResult<std::string> PosixFileSystem::final_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is copied and then
  // released with free. Each part of the path must exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return last_error();
  std::string out(resolved);
  ::free(resolved);
  return out;
}

SysResult<FileMetadata> PosixFileSystem::link_metadata(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return metadata_of(st);
}

// O_APPEND makes the kernel move to the end and write in one step, so on a local file system two
// appenders do not overwrite each other's bytes.
SysResult<void> PosixFileSystem::append_once(const std::string& path, std::span<const char> bytes) {
  if (sharing_forbids(path, kWriting)) return sys_fail(win32::kSharingViolation);
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return create_failure(errno);
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(errno_error(err));
  return {};
}

SysResult<void> PosixFileSystem::write_whole(const std::string& path, std::span<const char> bytes) {
  // Has to come before the open, because O_TRUNC empties the file as soon as it is opened.
  if (sharing_forbids(path, kWriting)) return sys_fail(win32::kSharingViolation);
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return create_failure(errno);
  std::size_t done = 0;
  // write may take only part of the data: of 10 bytes it may take 6, and the next pass then sends
  // 4 from offset 6. An empty span skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so EIO stands in for it; going on would risk an
      // endless loop. The bytes written before a failure stay in the file.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(errno_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

// The handle carries has_read, denies_write and denies_remove. It is refused while another handle
// has write or remove access or does not share reading, and it keeps later writers out until it is
// closed.
SysResult<FileHandle> PosixFileSystem::open_read_shared(const std::string& path) {
  return open_file(path, FileRights{.read = true}, FileRights{.read = true}, Disposition::open_existing);
}

SysResult<std::size_t> PosixFileSystem::read(FileHandle file, std::span<char> bytes) {
  ssize_t n;
  do n = ::read(static_cast<int>(file.value), bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

SysResult<FileMetadata> PosixFileSystem::handle_metadata(FileHandle file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.value), &st) != 0) return last_error();
  return metadata_of(st);
}

// Asks the kernel for the path of the open descriptor, so the answer follows a rename made after
// the open. For a file that has been unlinked, Linux adds " (deleted)" to the name.
SysResult<std::string> PosixFileSystem::handle_final_path(FileHandle file) {
  const std::string link = "/proc/self/fd/" + std::to_string(file.value);
  std::string out(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) return last_error();
    // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
    // may be incomplete. With 256 bytes, a path of 255 is accepted, while one of 256 doubles the
    // buffer and is read again.
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);
  }
}

SysResult<FileHandle> PosixFileSystem::open_append_no_follow(const std::string& path) {
  if (sharing_forbids(path, kWriting)) return sys_fail(win32::kSharingViolation);
  int fd = open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  // A link is opened as itself, as FILE_FLAG_OPEN_REPARSE_POINT opens it: its
  // metadata says what it is and nothing can be written through it.
  if (fd < 0 && errno == ELOOP) fd = open_retrying(path, O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return create_failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return sys_fail(win32::kAccessDenied);
  }
  return FileHandle{fd};
}

// Follows a link at the path, unlike open_file_at, which refuses one.
SysResult<FileHandle> PosixFileSystem::open_file(const std::string& path, FileRights access, FileRights share,
                                                 Disposition disposition) {
  return open_in(AT_FDCWD, path, access, share, disposition, false);
}

// A position past the end is allowed and does not grow the file until something is written there.
SysResult<std::uint64_t> PosixFileSystem::seek(FileHandle file, std::int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::begin ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(static_cast<int>(file.value), offset, whence);
  // EINVAL is taken as a position before the start, such as offset -1 from the beginning.
  if (at < 0) return errno == EINVAL ? sys_fail(win32::kNegativeSeek) : last_error();
  return static_cast<std::uint64_t>(at);
}

// Both descriptors refer to one open file description. They share the offset and the marks, so
// they do not conflict with each other, and the marks stay until both are closed.
SysResult<FileHandle> PosixFileSystem::duplicate(FileHandle file) {
  const int fd = ::fcntl(static_cast<int>(file.value), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_error();
  return FileHandle{fd};
}

SysResult<void> PosixFileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  struct stat source {};
  // lstat, because renaming a link moves the link itself. It also settles that the source exists,
  // on which the ENOENT case below relies.
  if (::lstat(from.c_str(), &source) != 0) return last_error();
  struct stat target {};
  const bool target_exists = ::lstat(to.c_str(), &target) == 0;
  if (target_exists && !replace) return sys_fail(win32::kAlreadyExists);
  // MoveFileExW replaces neither a folder nor a read-only file.
  if (target_exists && (S_ISDIR(target.st_mode) || (target.st_mode & S_IWUSR) == 0))
    return sys_fail(win32::kAccessDenied);
  // A held source is a sharing violation and a held target is access denied, the same split as in
  // replace_file.
  if (sharing_forbids(from, kRemoving)) return sys_fail(win32::kSharingViolation);
  // Windows renames no folder above an open file.
  if (S_ISDIR(source.st_mode) && open_below(from)) return sys_fail(win32::kAccessDenied);
  if (target_exists && sharing_forbids(to, kRemoving)) return sys_fail(win32::kAccessDenied);
  // Without replace the kernel refuses an existing target itself, which covers one that appears
  // after the lstat above.
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    if (errno == EEXIST) return sys_fail(win32::kAlreadyExists);
    // The source was found above, so the missing entry is taken to be a folder on the way to the
    // target.
    if (errno == ENOENT) return sys_fail(win32::kPathNotFound);
    if (errno == EXDEV) return sys_fail(win32::kNotSameDevice);
    return last_error();
  }
  sync_parent(to);
  return {};
}

// renameat2 with RENAME_NOREPLACE: a plain rename would put a folder over an empty
// one, which MoveFileW never does.
SysResult<void> PosixFileSystem::move_no_replace(const std::string& from, const std::string& to) {
  if (sharing_forbids(from, kRemoving)) return sys_fail(win32::kSharingViolation);
  if (open_below(from)) return sys_fail(win32::kAccessDenied);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) return sys_fail(win32::kAlreadyExists);
    // Either side can be missing: if the source is still there, the target's folder is the missing
    // one, otherwise the source is.
    if (errno == ENOENT) {
      struct stat source {};
      return sys_fail(::lstat(from.c_str(), &source) == 0 ? win32::kPathNotFound : win32::kFileNotFound);
    }
    if (errno == EXDEV) return sys_fail(win32::kNotSameDevice);
    return last_error();
  }
  return {};
}

SysResult<FileAttributes> PosixFileSystem::attributes_no_follow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Windows tells a missing entry (2) from a missing folder on the way (3).
    if (errno == ENOENT) {
      const std::string folder = std::filesystem::path(path).parent_path().string();
      struct stat above {};
      // For "a/b" with no folder "a" the answer is path not found; with "a" present and "b"
      // missing it is file not found. A bare name has an empty parent, and a root is its own
      // parent, so neither has a folder above to test.
      if (!folder.empty() && folder != path && ::stat(folder.c_str(), &above) != 0)
        return sys_fail(win32::kPathNotFound);
      return sys_fail(win32::kFileNotFound);
    }
    return last_error();
  }
  return attributes_of(st);
}

// Mode 0600 keeps the file to its owner, and O_RDWR lets the caller read back what it wrote.
// O_EXCL fails on a name already taken, so an existing file is never reused.
SysResult<FileHandle> PosixFileSystem::create_new_temporary(const std::string& path) {
  const int fd = open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return create_failure(errno);
  return FileHandle{fd};
}

// Linux keeps no such attributes: the call only answers whether the entry is there.
SysResult<void> PosixFileSystem::set_attributes_normal(const std::string& path) {
  // The lookup does not follow links, so a dangling link counts as there.
  auto there = attributes_no_follow(path);
  if (!there) return std::unexpected(there.error());
  return {};
}

SysResult<std::uint64_t> PosixFileSystem::free_bytes_for_caller(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return last_error();
  // f_bavail leaves out the blocks reserved for privileged users, and it counts in units of
  // f_frsize: 1000 blocks of 4096 give 4,096,000 bytes.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// The host has no elevation: the user who runs the process is the desktop user.
SysResult<bool> PosixFileSystem::readable_by_desktop_user(const std::string& path) {
  struct stat st {};
  // Looked up first so that a missing path is an error, not a plain false. access then tests with
  // the real user id.
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return ::access(path.c_str(), R_OK) == 0;
}

SysResult<FileHandle> PosixFileSystem::hold_folder(const std::string& path) { return hold_in(AT_FDCWD, path); }

SysResult<FileHandle> PosixFileSystem::hold_folder_at(FileHandle parent, const std::string& name) {
  // openat ignores the folder for an absolute name and walks through one with slashes, so the name
  // is checked before it is used. The other calls that take a folder and a name begin in the same
  // way.
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  return hold_in(descriptor(parent), name);
}

SysResult<FileAttributes> PosixFileSystem::handle_attributes(FileHandle file) {
  struct stat st {};
  if (::fstat(descriptor(file), &st) != 0) return last_error();
  return attributes_of(st);
}

SysResult<FileAttributes> PosixFileSystem::attributes_at(FileHandle folder, const std::string& name) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  struct stat st {};
  if (::fstatat(descriptor(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // The folder is already open, so the missing entry is the name itself and not a folder on the
    // way.
    if (errno == ENOENT) return sys_fail(win32::kFileNotFound);
    return last_error();
  }
  return attributes_of(st);
}

// Opens with no_follow, so a link at the name gives access denied and the file opened is an entry
// of this folder.
SysResult<FileHandle> PosixFileSystem::open_file_at(FileHandle folder, const std::string& name, FileRights access,
                                                    FileRights share, Disposition disposition) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  auto file = open_in(descriptor(folder), name, access, share, disposition, true);
  // The folder is there: a missing entry is the file itself.
  if (!file && file.error().code == win32::kPathNotFound) return sys_fail(win32::kFileNotFound);
  return file;
}

// Applies the checks of rename to two names in one folder. Both are looked up through the same
// descriptor, so moving the folder meanwhile does not redirect the call.
SysResult<void> PosixFileSystem::rename_at(FileHandle folder, const std::string& from, const std::string& to,
                                           bool replace) {
  if (!is_single_name(from) || !is_single_name(to)) return sys_fail(win32::kInvalidName);
  const int dir = descriptor(folder);
  struct stat source {};
  if (::fstatat(dir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? sys_fail(win32::kFileNotFound) : last_error();
  struct stat target {};
  const bool target_exists = ::fstatat(dir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (target_exists && !replace) return sys_fail(win32::kAlreadyExists);
  if (target_exists && (S_ISDIR(target.st_mode) || (target.st_mode & S_IWUSR) == 0))
    return sys_fail(win32::kAccessDenied);
  if (sharing_forbids_at(dir, from, kRemoving)) return sys_fail(win32::kSharingViolation);
  if (target_exists && sharing_forbids_at(dir, to, kRemoving)) return sys_fail(win32::kAccessDenied);
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return sys_fail(win32::kAlreadyExists);
    return last_error();
  }
  // One sync covers both names, since they share the folder. An error here comes after the rename
  // has taken effect.
  if (::fsync(dir) != 0) return last_error();
  return {};
}

SysResult<void> PosixFileSystem::create_directory_at(FileHandle folder, const std::string& name) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  if (::mkdirat(descriptor(folder), name.c_str(), 0755) != 0) {
    if (errno == EEXIST) return sys_fail(win32::kAlreadyExists);
    return create_failure(errno);
  }
  return {};
}

SysResult<void> PosixFileSystem::delete_at(FileHandle folder, const std::string& name) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  const int dir = descriptor(folder);
  if (sharing_forbids_at(dir, name, kRemoving)) return sys_fail(win32::kSharingViolation);
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    if (errno == ENOENT) return sys_fail(win32::kFileNotFound);
    // Without AT_REMOVEDIR, unlinkat refuses a folder with EISDIR; remove_directory_at is the call
    // for those.
    if (errno == EISDIR) return sys_fail(win32::kAccessDenied);
    return last_error();
  }
  return {};
}

SysResult<void> PosixFileSystem::remove_directory_at(FileHandle folder, const std::string& name) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  const int dir = descriptor(folder);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? sys_fail(win32::kFileNotFound) : last_error();
  // A link goes as the link, whatever it leads to.
  const bool link = S_ISLNK(st.st_mode);
  if (!link && !S_ISDIR(st.st_mode)) return sys_fail(win32::kDirectory);
  // A held folder is not removed while its handle is open.
  if (!link && sharing_forbids_at(dir, name, kRemoving)) return sys_fail(win32::kSharingViolation);
  // AT_REMOVEDIR accepts only a real folder, and only an empty one, so a link has to be unlinked
  // like a file.
  if (::unlinkat(dir, name.c_str(), link ? 0 : AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return sys_fail(win32::kFileNotFound);
    return last_error();
  }
  return {};
}

SysResult<std::vector<DirectoryEntry>> PosixFileSystem::list_at(FileHandle folder) {
  // Opening "." gives the listing a read position of its own. A duplicate would share the caller's
  // offset, and a second listing could then start at the end.
  const int fd = ::openat(descriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  std::vector<DirectoryEntry> out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool folder_entry = entry->d_type == DT_DIR;
    // Some file systems do not report a type, and a link has to be followed to know what it leads
    // to. A link to a folder is listed as a folder, and a dangling one as not a folder.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder_entry = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), folder_entry});
  }
  ::closedir(dir);
  return out;
}

// The host's user is every program of the machine: the folder is made for the owner
// alone (0700); the simulated machine keeps the access list itself.
SysResult<FileHandle> PosixFileSystem::create_protected_folder_at(FileHandle parent, const std::string& name) {
  if (!is_single_name(name)) return sys_fail(win32::kInvalidName);
  // The mode is given at creation, so the folder is at no moment open to other users.
  if (::mkdirat(descriptor(parent), name.c_str(), 0700) != 0) {
    if (errno == EEXIST) return sys_fail(win32::kAlreadyExists);
    return create_failure(errno);
  }
  // Returned already held, with the marks of hold_folder. If holding fails, the folder that was
  // made stays.
  return hold_in(descriptor(parent), name);
}

}  // namespace kova::platform::posix

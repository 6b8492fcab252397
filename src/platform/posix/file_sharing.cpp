/*
 * Emulates Windows share modes with one-byte locks at fixed offsets that every opener of a file
 * agrees on. sharing_conflict looks for marks that clash with a new handle, then claim_sharing
 * places that handle's own marks; sharing_forbids asks through a short-lived descriptor. No state
 * is kept in the process: marks belong to the open file description and go when its last
 * descriptor closes.
 */
#include "platform/posix/file_sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kova::platform::posix {
namespace {

// Far past any data, so the marks never meet the byte-range locks of file contents.
constexpr off_t kMarkBase = off_t{1} << 62;
enum Mark : off_t { has_read, has_write, has_remove, denies_read, denies_write, denies_remove, holds_open_below };

// A write-lock probe collides with a read lock there, but not with one of fd's own description, so
// a handle never conflicts with itself. The empty initialiser gives the zero l_pid that the F_OFD
// commands require.
bool someone_marked(int fd, Mark mark) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kMarkBase + mark;
  probe.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Read locks let many handles set the same mark; fd must be open for reading.
bool mark(int fd, Mark m) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + m;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool sharing_conflict(int fd, FileRights access, FileRights share) {
  if (access.read && someone_marked(fd, denies_read)) return true;
  if (access.write && someone_marked(fd, denies_write)) return true;
  if (access.remove && someone_marked(fd, denies_remove)) return true;
  if (!share.read && someone_marked(fd, has_read)) return true;
  if (!share.write && someone_marked(fd, has_write)) return true;
  if (!share.remove && someone_marked(fd, has_remove)) return true;
  return false;
}

// A false return can leave some marks set; they last until the caller closes fd.
bool claim_sharing(int fd, FileRights access, FileRights share) {
  const std::pair<bool, Mark> marks[] = {{access.read, has_read},    {access.write, has_write},
                                         {access.remove, has_remove}, {!share.read, denies_read},
                                         {!share.write, denies_write}, {!share.remove, denies_remove}};
  for (const auto& [wanted, m] : marks)
    if (wanted && !mark(fd, m)) return false;
  return true;
}

bool sharing_forbids(const std::string& path, FileRights access) { return sharing_forbids_at(AT_FDCWD, path, access); }

bool sharing_forbids_at(int dirfd, const std::string& name, FileRights access) {
  int fd;
  do fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Sharing everything leaves only the denies marks to look for.
  const bool forbidden = sharing_conflict(fd, access, FileRights{true, true, true});
  ::close(fd);
  return forbidden;
}

int open_marked_above(const std::string& folder) {
  int fd;
  do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!mark(fd, holds_open_below)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool open_below(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool marked = someone_marked(fd, holds_open_below);
  ::close(fd);
  return marked;
}

}  // namespace kova::platform::posix

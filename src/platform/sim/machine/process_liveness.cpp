#include "platform/sim/machine/process_liveness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kova::platform::sim {
namespace {

// Locks of the open file description, not of the process: two machines opened in one
// process (a test and the program it drives) hold and see each other's locks.
struct flock byte_of(std::uint32_t pid, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(pid);
  lock.l_len = 1;
  return lock;
}

}  // namespace

Result<std::unique_ptr<ProcessLiveness>> ProcessLiveness::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("模拟机器进程锁文件无法打开: " + path + ": " + std::strerror(errno));
  return std::unique_ptr<ProcessLiveness>(new ProcessLiveness(fd));
}

ProcessLiveness::~ProcessLiveness() { ::close(fd_); }

Result<void> ProcessLiveness::hold(std::uint32_t pid) {
  struct flock lock = byte_of(pid, F_WRLCK);
  if (fcntl(fd_, F_OFD_SETLK, &lock) != 0)
    return fail("模拟机器进程 " + std::to_string(pid) + " 无法登记: " + std::strerror(errno));
  return {};
}

void ProcessLiveness::release(std::uint32_t pid) {
  struct flock lock = byte_of(pid, F_UNLCK);
  (void)fcntl(fd_, F_OFD_SETLK, &lock);
}

bool ProcessLiveness::held_elsewhere(std::uint32_t pid) {
  struct flock lock = byte_of(pid, F_WRLCK);
  // A failed query cannot prove the holder dead: its entry stays.
  if (fcntl(fd_, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

}  // namespace kova::platform::sim

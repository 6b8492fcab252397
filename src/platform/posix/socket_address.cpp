/*
 * Builds Unix socket addresses, with a detour through /proc for long paths, and prepares private
 * folders. Failures carry a text that names the path.
 */
#include "platform/posix/socket_address.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kova::platform::posix {
namespace {

bool fits(sockaddr_un& un, const std::string& name) {
  // The final NUL needs room too: with Linux's 108 bytes, 107 characters fit and 108 do not.
  if (name.size() >= sizeof un.sun_path) return false;
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

SocketAddress::~SocketAddress() {
  if (folder_fd >= 0) ::close(folder_fd);
}

Result<std::unique_ptr<SocketAddress>> socket_address(const std::string& path) {
  auto a = std::make_unique<SocketAddress>();
  if (fits(a->un, path)) return a;
  const auto slash = path.rfind('/');
  // Without a slash the folder is `.`, and `slash + 1` below wraps to 0, so the whole path is the
  // name.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  a->folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (a->folder_fd < 0) return fail(folder + ": " + std::strerror(errno));
  // This name resolves only in this process and while folder_fd is open, so the address must
  // outlive bind or connect.
  if (!fits(a->un, "/proc/self/fd/" + std::to_string(a->folder_fd) + "/" + path.substr(slash + 1)))
    return fail("socket name too long: " + path);
  return a;
}

Result<void> make_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
    return fail("create the folder " + folder + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow a symlink, so a link to a folder is refused.
  if (::lstat(folder.c_str(), &st) != 0) return fail("stat the folder " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder + " belongs to another user");
  if ((st.st_mode & 0777) != S_IRWXU && ::chmod(folder.c_str(), S_IRWXU) != 0)
    return fail("make private the folder " + folder + ": " + std::strerror(errno));
  return {};
}

}  // namespace kova::platform::posix

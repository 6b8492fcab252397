/*
 * Maps handle numbers to kernel objects: a table under mutex_ owns one Object per open handle, and
 * destroying the Object releases its descriptors. Names are checked and turned into files of the
 * run folder, where flock decides whether a name or a pipe's instance is taken. A server goes from
 * listening to connected in connect_pipe and back in disconnect_pipe, while open_pipe makes the
 * client's end. Reads and writes fetch their descriptor through message_fd under the lock and then
 * wait outside it, so a blocked reader does not hold up the other handles.
 */
#include "platform/posix/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/posix/errno_map.h"
#include "platform/posix/socket_address.h"

namespace kova::platform::posix {
namespace {

constexpr std::string_view kMutexPrefix = "Global\\";
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// Room for the largest message either end sends in one piece.
constexpr int kSocketBuffer = 1 << 20;

SysError code_error(std::uint32_t code) { return SysError{code, {}}; }

// The object name after its namespace, when it names a plain file in that folder.
std::optional<std::string> leaf_name(const std::string& name, std::string_view prefix) {
  // A bare prefix is refused as well, so the leaf has at least one character.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string leaf = name.substr(prefix.size());
  // The leaf becomes one path component: a separator or a dot name could lead out of the folder,
  // and a NUL would cut the path short at c_str(). `Global\a` gives `a`, `Global\a/b` gives
  // nothing.
  if (leaf == "." || leaf == ".." || leaf.find_first_of("/\\") != std::string::npos || leaf.find('\0') != std::string::npos)
    return std::nullopt;
  return leaf;
}

// Leaves -1 behind, so a second call does nothing and tests such as `connection < 0` see the
// closed state.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for an event on the descriptor. No limit waits without end, and a limit of zero polls
// without waiting. True does not promise data: a hang-up answers true as well.
bool wait_for(int fd, short events, std::optional<std::chrono::milliseconds> time_limit) {
  // The deadline is fixed once, so a signal does not restart the full time: with a limit of 500 ms
  // and a signal after 200, the next poll waits about 300.
  const auto deadline = std::chrono::steady_clock::now() + time_limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int wait_ms = -1;
    if (time_limit) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, wait_ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the call that follows reports the fault
  }
}

// The results are ignored: the kernel may cap the sizes, and the socket still works with what it
// grants.
void size_buffers(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

// SO_PEERCRED answers what the kernel recorded when the connection was set up: for a server the
// process that called connect, for a client the one that called listen.
SysResult<std::uint32_t> peer_pid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::unexpected(errno_error(errno));
  return static_cast<std::uint32_t>(cred.pid);
}

// A peer that has gone, as a pipe reports it.
SysError io_error(int err) {
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return code_error(win32::kBrokenPipe);
  return errno_error(err);
}

}  // namespace

// What one handle owns. A descriptor of -1 is not open, and a server's state is read from which of
// listen_fd and connection is open. An early return that drops a half-built object cleans up
// through the same destructor.
struct PosixPipes::Object {
  enum class Kind { Mutex, Server, Client } kind;
  int lock_fd = -1;      // mutex file, or the pipe's instance claim
  int listen_fd = -1;    // server: listening while no client is connected
  int connection = -1;   // server: the connected client; client: its socket
  std::string socket_path;
  ~Object() {
    // The last handle of a server takes its name along, while it still holds the claim.
    if (kind == Kind::Server && !socket_path.empty()) ::unlink(socket_path.c_str());
    close_fd(listen_fd);
    // Shutting down wakes a thread that waits on this socket in read_message, which closing the
    // descriptor alone does not.
    if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
    close_fd(connection);
    // Closing this file drops the flock. It goes last, so no new server can have bound the name
    // when it is unlinked above.
    close_fd(lock_fd);
  }
};

PosixPipes::PosixPipes(std::string run_folder) : run_folder_(std::move(run_folder)) {}
PosixPipes::~PosixPipes() = default;

// Takes ownership and answers the handle's number. Numbers count up from 1, so a closed handle's
// value does not come to name a later object. It locks mutex_ itself, so a caller must not hold
// it.
std::uintptr_t PosixPipes::keep(std::unique_ptr<Object> object) {
  std::lock_guard lock(mutex_);
  const std::uintptr_t id = next_++;
  objects_.emplace(id, std::move(object));
  return id;
}

SysResult<std::string> PosixPipes::folder(const std::string& sub) {
  // Only the owning user may enter the run folder or see what is in it.
  for (const std::string& path : {run_folder_, run_folder_ + "/" + sub}) {
    // mkdir makes one level, so the run folder comes before its subfolder, and its own parent must
    // exist. The chmod that follows also covers a folder that was already there with another mode.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error(errno));
    ::chmod(path.c_str(), 0700);
  }
  return run_folder_ + "/" + sub;
}

SysResult<CreatedMutex> PosixPipes::create_mutex(const std::string& name, const std::string&) {
  auto leaf = leaf_name(name, kMutexPrefix);
  if (!leaf) return std::unexpected(code_error(win32::kInvalidName));
  auto dir = folder("mutexes");
  if (!dir) return std::unexpected(dir.error());
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::Mutex;
  // A flock belongs to the open file, not to the process, so each handle opens the file anew and
  // two handles in one process see each other as two processes would. O_CLOEXEC keeps a program
  // started from here from holding the lock on.
  object->lock_fd = ::open((*dir + "/" + *leaf).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (object->lock_fd < 0) return std::unexpected(errno_error(errno));
  // Nobody holds it: this handle creates it. Then it holds it shared like every
  // later handle, so the name stays taken while any handle is open.
  bool existed = ::flock(object->lock_fd, LOCK_EX | LOCK_NB) != 0;
  if (!existed) ::flock(object->lock_fd, LOCK_SH);
  else if (::flock(object->lock_fd, LOCK_SH | LOCK_NB) != 0 && errno != EWOULDBLOCK)
    return std::unexpected(errno_error(errno));
  // The first handle of a name answers `existed` false, and a second one, opened while the first
  // is held, answers true. Once both are closed the next is a first again, although the file
  // stays: only the locks count.
  return CreatedMutex{MutexHandle{keep(std::move(object))}, existed};
}

SysResult<void> PosixPipes::close_mutex(MutexHandle mutex) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(mutex.value);
  if (it == objects_.end() || it->second->kind != Object::Kind::Mutex)
    return std::unexpected(code_error(win32::kInvalidHandle));
  // Destroys the object, and its share of the lock goes with the descriptor.
  objects_.erase(it);
  return {};
}

namespace {

// Puts a fresh listening socket at the path in place of whatever is there, since bind fails on a
// name that exists. The caller must hold the instance claim, or it would take the name from a live
// server.
SysResult<int> listen_at(const std::string& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(code_error(win32::kInvalidName));
  // SOCK_SEQPACKET keeps message borders: one send arrives as one recvmsg, which read_message
  // relies on.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_error(errno));
  ::unlink(path.c_str());
  // The mode is set before listen, so it is in force by the time a client can connect.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 1) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_error(err));
  }
  return fd;
}

}  // namespace

SysResult<PipeHandle> PosixPipes::create_pipe_server(const std::string& name, const std::string&) {
  auto leaf = leaf_name(name, kPipePrefix);
  if (!leaf) return std::unexpected(code_error(win32::kInvalidName));
  auto dir = folder("pipes");
  if (!dir) return std::unexpected(dir.error());
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::Server;
  const std::string path = *dir + "/" + *leaf;
  // The claim has a file of its own because listen_at replaces the socket for each client, while
  // the claim must hold across all of them.
  object->lock_fd = ::open((path + ".instance").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (object->lock_fd < 0) return std::unexpected(errno_error(errno));
  // The claim ends with the process, so a socket a dead server left is taken over.
  if (::flock(object->lock_fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(code_error(win32::kAccessDenied));
  // Not set any earlier: the destructor unlinks this path, and a server refused above must leave
  // the owner's socket in place.
  object->socket_path = path;  // claimed: this object's to remove
  auto listening = listen_at(object->socket_path);
  if (!listening) return std::unexpected(listening.error());
  object->listen_fd = *listening;
  return PipeHandle{keep(std::move(object))};
}

// Waits for one client. The lock is held only to fetch the listening descriptor and again to store
// the connection. After a timeout the server still listens, so the call can be repeated.
SysResult<void> PosixPipes::connect_pipe(PipeHandle server, std::chrono::milliseconds time_limit) {
  int listen_fd = -1;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(server.value);
    if (it == objects_.end() || it->second->kind != Object::Kind::Server)
      return std::unexpected(code_error(win32::kInvalidHandle));
    if (it->second->connection >= 0) return std::unexpected(code_error(win32::kPipeConnected));
    // Nothing listens here when disconnect_pipe dropped the client but could not listen again.
    if (it->second->listen_fd < 0) {
      auto listening = listen_at(it->second->socket_path);
      if (!listening) return std::unexpected(listening.error());
      it->second->listen_fd = *listening;
    }
    listen_fd = it->second->listen_fd;
    path = it->second->socket_path;
  }
  if (!wait_for(listen_fd, POLLIN, time_limit)) return std::unexpected(code_error(win32::kTimeout));
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(errno));
  size_buffers(fd);
  std::lock_guard lock(mutex_);
  // Looked up again, as the handle may have been closed during the wait.
  auto it = objects_.find(server.value);
  if (it == objects_.end()) {
    ::close(fd);
    return std::unexpected(code_error(win32::kInvalidHandle));
  }
  // The one instance is taken: further clients are refused until it disconnects.
  close_fd(it->second->listen_fd);
  it->second->connection = fd;
  return {};
}

SysResult<void> PosixPipes::disconnect_pipe(PipeHandle server) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(server.value);
  if (it == objects_.end() || it->second->kind != Object::Kind::Server)
    return std::unexpected(code_error(win32::kInvalidHandle));
  if (it->second->connection < 0) return std::unexpected(code_error(win32::kPipeNotConnected));
  ::shutdown(it->second->connection, SHUT_RDWR);
  close_fd(it->second->connection);
  // The instance listens again at once; a client that comes before the next connect
  // call is connected by it.
  auto listening = listen_at(it->second->socket_path);
  if (!listening) return std::unexpected(listening.error());
  it->second->listen_fd = *listening;
  return {};
}

SysResult<std::uint32_t> PosixPipes::pipe_client_process_id(PipeHandle server) {
  auto fd = message_fd(server);
  if (!fd) return std::unexpected(fd.error());
  return peer_pid(*fd);
}

SysResult<PipeHandle> PosixPipes::open_pipe(const std::string& name) {
  auto leaf = leaf_name(name, kPipePrefix);
  if (!leaf) return std::unexpected(code_error(win32::kInvalidName));
  // The folder is not created here: where no server has made it, connect meets ENOENT, which is
  // answered as kFileNotFound.
  const std::string path = run_folder_ + "/pipes/" + *leaf;
  auto address = socket_address(path);
  if (!address) return std::unexpected(code_error(win32::kFileNotFound));
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::Client;
  // Opening never waits: a full queue of the listening end is a busy pipe.
  object->connection = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (object->connection < 0) return std::unexpected(errno_error(errno));
  size_buffers(object->connection);
  if (::connect(object->connection, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return std::unexpected(code_error(win32::kAccessDenied));
    if (err == EAGAIN) return std::unexpected(code_error(win32::kPipeBusy));
    if (err != ENOENT && err != ECONNREFUSED) return std::unexpected(errno_error(err));
    // Refused while the instance is claimed: its one client is connected.
    const int claim = ::open((path + ".instance").c_str(), O_RDONLY | O_CLOEXEC);
    // The shared lock is refused while a server holds its exclusive one. A connected server thus
    // gives kPipeBusy, while a socket left by a dead server has a free claim and gives
    // kFileNotFound.
    const bool busy = claim >= 0 && ::flock(claim, LOCK_SH | LOCK_NB) != 0;
    if (claim >= 0) ::close(claim);
    return std::unexpected(code_error(busy ? win32::kPipeBusy : win32::kFileNotFound));
  }
  ::fcntl(object->connection, F_SETFL, ::fcntl(object->connection, F_GETFL) & ~O_NONBLOCK);
  // The socket blocks from here on, so reads and writes wait instead of failing with EAGAIN.
  return PipeHandle{keep(std::move(object))};
}

SysResult<std::uint32_t> PosixPipes::pipe_server_process_id(PipeHandle client) {
  auto fd = message_fd(client);
  if (!fd) return std::unexpected(fd.error());
  return peer_pid(*fd);
}

SysResult<int> PosixPipes::message_fd(PipeHandle pipe) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(pipe.value);
  if (it == objects_.end() || it->second->kind == Object::Kind::Mutex)
    return std::unexpected(code_error(win32::kInvalidHandle));
  // This is a server between clients; a client's socket stays open as long as its handle.
  if (it->second->connection < 0) return std::unexpected(code_error(win32::kPipeNotConnected));
  return it->second->connection;
}

SysResult<std::string> PosixPipes::read_message(PipeHandle pipe, std::size_t capacity,
                                                std::optional<std::chrono::milliseconds> time_limit) {
  auto fd = message_fd(pipe);
  if (!fd) return std::unexpected(fd.error());
  if (!wait_for(*fd, POLLIN, time_limit)) return std::unexpected(code_error(win32::kTimeout));
  std::vector<char> buffer(capacity);
  for (;;) {
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(*fd, &message, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(errno));
    // A zero-length read on a message socket is the peer's end, not an empty message:
    // the ends of this system never send empty messages.
    if (n == 0) return std::unexpected(code_error(win32::kBrokenPipe));
    // The whole message has left the queue by now, so a retry with more room reads the next one:
    // with a capacity of 4, a message of 10 bytes answers kMoreData and is gone.
    if (message.msg_flags & MSG_TRUNC) return std::unexpected(code_error(win32::kMoreData));
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  }
}

SysResult<std::size_t> PosixPipes::write_message(PipeHandle pipe, const std::string& bytes) {
  auto fd = message_fd(pipe);
  if (!fd) return std::unexpected(fd.error());
  for (;;) {
    // MSG_NOSIGNAL turns a departed peer into EPIPE instead of a SIGPIPE, which by default ends
    // the process. The call has no time limit and blocks while the peer's queue is full.
    const ssize_t n = ::send(*fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A message socket does not split what it sends, so a message too large for it fails whole
    // with EMSGSIZE.
    if (n < 0) return std::unexpected(errno == EMSGSIZE ? code_error(win32::kInvalidParameter) : io_error(errno));
    return static_cast<std::size_t>(n);
  }
}

SysResult<void> PosixPipes::flush_pipe(PipeHandle pipe) {
  // A sent message is in the peer's queue already.
  auto fd = message_fd(pipe);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

SysResult<void> PosixPipes::close_pipe(PipeHandle pipe) {
  std::unique_ptr<Object> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(pipe.value);
    if (it == objects_.end() || it->second->kind == Object::Kind::Mutex)
      return std::unexpected(code_error(win32::kInvalidHandle));
    // Moved out of the table so that the object is destroyed after the lock is released, when
    // `gone` leaves scope.
    gone = std::move(it->second);
    objects_.erase(it);
  }
  return {};
}

}  // namespace kova::platform::posix

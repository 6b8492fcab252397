/*
 * Exchanges one request and one answer per connection over a Unix socket, as server and as client.
 * Each side reads until the other ends its sending, so there is no length or delimiter in the
 * data. The server accepts on one thread and serves each client on a detached thread; a count
 * under a mutex limits those threads and lets shutdown wait for them. A byte in a pipe wakes the
 * accepting thread when the server is destroyed.
 */
#include "platform/posix/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/socket_address.h"

namespace kova::platform::posix {
namespace {

// 4 MiB, 4194304 bytes, for a request as well as an answer. Exactly that many pass; one more makes
// read_to_end give up.
constexpr std::size_t kMaxBytes = 4u << 20;
// Applied once to reading the request and again to writing the answer; the handler's own time is
// not counted.
constexpr auto kServerPeerWait = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

// Closes its descriptor at the end of the scope; -1 stands for none. Copying is off, since two
// owners would close the same number twice.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f = -1) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The time left is worked out anew on each round, so an interrupting signal does not extend the
// wait. True can also mean an error or a hangup on the descriptor, which the following send or
// recv then reports.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Sends in as many parts as the socket takes. Empty data succeeds at once without touching the
// socket.
bool write_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything up to the peer's end of sending; nullopt on a timeout or an excess.
std::optional<std::string> read_to_end(int fd, Clock::time_point deadline) {
  std::string out;
  char buffer[8192];
  while (out.size() <= kMaxBytes) {
    if (!ready(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    // Zero bytes mean the peer has ended its sending, the only way to a result; an empty one is
    // valid.
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<LocalSocketServer>> LocalSocketServer::listen(const std::string& path, Handler handler) {
  // A server that still answers keeps its socket.
  if (auto probe = local_socket_request(path, "", std::chrono::milliseconds(500)); probe && *probe)
    return std::unique_ptr<LocalSocketServer>();
  // The first server of a machine may come before anything else made the folder.
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    if (auto made = make_private_folder(path.substr(0, slash)); !made) return fail(made.error());
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  // Owned from here on, so each failure below runs the destructor, which copes with a partly built
  // server.
  std::unique_ptr<LocalSocketServer> server(new LocalSocketServer());
  server->path_ = path;
  server->handler_ = std::move(handler);
  server->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listen_fd_ < 0) return fail(path + ": " + std::strerror(errno));
  ::unlink(path.c_str());
  // The mode is set between bind and listen: until listen, connecting is refused, so nobody gets
  // in under the earlier permissions.
  if (::bind(server->listen_fd_, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0 ||
      ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(server->listen_fd_, 64) != 0)
    return fail(path + ": " + std::strerror(errno));
  // Made before the thread starts, because serve polls its reading end from the first round.
  if (::pipe2(server->stop_pipe_, O_CLOEXEC) != 0) return fail(path + ": " + std::strerror(errno));
  server->thread_ = std::thread([s = server.get()] { s->serve(); });
  return server;
}

LocalSocketServer::~LocalSocketServer() {
  {
    // The flag is set under the lock so that a thread about to wait on client_ended_ cannot miss
    // it.
    std::lock_guard lock(clients_mutex_);
    stopping_ = true;
  }
  client_ended_.notify_all();
  // Wakes serve from its poll, which has no timeout; the notification above covers the case where
  // it waits for a free place instead.
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, so serve never polls a descriptor number that has been closed or
  // reused.
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
  if (!path_.empty()) ::unlink(path_.c_str());
}

void LocalSocketServer::serve() {
  for (;;) {
    pollfd watch[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before accepting, so a stop wins over clients still in the queue.
    if (watch[1].revents) break;
    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    {
      // At the limit, the next clients wait in the socket's queue until one ends.
      std::unique_lock lock(clients_mutex_);
      // With 16 clients being served, a seventeenth is accepted and held here, while later ones
      // stay in the queue.
      client_ended_.wait(lock, [this] { return clients_ < kMaxClients || stopping_; });
      if (stopping_) {
        ::close(peer);
        break;
      }
      // Counted before its thread starts; otherwise the final wait could see 0 while a client is
      // still to be served.
      ++clients_;
    }
    std::thread([this, peer] {
      serve_client(peer);
      // Under the lock: once the count is 0 the server may be gone.
      std::lock_guard lock(clients_mutex_);
      --clients_;
      client_ended_.notify_all();
    }).detach();
  }
  // The client threads are detached and use this object, so serve, and with it the destructor's
  // join, ends only after the last of them.
  std::unique_lock lock(clients_mutex_);
  client_ended_.wait(lock, [this] { return clients_ == 0; });
}

void LocalSocketServer::serve_client(int fd) {
  const OwnedFd peer(fd);
  auto request = read_to_end(peer.fd, Clock::now() + kServerPeerWait);
  // Too slow or too large a request gets no answer; the connection is just closed.
  if (!request) return;
  // An empty request only asks whether somebody listens.
  const std::string answer = request->empty() ? std::string("{}") : handler_(*request);
  (void)write_all(peer.fd, answer, Clock::now() + kServerPeerWait);
}

// Three outcomes: an answer, which may be empty; nullopt when there is no listener; an error for
// everything else, including a timeout.
Result<std::optional<std::string>> local_socket_request(const std::string& path, const std::string& request,
                                                        std::chrono::milliseconds time_limit) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(path + ": " + std::strerror(errno));
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0) {
    // No file at the path, or a socket file whose server is gone.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<std::string>();
    return fail(path + ": " + std::strerror(errno));
  }
  // One deadline covers both directions: of 500 ms, 100 spent on sending leave 400 for the answer.
  const auto deadline = Clock::now() + time_limit;
  if (!write_all(fd.fd, request, deadline)) return fail(path + ": the request could not be sent");
  ::shutdown(fd.fd, SHUT_WR);
  // The shutdown just before is what ends the server's reading; without it the server would wait
  // out its 3 seconds and close without answering.
  auto answer = read_to_end(fd.fd, deadline);
  if (!answer) return fail(path + ": no answer in time");
  return std::optional<std::string>(std::move(*answer));
}

}  // namespace kova::platform::posix

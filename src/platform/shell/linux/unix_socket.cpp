/*
 * Gives socket calls one absolute deadline: send_all and read_line ask wait_for before each
 * transfer and pass it the same end time, so a peer that trickles bytes cannot stretch the whole
 * exchange. The error texts and the move-only owner of a descriptor sit beside them.
 */
#include "platform/shell/linux/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kova::platform::shell {

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

Error socket_error(std::string_view step, const std::string& path, int error) {
  return Error{"single instance: " + std::string(step) + " " + path + ": " + errno_text(error)};
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool wait_for(int fd, short events, SteadyTime deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Counted in whole milliseconds, rounded down: 0.9 ms left is already a timeout. The check
    // also keeps a negative value, which poll takes as an endless wait, out of the call below.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE; with it the
    // call fails and the function returns false.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_line(int fd, SteadyTime deadline) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxInstanceLineBytes) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    if (const std::size_t nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl));
      return line;
    }
    line.append(got);
  }
  return std::nullopt;
}

}  // namespace kova::platform::shell

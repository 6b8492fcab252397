#pragma once
// Small pieces the single-instance socket is made of: an owned descriptor and reads
// and writes bounded by a deadline.
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kova::platform::shell {

using SteadyTime = std::chrono::steady_clock::time_point;

// The longest line either side accepts.
inline constexpr std::size_t kMaxInstanceLineBytes = 1u << 20;

std::string errno_text(int error);
// "single instance: <step> <path>: <errno text>"
Error socket_error(std::string_view step, const std::string& path, int error);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool wait_for(int fd, short events, SteadyTime deadline);
bool send_all(int fd, std::string_view data, SteadyTime deadline);
// Reads up to the first newline (not kept); nullopt on timeout, EOF first, or excess.
std::optional<std::string> read_line(int fd, SteadyTime deadline);

}  // namespace kova::platform::shell

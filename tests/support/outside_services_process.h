#pragma once
// The outside services of a test's machine, as a real process: started on the
// machine's root, ready once it printed its address, ended with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace kova::testing {

class OutsideServices {
 public:
  explicit OutsideServices(std::string root) : root_(std::move(root)) {}
  ~OutsideServices() { stop(); }
  OutsideServices(const OutsideServices&) = delete;
  OutsideServices& operator=(const OutsideServices&) = delete;

  // Starts the server and waits (30 s at most) for its address line; false when it
  // never came.
  bool start() {
    int err[2];
    if (::pipe(err) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      ::execl(KOVA_OUTSIDE_SERVICES, KOVA_OUTSIDE_SERVICES, "--root", root_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    std::string seen;
    pollfd wait{err[0], POLLIN, 0};
    for (int waited = 0; waited < 300 && seen.find('\n') == std::string::npos; ++waited) {
      if (::poll(&wait, 1, 100) <= 0) continue;
      std::array<char, 256> piece{};
      const ssize_t n = ::read(err[0], piece.data(), piece.size());
      if (n <= 0) break;
      seen.append(piece.data(), static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    const auto at = seen.find("https 127.0.0.1:");
    if (at == std::string::npos) {
      first_output_ = seen;
      return false;
    }
    port_ = std::stoi(seen.substr(at + 16));
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  // What the server printed when it did not come up.
  const std::string& first_output() const { return first_output_; }

  // One control request; its answer.
  json::Value control(const std::string& request) {
    const std::string command =
        std::string(KOVA_OUTSIDE_SERVICES) + " --root '" + root_ + "' - <<'END_OF_REQUEST'\n" + request + "\nEND_OF_REQUEST\n";
    FILE* out = ::popen(command.c_str(), "r");
    std::string text;
    std::array<char, 4096> piece{};
    while (out) {
      const std::size_t n = std::fread(piece.data(), 1, piece.size(), out);
      if (n == 0) break;
      text.append(piece.data(), n);
    }
    if (out) ::pclose(out);
    auto parsed = json::parse(text);
    return parsed ? *parsed : json::Value::object({{"error", json::Value("unreadable answer: " + text)}});
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string first_output_;
};

}  // namespace kova::testing

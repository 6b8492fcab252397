#pragma once
// One desktop process of the built executable, started in the background on a
// private simulated machine and driven over HTTP as the browser would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace kova::testing {

// Holds any number of starts back until it opens, so they begin at one instant.
class StartGate {
 public:
  StartGate() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~StartGate() {
    open();
    close(fds_[0]);
  }
  int waiting_end() const { return fds_[0]; }
  int opening_end() const { return fds_[1]; }
  void open() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// One start of the executable with its standard error read back; killed with the
// test if it still runs.
class KovaProcess {
 public:
  // `env` adds "NAME=value" entries to the test's environment.
  KovaProcess(const std::string& root, const std::vector<std::string>& args,
              const StartGate* gate = nullptr, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv{const_cast<char*>(KOVA_EXECUTABLE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Built before the fork: the child only calls what is safe between fork and exec.
    const std::string root_variable = "KOVA_SIM_ROOT=" + root;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("KOVA_SIM_ROOT=", 0) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(root_variable.c_str()));
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int gate_fd = gate ? gate->waiting_end() : -1;
    const int gate_opener = gate ? gate->opening_end() : -1;
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      if (gate_fd >= 0) {
        close(gate_opener);  // the gate opens when the test closes the last opening end
        char byte;
        while (read(gate_fd, &byte, 1) < 0 && errno == EINTR) {
        }
      }
      execve(KOVA_EXECUTABLE, argv.data(), envp.data());
      _exit(127);
    }
    close(err[1]);
    stderr_fd_ = err[0];
  }
  ~KovaProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stderr_fd_);
  }

  // Reads standard error until the start line has appeared (true) or the stream
  // ends (false). The bound is generous: a loaded machine may start slowly.
  bool wait_for_start_line() {
    const std::regex line(R"(kova: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
    std::smatch m;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::regex_search(stderr_seen_, m, line)) {
      if (!read_some(give_up)) return false;
    }
    port_ = std::stoi(m[1]);
    token_ = m[2];
    return true;
  }
  // Reads standard error until `count` start lines have appeared (bounded); answers
  // their tokens in order (fewer when the stream ends or the bound passes first).
  std::vector<std::string> start_line_tokens(std::size_t count) {
    const std::regex line(R"(kova: http://127\.0\.0\.1:\d+/\?token=([0-9a-f]+)\n)");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<std::string> tokens;
      for (std::sregex_iterator it(stderr_seen_.begin(), stderr_seen_.end(), line), end; it != end; ++it)
        tokens.push_back((*it)[1]);
      if (tokens.size() >= count || !read_some(give_up)) return tokens;
    }
  }
  // Reads standard error until `text` has appeared (bounded); true when it did.
  bool stderr_shows(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stderr_seen_.find(text) == std::string::npos)
      if (!read_some(give_up)) return false;
    return true;
  }
  const std::string& stderr_seen() const { return stderr_seen_; }
  // What the process wrote to standard error, read until it pauses for a second (for
  // failure messages).
  std::string stderr_text() {
    while (read_some(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
    }
    return stderr_seen_;
  }
  pid_t pid() const { return pid_; }

  bool alive() {
    if (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return !status_;
  }
  void send_signal(int signal) const { EXPECT_EQ(kill(pid_, signal), 0); }
  // The exit code once the process has ended within `bound`; 128 + N when signal N
  // ended it; nullopt while it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (alive() && std::chrono::steady_clock::now() < give_up) usleep(10'000);
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

  int port() const { return port_; }
  // The start line's token until a page load traded it (see DesktopProcess).
  const std::string& token() const { return token_; }

 protected:
  void set_token(std::string token) { token_ = std::move(token); }

 private:
  bool read_some(std::chrono::steady_clock::time_point give_up) {
    char buf[512];
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{stderr_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) return false;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(stderr_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      stderr_seen_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> status_;
  std::string stderr_seen_;
  int port_ = 0;
  std::string token_;
};

// A desktop start that has printed its address (or ended before it could).
class DesktopProcess : public KovaProcess {
 public:
  explicit DesktopProcess(const std::string& root, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& env = {})
      : KovaProcess(root, args, nullptr, env) {
    started_ = wait_for_start_line() && open_page();
  }
  bool started() const { return started_; }
  // The token of the start line's address, which opened the page once.
  const std::string& launch_token() const { return launch_token_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    // Generous: on a loaded machine a command that starts a sanitized child (the
    // runtime sidecar) can take well over its idle time; a test that passes never waits it.
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Kova-Token", token()}}; }

  std::string invoke(const std::string& command, const std::string& body = "{}") const {
    auto r = client().Post("/__bridge/invoke/" + command, auth(), body, "application/json");
    return r ? std::to_string(r->status) + " " + r->body : "no answer";
  }
  // One request to the simulated machine's outside control, through the desktop.
  std::string control_machine(const std::string& request) const {
    auto r = client().Post("/__test/machine", auth(), request, "application/json");
    return r ? std::to_string(r->status) + " " + r->body : "no answer";
  }
  bool window_visible() const {
    auto r = client().Get("/__test/window?label=main", auth());
    return r && r->body.find("\"visible\":true") != std::string::npos;
  }
  void hide_window() const {
    client().Post("/__test/window", auth(), R"({"label":"main","visible":false})",
                  "application/json");
  }

 private:
  // Opens the page with the start line's address, as the browser does, and keeps the
  // token the page then holds (written into it): the address opens the page only once.
  bool open_page() {
    launch_token_ = token();
    auto page = client().Get("/?token=" + launch_token_);
    if (!page || page->status != 200) return false;
    const std::string meta = "<meta name=\"kova-token\" content=\"";
    const std::size_t at = page->body.find(meta);
    if (at == std::string::npos) return false;
    const std::size_t from = at + meta.size();
    const std::size_t end = page->body.find('"', from);
    if (end == std::string::npos || end == from) return false;
    set_token(page->body.substr(from, end - from));
    return true;
  }

  bool started_ = false;
  std::string launch_token_;
};

}  // namespace kova::testing

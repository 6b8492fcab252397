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

#include <regex>
#include <string>
#include <vector>

namespace kova::testing {

// One desktop process started in the background; it ends with the test.
class DesktopProcess {
 public:
  explicit DesktopProcess(const std::string& root, const std::vector<std::string>& args = {}) {
    std::vector<char*> argv{const_cast<char*>(KOVA_EXECUTABLE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      close(err[0]);
      setenv("KOVA_SIM_ROOT", root.c_str(), 1);
      execv(KOVA_EXECUTABLE, argv.data());
      _exit(127);
    }
    close(err[1]);
    // The start line names the address; everything else on stderr is ignored. No time
    // limit: a loaded machine may take long to start, and an ended process gives EOF.
    std::string seen;
    char buf[512];
    const std::regex line(R"(kova: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
    std::smatch m;
    while (!std::regex_search(seen, m, line)) {
      const ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    stderr_fd_ = err[0];
    if (m.size() == 3) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~DesktopProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stderr_fd_);
  }
  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  bool alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Kova-Token", token_}}; }
  // Reads standard error until `text` has appeared (bounded); true when it did.
  bool stderr_shows(const std::string& text) {
    char buf[512];
    for (int waits = 0; stderr_seen_.find(text) == std::string::npos; ++waits) {
      pollfd p{stderr_fd_, POLLIN, 0};
      if (waits > 100 || poll(&p, 1, 100) < 0) return false;
      if (!(p.revents & POLLIN)) continue;
      const ssize_t n = read(stderr_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      stderr_seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // What the process wrote to standard error so far (for failure messages).
  std::string stderr_text() {
    stderr_shows("\x01");  // reads until nothing more comes for a while
    return stderr_seen_;
  }

  std::string invoke(const std::string& command, const std::string& body = "{}") const {
    auto r = client().Post("/__bridge/invoke/" + command, auth(), body, "application/json");
    return r ? std::to_string(r->status) + " " + r->body : "no answer";
  }
  bool window_visible() const {
    auto r = client().Get("/__test/window?label=main", auth());
    return r && r->body.find("\"visible\":true") != std::string::npos;
  }
  void hide_window() const {
    client().Post("/__test/window", auth(), R"({"label":"main","visible":false})", "application/json");
  }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  int port_ = 0;
  std::string token_;
  std::string stderr_seen_;
};

}  // namespace kova::testing

#pragma once
// Waiting for a child process that a test or a benchmark started, always with a bound:
// a child that hangs is killed and reaped, and the caller says what it saw, instead of
// holding the whole run until an outside limit ends it. Header-only and without the
// test framework, so that the benchmarks share it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kova::testing {

// The child's wait status once it has ended within `bound` (its resource usage in
// `usage` when asked for); nullopt while it still runs, or when it is no child of ours.
inline std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds bound, rusage* usage = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t ended = ::wait4(pid, &status, WNOHANG, usage);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct ChildEnd {
  bool in_time = false;  // it ended within the bound it was given
  int status = 0;        // its wait status (SIGKILL's when it had to be killed)
};

// Gives the child `bound` to end on its own, then kills it and reaps it (a killed
// process always ends).
inline ChildEnd await_child(pid_t pid, std::chrono::milliseconds bound, rusage* usage = nullptr) {
  if (auto status = wait_for_child(pid, bound, usage)) return {true, *status};
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  return {false, status};
}

// Asks the child to end with `signal`, then awaits it as above.
inline ChildEnd end_child(pid_t pid, int signal, std::chrono::milliseconds bound, rusage* usage = nullptr) {
  ::kill(pid, signal);
  return await_child(pid, bound, usage);
}

// "exit code N" or "signal N", for failure messages.
inline std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace kova::testing

#pragma once
// The child a children case starts ("--contract-child MODE"): it echoes its standard
// input to standard output after "out:", writes "err" to standard error and ends with
// MODE as its exit code ("sleep": it waits to be killed; "nap": it ends 0 after a
// second; "leave": it ends 0 at once, leaving a program of its own that holds its
// output for ten seconds, "hold"). A mode with a "|" is a child that uses the
// machine's platform (play_platform_child).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#else
#include <unistd.h>
#endif

namespace kova::contract {

// A child that uses the platform of its machine ("starter|..." and "holder|...",
// tied_children_contract_test.cpp).
int play_platform_child(std::string_view mode);
// Starts this program again as "hold": the holder inherits this child's standard
// streams as any program it starts would.
inline void leave_a_holder() {
#ifdef _WIN32
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return;
  (void)_spawnl(_P_NOWAIT, self, self, "--contract-child", "hold", nullptr);
#else
  if (::fork() == 0) {
    ::execl("/proc/self/exe", "contract-child", "--contract-child", "hold", static_cast<char*>(nullptr));
    ::_exit(127);
  }
#endif
}

inline int play_contract_child(std::string_view mode) {
  if (mode.starts_with("starter|") || mode.starts_with("holder|")) return play_platform_child(mode);
  std::string input;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
  const std::string out = "out:" + input;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite("err", 1, 3, stderr);
  std::fflush(nullptr);
  if (mode == "hold") {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 0;
  }
  if (mode == "leave") leave_a_holder();
  if (mode == "sleep") std::this_thread::sleep_for(std::chrono::minutes(2));
  if (mode == "nap") std::this_thread::sleep_for(std::chrono::seconds(1));
  return std::stoi(std::string(mode == "sleep" || mode == "nap" || mode == "leave" ? "0" : mode));
}

}  // namespace kova::contract

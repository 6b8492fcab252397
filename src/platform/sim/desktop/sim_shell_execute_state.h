#pragma once
// What the shell started on the simulated machine: each ShellExecuteW that reached a
// program, with what the program made of it, oldest first.
#include <cstdint>
#include <string>

namespace kova::platform::sim {

// The application's setup as the machine plays it: it takes its parameters and exits 0.
inline constexpr const char* kNsisInstallerProgram = "nsis_installer";

struct SimShellRun {
  std::string verb;
  std::string file;
  std::string parameters;
  // The played program the file is ("nsis_installer").
  std::string program;
  // The machine's id of the process that asked the shell.
  std::uint32_t parent_pid = 0;
  std::uint32_t exit_code = 0;
  bool operator==(const SimShellRun&) const = default;
};

}  // namespace kova::platform::sim

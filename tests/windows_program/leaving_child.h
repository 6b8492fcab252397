#pragma once
// "windows_program_tests --leave-grandchild PROGRAM PID_FILE": a child that starts
// PROGRAM ("--contract-child sleep", two minutes) on its own standard handles, writes
// the grandchild's id to PID_FILE, prints "left" and ends at once, so the grandchild
// holds the streams it was given for as long as it lives.
#include <windows.h>

#include <cstdio>
#include <string>

namespace kova::testing {

inline int leave_grandchild(const std::string& program, const std::string& pid_file) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string line = "\"" + program + "\" --contract-child sleep";
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process))
    return 3;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (FILE* ids = std::fopen(pid_file.c_str(), "w")) {
    std::fprintf(ids, "%lu", static_cast<unsigned long>(process.dwProcessId));
    std::fclose(ids);
  }
  std::fputs("left", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace kova::testing

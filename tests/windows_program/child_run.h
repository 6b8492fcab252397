#pragma once
// An owned handle, and a program run with its standard output and error on pipes of
// the test until it ends (two minutes at most: then it is ended and the test fails).
#include <windows.h>

#include <string>

namespace kova::testing {

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

struct ChildRun {
  DWORD exit_code = 0;
  std::string output;
  std::string errors;
};

ChildRun run_with_pipes(const std::string& command_line);

}  // namespace kova::testing

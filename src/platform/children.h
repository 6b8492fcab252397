#pragma once
// Child programs (CreateProcessW with redirected standard streams): system tools and
// the executable itself in its tool modes.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

struct ChildRequest {
  std::string program;             // absolute path of the program
  std::vector<std::string> args;   // arguments after the program path
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the child
  std::string stdin_data;
  // The child is killed when it runs longer; nullopt waits for it.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildOutcome {
  int exit_code = 0;
  bool killed_at_time_limit = false;
  std::string stdout_data;
  std::string stderr_data;
};

class ChildPrograms {
 public:
  virtual ~ChildPrograms() = default;
  // Starts the program, feeds stdin, collects both output streams, waits.
  virtual SysResult<ChildOutcome> run(const ChildRequest& request) = 0;
  // The full path of the running executable (GetModuleFileNameW).
  virtual SysResult<std::string> current_executable() = 0;
};

}  // namespace kova::platform

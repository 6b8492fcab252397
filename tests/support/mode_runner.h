#pragma once
// Runs the built executable in a tool mode on a private simulated machine and reads
// back what it left: exit code, output streams, files, start-up log lines.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/children.h"

namespace kova::testing {

// The record a mode writes to its OUT file when it fails: {"error": message}.
std::string error_record(const std::string& message);

class ModeRunner {
 public:
  explicit ModeRunner(std::string root, std::string program = KOVA_EXECUTABLE)
      : root_(std::move(root)), program_(std::move(program)) {}
  // `time_limit` ends a process that keeps running (the desktop start) by killing it.
  platform::ChildOutcome run(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env = {},
                             std::chrono::milliseconds time_limit = std::chrono::seconds(60)) const;
  const std::string& root() const { return root_; }
  std::string temp_folder() const { return root_ + "/Users/Player/AppData/Local/Temp"; }
  std::string startup_log_path() const { return temp_folder() + "/brumel-startup.log"; }
  std::vector<std::string> startup_log_lines() const;

 private:
  std::string root_;
  std::string program_;
};

}  // namespace kova::testing

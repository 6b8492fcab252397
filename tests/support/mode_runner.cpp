#include "support/mode_runner.h"

#include <algorithm>

#include <sstream>

#include "json/json.h"
#include "json/writer.h"
#include "platform/posix/children.h"
#include "support/sim_test.h"

namespace kova::testing {

std::string error_record(const std::string& message) {
  return json::write_compact(json::Value::object({{"error", json::Value(message)}}));
}

platform::ChildOutcome ModeRunner::run(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       std::chrono::milliseconds time_limit) const {
  platform::ChildRequest request;
  request.program = program_;
  request.args = args;
  request.env = {{"KOVA_SIM_ROOT", root_}, {"KOVA_SIM_FAULTS", ""}, {"ASAN_OPTIONS", "detect_leaks=1"}};
  // A variable the test gives replaces the runner's own (the child would see the first).
  for (const auto& [k, v] : env) {
    auto same = std::find_if(request.env.begin(), request.env.end(), [&](const auto& e) { return e.first == k; });
    if (same != request.env.end()) same->second = v;
    else request.env.emplace_back(k, v);
  }
  request.time_limit = time_limit;
  platform::posix::PosixChildPrograms children;
  auto outcome = children.run(request);
  if (!outcome) {
    ADD_FAILURE() << "could not start " << program_;
    return {};
  }
  return *outcome;
}

std::vector<std::string> ModeRunner::startup_log_lines() const {
  std::vector<std::string> lines;
  std::stringstream in(read_host_file(startup_log_path()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace kova::testing

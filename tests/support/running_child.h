#pragma once
// A started child that keeps running until the test is done with it: no exit code,
// and terminate and wait answer at once. Its pid is 77.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/children.h"

namespace kova::testing {

class RunningChild final : public platform::StartedChild {
 public:
  std::uint32_t pid() const override { return 77; }
  platform::SysResult<void> terminate(std::uint32_t) override { return {}; }
  platform::SysResult<void> wait(std::chrono::milliseconds) override { return {}; }
  platform::SysResult<std::optional<std::uint32_t>> exit_code() override { return std::optional<std::uint32_t>(); }
  platform::SysResult<std::string> read_stderr_to_end() override { return std::string(); }
  platform::SysResult<platform::ChildUsage> usage() override { return platform::ChildUsage{}; }
};

}  // namespace kova::testing

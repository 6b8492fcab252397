#pragma once
// A machine's platform with some of its areas taken by the test's own (a clock or a
// thread starter that fails as the real one can), every other area the machine's.
#include "platform/platform.h"

namespace kova::testing {

// A thread starter that fails every start with ERROR_NOT_ENOUGH_MEMORY, as CreateThread
// does when the process has no room left for another stack.
class RefusingThreads final : public platform::Threads {
 public:
  platform::SysResult<std::unique_ptr<platform::Thread>> spawn(const std::string&, std::size_t,
                                                               std::function<void()>) override;
  platform::SysResult<void> spawn_detached(const std::string&, std::size_t, std::function<void()>) override;
};

struct PlatformParts {
  platform::Clock* clock = nullptr;
  platform::Threads* threads = nullptr;
};

platform::Platform platform_with(platform::Platform& p, const PlatformParts& parts);

}  // namespace kova::testing

#pragma once
// A machine's platform with some of its areas taken by the test's own (a clock or a
// thread starter that fails as the real one can), every other area the machine's.
#include "platform/platform.h"

namespace kova::testing {

struct PlatformParts {
  platform::Clock* clock = nullptr;
  platform::Threads* threads = nullptr;
};

platform::Platform platform_with(platform::Platform& p, const PlatformParts& parts);

}  // namespace kova::testing

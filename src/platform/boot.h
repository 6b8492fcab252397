#pragma once
// The identity of the running boot: when the system started, as it was recorded at
// start. Unlike "now minus uptime", it does not move when the wall clock is set or
// synchronised later in the same boot.
#include <cstdint>

namespace kova::platform {

class Boot {
 public:
  virtual ~Boot() = default;
  // Unix milliseconds of the wall clock at the moment the running boot began.
  virtual std::uint64_t boot_started_unix_ms() = 0;
};

}  // namespace kova::platform

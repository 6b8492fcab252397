#pragma once
#include "platform/random.h"

namespace kova::platform::posix {

// The kernel's random source (getrandom).
class SystemRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace kova::platform::posix

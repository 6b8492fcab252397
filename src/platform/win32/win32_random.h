#pragma once
#include "platform/random.h"

namespace kova::platform::win32 {

// The system's preferred random generator (BCryptGenRandom).
class Win32Random final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace kova::platform::win32

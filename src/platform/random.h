#pragma once
#include <cstdint>
#include <span>

namespace kova::platform {

// ProcessPrng: cryptographically strong random bytes; never fails.
class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

}  // namespace kova::platform

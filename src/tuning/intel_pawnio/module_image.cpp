#include "tuning/intel_pawnio/module_image.h"

#include <string_view>

namespace kova::tuning {
namespace {

// The stand-in: a short label, then bytes of a fixed xorshift sequence. Built at
// compile time, so the bytes (and their digest) are the same on every build.
constexpr std::array<std::uint8_t, kPawnIoModuleSize> stand_in_module() {
  std::array<std::uint8_t, kPawnIoModuleSize> out{};
  constexpr std::string_view label = "PawnIO IntelMSR module stand-in";
  std::size_t i = 0;
  for (; i < label.size(); ++i) out[i] = static_cast<std::uint8_t>(label[i]);
  out[i++] = 0;
  std::uint32_t x = 0x2545F491u;
  for (; i < out.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

constexpr auto kModule = stand_in_module();

}  // namespace

std::span<const std::uint8_t> pawnio_msr_module_image() { return kModule; }

}  // namespace kova::tuning

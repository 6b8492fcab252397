#include "platform/sim/presentmon/sim_vendor_package.h"

#include <cstdint>

#include "json/value.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

// Payload lines of hex text from a fixed xorshift sequence: a little over 600 KiB,
// so a download of it takes several reads.
constexpr int kPayloadLines = 9600;

std::string payload() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t x = 0x5EED2041ULL;
  std::string out;
  out.reserve(kPayloadLines * 65);
  for (int line = 0; line < kPayloadLines; ++line) {
    for (int word = 0; word < 4; ++word) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int nibble = 0; nibble < 16; ++nibble) out.push_back(kDigits[(x >> (4 * nibble)) & 0xF]);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace

const std::string& simulated_presentmon_package() {
  static const std::string package = [] {
    const json::Value resources = json::Value::object(
        {{"msi", json::Value::object({{"product", "PresentMon"},
                                      {"version", "2.4.1"},
                                      {"manufacturer", "Intel Corporation"}})}});
    return write_sim_image(resources, SimImageSignature{"Intel Corporation", kSimTrustedRoot, ""}, payload());
  }();
  return package;
}

}  // namespace kova::platform::sim

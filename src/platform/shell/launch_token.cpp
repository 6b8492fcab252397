/*
 * Draws 32 bytes from the caller's Random and returns them as 64 hex characters.
 */
#include "platform/shell/launch_token.h"

#include <array>
#include <cstdint>

#include "platform/shell/http_checks.h"

namespace kova::platform::shell {

std::string new_launch_token(Random& random) {
  std::array<std::uint8_t, 32> bytes{};
  random.fill(bytes);
  return hex_text(bytes);
}

}  // namespace kova::platform::shell

/*
 * Turns the result of the platform's signature check into success for 0 and a readable failure for
 * any other value.
 */
#include "measure/presentmon/authenticode.h"

#include <cstdio>

#include "platform/trust.h"

namespace kova::measure {

Result<void> verify_authenticode(platform::Trust& trust, const std::string& path) {
  const std::int32_t result = trust.verify_file(path);
  if (result == 0) return {};
  // Eight digits and the terminating null; -1 prints as FFFFFFFF.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return fail(std::string("Authenticode 校验失败: 0x") + hex);
}

}  // namespace kova::measure

#include "platform/power.h"

namespace kova::platform {

SysResult<Guid> read_active_scheme_guid(PowerSchemes& power) {
  Guid* active = nullptr;
  const std::uint32_t code = power.get_active_scheme(&active);
  if (code != win32::kSuccess) return sys_fail(code);
  if (!active) return sys_fail(win32::kSuccess);
  const Guid guid = *active;
  power.local_free(active);
  return guid;
}

}  // namespace kova::platform

#pragma once
// Power schemes as PowerGetActiveScheme / PowerReadACValueIndex /
// PowerReadDCValueIndex see them (no root key). Identifiers are GUID texts in lower
// case without braces; failures carry the function's DWORD result code.
#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

class PowerSchemes {
 public:
  virtual ~PowerSchemes() = default;
  // The active scheme's GUID (the identifier the system allocates is freed inside).
  virtual SysResult<std::string> active_scheme() = 0;
  // The AC / DC value index of one setting of a scheme: ERROR_FILE_NOT_FOUND when the
  // scheme, subgroup or setting does not exist.
  virtual SysResult<std::uint32_t> read_ac_value_index(const std::string& scheme,
                                                       const std::string& subgroup,
                                                       const std::string& setting) = 0;
  virtual SysResult<std::uint32_t> read_dc_value_index(const std::string& scheme,
                                                       const std::string& subgroup,
                                                       const std::string& setting) = 0;
};

}  // namespace kova::platform

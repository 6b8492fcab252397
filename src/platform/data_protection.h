#pragma once
// The Data Protection API for the current user: CryptProtectData and
// CryptUnprotectData with no description, no extra entropy, no prompt structure and
// CRYPTPROTECT_UI_FORBIDDEN. A blob opens only for the user who made it, and an
// altered blob does not open at all.
#include <span>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The protected blob of `plain` (the caller zeroes `plain` after the call).
  virtual SysResult<std::string> protect(std::span<const char> plain) = 0;
  // The plain bytes of `blob`; the caller zeroes them once done.
  virtual SysResult<std::string> unprotect(std::span<const char> blob) = 0;
};

}  // namespace kova::platform

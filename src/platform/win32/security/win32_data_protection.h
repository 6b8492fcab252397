#pragma once
#include "platform/data_protection.h"

namespace kova::platform::win32 {

// CryptProtectData / CryptUnprotectData (crypt32) for the current user.
class Win32DataProtection final : public DataProtection {
 public:
  SysResult<std::string> protect(std::span<const char> plain) override;
  SysResult<std::string> unprotect(std::span<const char> blob) override;
};

}  // namespace kova::platform::win32

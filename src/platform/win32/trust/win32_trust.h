#pragma once
#include "platform/trust.h"

namespace kova::platform::win32 {

// Authenticode checks through WinVerifyTrust.
class Win32Trust final : public Trust {
 public:
  std::int32_t verify_file(const std::string& path) override;
};

}  // namespace kova::platform::win32

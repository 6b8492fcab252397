#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/trust.h"

namespace kova::platform::win32 {

// Authenticode checks through WinVerifyTrust.
class Win32Trust final : public Trust {
 public:
  std::int32_t verify_file(const std::string& path) override;
};

// The same check, passed only when the signature's signer is named `signer` (its
// certificate's display name): 0, else the check's result or TRUST_E_NOSIGNATURE.
std::uint32_t verify_file_signed_by(const std::wstring& path, std::wstring_view signer);

}  // namespace kova::platform::win32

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
// certificate's display name) and its chain ends in one of Microsoft's roots: 0, else
// the check's result, TRUST_E_NOSIGNATURE (another signer) or CERT_E_UNTRUSTEDROOT
// (another root).
std::uint32_t verify_file_signed_by(const std::wstring& path, std::wstring_view signer);

}  // namespace kova::platform::win32

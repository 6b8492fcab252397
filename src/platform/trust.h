#pragma once
// Signature checks of files (WinVerifyTrust).
#include <cstdint>
#include <string>

namespace kova::platform {

namespace trust {
inline constexpr std::uint32_t kNoSignature = 0x800B0100;    // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kBadDigest = 0x80096010;      // TRUST_E_BAD_DIGEST
inline constexpr std::uint32_t kUntrustedRoot = 0x800B0109;  // CERT_E_UNTRUSTEDROOT
}  // namespace trust

class Trust {
 public:
  virtual ~Trust() = default;
  // WinVerifyTrust(no window, WINTRUST_ACTION_GENERIC_VERIFY_V2) on the file by its
  // path: no UI, no revocation check, state action ignored. 0 when the file carries
  // a valid signature that chains to a trusted root; else the LONG result.
  virtual std::int32_t verify_file(const std::string& path) = 0;
};

}  // namespace kova::platform

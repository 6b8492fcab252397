#pragma once
// DPAPI on the simulated machine: an authenticated cipher (XSalsa20-Poly1305) under
// the current user's key, so another user's blob or an altered one does not open
// (NTE_BAD_DATA, as the system answers). Faults: "CryptProtectData",
// "CryptUnprotectData".
#include <string>
#include <string_view>

#include "platform/data_protection.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

// What CryptUnprotectData answers for a blob it cannot open.
inline constexpr std::uint32_t kBadProtectedData = 0x80090005;

class SimDataProtection final : public DataProtection {
 public:
  explicit SimDataProtection(SimMachine& machine) : machine_(machine) {}
  SysResult<std::string> protect(std::span<const char> plain) override;
  SysResult<std::string> unprotect(std::span<const char> blob) override;

 private:
  SimMachine& machine_;
};

// The blob `user` of this machine would get for `plain` (the outside control's
// "dpapi" op: a file copied from another profile).
std::string protect_for_user(SimMachine& machine, std::string_view user, std::string_view plain);

}  // namespace kova::platform::sim

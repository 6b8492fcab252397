#pragma once
// The current process's access token: OpenProcessToken(GetCurrentProcess()),
// GetTokenInformation (TokenElevation, TokenPrivileges), LookupPrivilegeValueW on the
// local system, AdjustTokenPrivileges, and ntdll's RtlAdjustPrivilege reached through
// an entry point the caller resolved.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/libraries.h"
#include "platform/sys_error.h"

namespace kova::platform {

inline constexpr std::uint32_t kTokenQuery = 0x0008;
inline constexpr std::uint32_t kTokenAdjustPrivileges = 0x0020;

// LUID_AND_ATTRIBUTES attributes.
inline constexpr std::uint32_t kPrivilegeEnabledByDefault = 0x00000001;
inline constexpr std::uint32_t kPrivilegeEnabled = 0x00000002;
inline constexpr std::uint32_t kPrivilegeRemoved = 0x00000004;

namespace ntstatus {
inline constexpr std::uint32_t kPrivilegeNotHeld = 0xC0000061;
inline constexpr std::uint32_t kNoToken = 0xC000007C;
}  // namespace ntstatus

struct TokenHandle {
  std::uintptr_t value = 0;
};

struct Luid {
  std::uint32_t low_part = 0;
  std::int32_t high_part = 0;
  bool operator==(const Luid&) const = default;
};

struct PrivilegeState {
  Luid luid;
  std::uint32_t attributes = 0;
  bool operator==(const PrivilegeState&) const = default;
};

// AdjustTokenPrivileges succeeded: `last_error` is 0, or ERROR_NOT_ALL_ASSIGNED when
// the token lacks one of the privileges (the ones it holds were still changed).
// `previous` holds the earlier state of the privileges the call changed.
struct AdjustedPrivileges {
  std::uint32_t last_error = 0;
  std::vector<PrivilegeState> previous;
};

// RtlAdjustPrivilege: the NTSTATUS and whether the privilege was enabled before.
struct RtlPrivilegeChange {
  std::uint32_t status = 0;
  bool was_enabled = false;
};

class Security {
 public:
  virtual ~Security() = default;
  virtual SysResult<TokenHandle> open_current_process_token(std::uint32_t access) = 0;
  // TOKEN_ELEVATION.TokenIsElevated (a 4-byte value; non-zero means elevated).
  virtual SysResult<std::uint32_t> token_is_elevated(TokenHandle token) = 0;
  // TokenPrivileges: every privilege the token holds with its attributes.
  virtual SysResult<std::vector<PrivilegeState>> token_privileges(TokenHandle token) = 0;
  // Unknown names fail with ERROR_NO_SUCH_PRIVILEGE.
  virtual SysResult<Luid> lookup_privilege_value(const std::string& name) = 0;
  // DisableAllPrivileges false. `previous_capacity` is the room of the PreviousState
  // buffer in entries (0: no buffer asked for); a change that needs more room fails
  // with ERROR_INSUFFICIENT_BUFFER and changes nothing. Needs TOKEN_ADJUST_PRIVILEGES,
  // and TOKEN_QUERY when the previous state is asked for.
  virtual SysResult<AdjustedPrivileges> adjust_token_privileges(TokenHandle token,
                                                                const std::vector<PrivilegeState>& new_state,
                                                                std::size_t previous_capacity) = 0;
  virtual SysResult<void> close_token(TokenHandle token) = 0;
  // TokenUser in its standard text form ("S-1-5-21-..."), ConvertSidToStringSidW
  // converted to UTF-8. Needs TOKEN_QUERY.
  virtual SysResult<std::string> token_user_sid(TokenHandle token) = 0;
  // RtlAdjustPrivilege(privilege, enable, current_thread, &was_enabled) on the
  // process token (current_thread false) or the thread's own token.
  virtual RtlPrivilegeChange rtl_adjust_privilege(EntryPoint rtl_adjust_privilege, std::uint32_t privilege,
                                                  bool enable, bool current_thread) = 0;
};

}  // namespace kova::platform

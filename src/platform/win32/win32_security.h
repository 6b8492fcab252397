#pragma once
#include "platform/security.h"

namespace kova::platform::win32 {

// The current process's access token and its privileges.
class Win32Security final : public Security {
 public:
  SysResult<TokenHandle> open_current_process_token(std::uint32_t access) override;
  SysResult<std::uint32_t> token_is_elevated(TokenHandle token) override;
  SysResult<std::vector<PrivilegeState>> token_privileges(TokenHandle token) override;
  SysResult<Luid> lookup_privilege_value(const std::string& name) override;
  SysResult<AdjustedPrivileges> adjust_token_privileges(
      TokenHandle token, const std::vector<PrivilegeState>& new_state,
      std::size_t previous_capacity) override;
  SysResult<void> close_token(TokenHandle token) override;
  SysResult<std::string> token_user_sid(TokenHandle token) override;
  RtlPrivilegeChange rtl_adjust_privilege(EntryPoint rtl_adjust_privilege, std::uint32_t privilege,
                                          bool enable, bool current_thread) override;
};

}  // namespace kova::platform::win32

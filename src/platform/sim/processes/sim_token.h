#pragma once
// The running executable's access token on the simulated machine. The privileges it
// holds come from its process entry (or, without a list there, from what a standard
// or an elevated token of the machine's user holds); which of them are enabled is
// this run's own state, shared by every thread of the process.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

// LookupPrivilegeValueW on the local system (names compare without regard to case).
std::optional<std::uint32_t> privilege_luid(std::string_view name);

class SimToken {
 public:
  explicit SimToken(SimRunningProcess& self) : self_(self) {}
  // Held privileges with their attributes now.
  std::vector<PrivilegeState> privileges();
  bool enabled(std::uint32_t luid);
  // Sets a held privilege's enabled bit (or removes it); answers its attributes
  // before, or nullopt when the token does not hold it.
  std::optional<std::uint32_t> change(std::uint32_t luid, std::uint32_t attributes);

 private:
  std::map<std::uint32_t, std::uint32_t> held_defaults();
  SimRunningProcess& self_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::uint32_t> changed_;
  std::set<std::uint32_t> removed_;
};

class SimSecurity final : public Security {
 public:
  SimSecurity(SimRunningProcess& self, SimToken& token) : self_(self), token_(token) {}
  SysResult<TokenHandle> open_current_process_token(std::uint32_t access) override;
  SysResult<std::uint32_t> token_is_elevated(TokenHandle token) override;
  SysResult<std::vector<PrivilegeState>> token_privileges(TokenHandle token) override;
  SysResult<Luid> lookup_privilege_value(const std::string& name) override;
  SysResult<AdjustedPrivileges> adjust_token_privileges(TokenHandle token,
                                                        const std::vector<PrivilegeState>& new_state,
                                                        std::size_t previous_capacity) override;
  SysResult<void> close_token(TokenHandle token) override;
  SysResult<std::string> token_user_sid(TokenHandle token) override;
  RtlPrivilegeChange rtl_adjust_privilege(EntryPoint rtl_adjust_privilege, std::uint32_t privilege, bool enable,
                                          bool current_thread) override;

  // Test API.
  void set_elevated(bool elevated);
  std::size_t open_token_count();

 private:
  SysResult<SimHandle> token_handle(TokenHandle token, std::uint32_t needed);
  SimRunningProcess& self_;
  SimToken& token_;
};

}  // namespace kova::platform::sim

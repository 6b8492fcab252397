#pragma once
// Privileges enabled on the process token for as long as a change needs them. Guards
// on different threads overlap on the one token, so each privilege is counted: the
// first guard enables it and keeps the state it found, later guards only count, and
// the last guard to end puts that state back. A guard that ended early must not
// switch a privilege off under another guard's running change.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/security.h"

namespace kova::games::probes {

inline constexpr std::string_view kIncreaseBasePriority = "SeIncreaseBasePriorityPrivilege";

class PrivilegeHolder;

// Move-only; ends its hold on destruction.
class PrivilegeGuard {
 public:
  PrivilegeGuard(PrivilegeGuard&& other) noexcept;
  PrivilegeGuard& operator=(PrivilegeGuard&&) = delete;
  PrivilegeGuard(const PrivilegeGuard&) = delete;
  ~PrivilegeGuard();

 private:
  friend class PrivilegeHolder;
  PrivilegeGuard(PrivilegeHolder& holder, std::string privilege) : holder_(&holder), privilege_(std::move(privilege)) {}
  PrivilegeHolder* holder_;
  std::string privilege_;
};

// One per process (a managed state), shared by every subsystem that enables privileges.
class PrivilegeHolder {
 public:
  PrivilegeHolder() = default;
  PrivilegeHolder(const PrivilegeHolder&) = delete;
  PrivilegeHolder& operator=(const PrivilegeHolder&) = delete;

  // Fails with "无法打开当前进程令牌: ", "无法查询 <name>: ", "无法启用 <name>: " and the
  // system error text, or "当前令牌未持有 <name>" when the token lacks it.
  Result<PrivilegeGuard> enable(platform::Security& security, std::string_view privilege);
  // How many guards hold `privilege` now.
  std::size_t holders(std::string_view privilege);

 private:
  friend class PrivilegeGuard;
  struct Held {
    platform::Security* security = nullptr;
    platform::TokenHandle token;
    std::vector<platform::PrivilegeState> previous;
    std::size_t count = 0;
  };
  void release(const std::string& privilege);

  std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace kova::games::probes

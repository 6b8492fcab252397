/*
 * Counts overlapping uses of each privilege under one mutex, so that the token is adjusted only
 * for the first use and after the last. enable returns a guard that points back at the holder, and
 * the guard's destructor calls release, so the holder must outlive its guards. The Security object
 * of the enabling call is kept by pointer for the restore and must live as long.
 */
#include "games/probes/privilege_holder.h"

#include "games/probes/probe_text.h"

namespace kova::games::probes {

// Clearing the source's pointer makes its destructor skip release, so a moved hold is given back
// once.
PrivilegeGuard::PrivilegeGuard(PrivilegeGuard&& other) noexcept
    : holder_(std::exchange(other.holder_, nullptr)), privilege_(std::move(other.privilege_)) {}

PrivilegeGuard::~PrivilegeGuard() {
  if (holder_ != nullptr) holder_->release(privilege_);
}

Result<PrivilegeGuard> PrivilegeHolder::enable(platform::Security& security, std::string_view privilege) {
  std::lock_guard lock(mutex_);
  const std::string name(privilege);
  if (auto found = held_.find(privilege); found != held_.end()) {
    ++found->second.count;
    return PrivilegeGuard(*this, name);
  }
  // The lock is still held here, so a second thread asking for the same privilege waits until the
  // entry exists or this attempt has failed.
  auto token = security.open_current_process_token(platform::kTokenAdjustPrivileges | platform::kTokenQuery);
  if (!token) return fail("无法打开当前进程令牌: " + system_error_text(token.error()));
  // Failures after the open close the token; a failing close changes nothing.
  auto give_up = [&](std::string message) {
    static_cast<void>(security.close_token(*token));
    return fail(std::move(message));
  };
  auto luid = security.lookup_privilege_value(name);
  if (!luid) return give_up("无法查询 " + name + ": " + system_error_text(luid.error()));
  auto adjusted = security.adjust_token_privileges(*token, {{*luid, platform::kPrivilegeEnabled}}, 1);
  if (!adjusted) return give_up("无法启用 " + name + ": " + system_error_text(adjusted.error()));
  // Windows reports success even when the token lacks the privilege; only the last error tells the
  // two apart.
  if (adjusted->last_error == platform::win32::kNotAllAssigned) return give_up("当前令牌未持有 " + name);
  held_.emplace(name, Held{&security, *token, std::move(adjusted->previous), 1});
  return PrivilegeGuard(*this, name);
}

std::size_t PrivilegeHolder::holders(std::string_view privilege) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(privilege);
  return found == held_.end() ? 0 : found->second.count;
}

void PrivilegeHolder::release(const std::string& privilege) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(privilege);
  if (found == held_.end() || --found->second.count > 0) return;
  // Ending never fails a result: the state before the first guard is put back as well
  // as the system allows.
  Held& held = found->second;
  // The previous state lists only what the call changed, so it is empty for a privilege that was
  // already enabled. The restore needs the token, hence the close comes after it.
  if (!held.previous.empty()) static_cast<void>(held.security->adjust_token_privileges(held.token, held.previous, 0));
  static_cast<void>(held.security->close_token(held.token));
  held_.erase(found);
}

}  // namespace kova::games::probes

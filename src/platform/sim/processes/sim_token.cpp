/*
 * Models the access token of the running executable and the security calls that read and adjust
 * it. What the token holds is worked out afresh from the process entry on each request, and this
 * run's changes and removals are laid over it. A token handle carries only its access rights, not
 * a copy of the privileges, so all handles see the same state. Both ways of adjusting a privilege
 * end in SimToken::change(), so each sees what the other did.
 */
#include "platform/sim/processes/sim_token.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"
#include "platform/ntdll_timer.h"

namespace kova::platform::sim {
namespace {

// The privileges of Windows with their local LUIDs.
constexpr auto kPrivileges = std::to_array<std::pair<std::string_view, std::uint32_t>>({
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},
    {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},
    {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},
    {"SeCreateSymbolicLinkPrivilege", 35},
    {"SeDelegateSessionUserImpersonatePrivilege", 36},
});

// What a standard token of an administrator holds, and what its elevated token adds.
constexpr std::uint32_t kStandardPrivileges[] = {19, 23, 25, 33, 34};
// The numbers are the LUIDs of the table above. held_defaults() uses one list or the other, not
// their sum, so this one must repeat what the standard list holds: 19 stands in both, while 20
// (SeDebugPrivilege) is here alone.
constexpr std::uint32_t kElevatedPrivileges[] = {5,  8,  9,  10, 11, 12, 13, 14, 15, 17, 18, 19,
                                                 20, 22, 23, 24, 25, 28, 29, 30, 33, 34, 35, 36};
// Enabled from the start in every token that holds them.
constexpr std::uint32_t kEnabledByDefault[] = {23, 29, 30};

// A result of 0 means held but disabled; it does not mean that the token lacks the privilege.
std::uint32_t default_attributes(std::uint32_t luid) {
  for (std::uint32_t on : kEnabledByDefault)
    if (on == luid) return kPrivilegeEnabledByDefault | kPrivilegeEnabled;
  return 0;
}

}  // namespace

std::optional<std::uint32_t> privilege_luid(std::string_view name) {
  for (const auto& [known, luid] : kPrivileges)
    if (text::equal_ignoring_ascii_case(known, name)) return luid;
  return std::nullopt;
}

// Computed on each call, so a change of the process entry, such as set_elevated(), shows at once.
// It reads no member that mutex_ guards, and its callers run it before they lock, which keeps
// mutex_ from being held during a call into the machine.
std::map<std::uint32_t, std::uint32_t> SimToken::held_defaults() {
  std::vector<std::uint32_t> held;
  if (const auto own = self_.machine().self_entry()) {
    // A list in the entry wins over the elevated flag, even when it is empty: the token then holds
    // nothing. Names that privilege_luid() does not know are dropped silently. Without a process
    // entry nothing is held either.
    if (own->privileges) {
      for (const auto& name : *own->privileges)
        if (auto luid = privilege_luid(name)) held.push_back(*luid);
    } else if (own->elevated) {
      held.assign(std::begin(kElevatedPrivileges), std::end(kElevatedPrivileges));
    } else {
      held.assign(std::begin(kStandardPrivileges), std::end(kStandardPrivileges));
    }
  }
  // The map folds duplicate names into one privilege and orders them by LUID, which is also the
  // order privileges() reports.
  std::map<std::uint32_t, std::uint32_t> out;
  for (std::uint32_t luid : held) out[luid] = default_attributes(luid);
  return out;
}

std::vector<PrivilegeState> SimToken::privileges() {
  auto held = held_defaults();
  std::lock_guard lock(mutex_);
  std::vector<PrivilegeState> out;
  for (const auto& [luid, defaults] : held) {
    // Removal beats any recorded change. Nothing takes a LUID out of removed_, so a removed
    // privilege stays gone for the life of this object, even if the process entry lists it again.
    if (removed_.contains(luid)) continue;
    const auto it = changed_.find(luid);
    out.push_back({Luid{luid, 0}, it == changed_.end() ? defaults : it->second});
  }
  return out;
}

// privileges() takes mutex_ itself and the mutex is not recursive, so this method must not lock
// it. The answer is false both for a disabled privilege and for one not held.
bool SimToken::enabled(std::uint32_t luid) {
  for (const auto& p : privileges())
    if (p.luid.low_part == luid) return (p.attributes & kPrivilegeEnabled) != 0;
  return false;
}

std::optional<std::uint32_t> SimToken::change(std::uint32_t luid, std::uint32_t attributes) {
  auto held = held_defaults();
  std::lock_guard lock(mutex_);
  const auto h = held.find(luid);
  if (h == held.end() || removed_.contains(luid)) return std::nullopt;
  const auto it = changed_.find(luid);
  const std::uint32_t before = it == changed_.end() ? h->second : it->second;
  // A request with the removed bit removes the privilege even if it also carries the enabled bit.
  if (attributes & kPrivilegeRemoved) {
    removed_.insert(luid);
  } else {
    // Only the enabled bit is taken from the request; the others stay as they were. Disabling 23,
    // which starts as enabled by default and enabled, leaves kPrivilegeEnabledByDefault set.
    changed_[luid] = (before & ~kPrivilegeEnabled) | (attributes & kPrivilegeEnabled);
  }
  return before;
}

// --- the token as the Security area exposes it -------------------------------------

SysResult<TokenHandle> SimSecurity::open_current_process_token(std::uint32_t access) {
  // The requested access is granted as asked; token_handle() compares it with what each later call
  // needs.
  if (auto code = self_.machine().faults().check("OpenProcessToken")) return sys_fail(*code);
  SimHandle h;
  h.kind = HandleKind::token;
  h.granted = access;
  h.pid = self_.pid();
  return TokenHandle{self_.handles().add(std::move(h))};
}

// All the needed bits must have been granted, not just one of them: a handle opened with
// kTokenQuery alone fails with kAccessDenied when a call needs adjust and query together.
SysResult<SimHandle> SimSecurity::token_handle(TokenHandle token, std::uint32_t needed) {
  auto h = self_.handles().get(token.value, HandleKind::token);
  if (!h) return sys_fail(win32::kInvalidHandle);
  if ((h->granted & needed) != needed) return sys_fail(win32::kAccessDenied);
  return *h;
}

SysResult<std::uint32_t> SimSecurity::token_is_elevated(TokenHandle token) {
  if (auto code = self_.machine().faults().check("GetTokenInformation")) return sys_fail(*code);
  if (auto h = token_handle(token, kTokenQuery); !h) return std::unexpected(h.error());
  // Elevation is read at the time of the call, not remembered from when the token was opened.
  return self_.opener().elevated ? 1u : 0u;
}

SysResult<std::vector<PrivilegeState>> SimSecurity::token_privileges(TokenHandle token) {
  if (auto code = self_.machine().faults().check("GetTokenInformation")) return sys_fail(*code);
  if (auto h = token_handle(token, kTokenQuery); !h) return std::unexpected(h.error());
  return token_.privileges();
}

// The machine's user: a local account (relative id 1001) of a machine whose
// identifier follows from the computer's name, so every process of the machine reads
// the same SID and another machine's user reads another.
SysResult<std::string> SimSecurity::token_user_sid(TokenHandle token) {
  if (auto code = self_.machine().faults().check("GetTokenInformation")) return sys_fail(*code);
  if (auto h = token_handle(token, kTokenQuery); !h) return std::unexpected(h.error());
  const auto names = self_.machine().with_state(MachineArea::identity, [](const MachineState& s) {
    return s.computer_name + "\\" + s.user_name;
  });
  // The hash is spelled out because std::hash may differ between library implementations, which
  // would change the SID. Reading the characters as unsigned keeps bytes above 127 from being
  // sign-extended, and the multiplication wraps by design of unsigned arithmetic.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : names) hash = (hash ^ c) * 1099511628211ull;
  std::string sid = "S-1-5-21";
  for (int part = 0; part < 3; ++part) {
    // The remainder is below 4,000,000,000 and so fits 32 bits: the cast loses nothing. The hash
    // is mixed again after each part so that the next one is not the same remainder.
    sid += "-" + std::to_string(static_cast<std::uint32_t>(hash % 4000000000u));
    hash = (hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ull;
  }
  return sid + "-1001";
}

SysResult<Luid> SimSecurity::lookup_privilege_value(const std::string& name) {
  if (auto code = self_.machine().faults().check("LookupPrivilegeValueW")) return sys_fail(*code);
  const auto luid = privilege_luid(name);
  if (!luid) return sys_fail(win32::kNoSuchPrivilege);
  return Luid{*luid, 0};
}

// Works in two passes: the first collects the real changes and their old states, the second
// applies them. `previous_capacity` counts entries, not bytes, and 0 means that the caller wants
// no previous state, in which case query access is not needed.
SysResult<AdjustedPrivileges> SimSecurity::adjust_token_privileges(TokenHandle token,
                                                                   const std::vector<PrivilegeState>& new_state,
                                                                   std::size_t previous_capacity) {
  if (auto code = self_.machine().faults().check("AdjustTokenPrivileges")) return sys_fail(*code);
  const std::uint32_t needed = kTokenAdjustPrivileges | (previous_capacity > 0 ? kTokenQuery : 0);
  if (auto h = token_handle(token, needed); !h) return std::unexpected(h.error());
  // What would change, first: a previous-state buffer too small changes nothing.
  const auto current = token_.privileges();
  AdjustedPrivileges out;
  std::vector<PrivilegeState> changes;
  for (const auto& wanted : new_state) {
    const auto held = std::find_if(current.begin(), current.end(),
                                   [&](const PrivilegeState& p) { return p.luid == wanted.luid; });
    if (held == current.end()) {
      // A privilege that is not held does not fail the call. The others are still adjusted, and
      // the caller learns of the gap only from last_error.
      out.last_error = win32::kNotAllAssigned;
      continue;
    }
    const bool removes = (wanted.attributes & kPrivilegeRemoved) != 0;
    const bool now_on = (held->attributes & kPrivilegeEnabled) != 0;
    const bool want_on = (wanted.attributes & kPrivilegeEnabled) != 0;
    // Entries already in the wanted state are left out of `previous`, so it names only what this
    // call altered. If 20 is off and 23 is on, enabling both records 20 alone, and restoring from
    // `previous` leaves 23 untouched.
    if (!removes && now_on == want_on) continue;
    changes.push_back(wanted);
    out.previous.push_back(*held);
  }
  // Must stay ahead of the loop that applies the changes: two changes with room for one fail here
  // with neither made.
  if (previous_capacity > 0 && out.previous.size() > previous_capacity) return sys_fail(win32::kInsufficientBuffer);
  for (const auto& c : changes) (void)token_.change(c.luid.low_part, c.attributes);
  if (previous_capacity == 0) out.previous.clear();
  return out;
}

// An armed fault returns before the handle is touched, so the token stays open and
// open_token_count() still counts it.
SysResult<void> SimSecurity::close_token(TokenHandle token) {
  if (auto code = self_.machine().faults().check("CloseHandle")) return sys_fail(*code);
  if (!self_.handles().get(token.value, HandleKind::token)) return sys_fail(win32::kInvalidHandle);
  self_.handles().close(token.value);
  return {};
}

RtlPrivilegeChange SimSecurity::rtl_adjust_privilege(EntryPoint entry, std::uint32_t privilege, bool enable,
                                                     bool current_thread) {
  // A null entry point is answered before the fault plan is asked, as a call through it would
  // never reach the function.
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  if (auto code = self_.machine().faults().check("RtlAdjustPrivilege")) return {*code};
  // A refusal armed for one privilege ("RtlAdjustPrivilege:13").
  if (auto code = self_.machine().faults().check("RtlAdjustPrivilege:" + std::to_string(privilege))) return {*code};
  // The calling thread impersonates nobody: it has no token of its own.
  if (current_thread) return {ntstatus::kNoToken};
  // The state before the change is handed back with the status. For a held privilege that is off,
  // enabling it twice reports false and then true.
  const auto before = token_.change(privilege, enable ? kPrivilegeEnabled : 0);
  if (!before) return {ntstatus::kPrivilegeNotHeld};
  return {ntstatus::kSuccess, (*before & kPrivilegeEnabled) != 0};
}

void SimSecurity::set_elevated(bool elevated) {
  // Only the process entry changes. Adjustments and removals made earlier in the run still apply
  // to whatever the token holds afterwards.
  self_.machine().change_self([&](SimProcess& p) { p.elevated = elevated; });
}

std::size_t SimSecurity::open_token_count() { return self_.handles().open_count(HandleKind::token); }

}  // namespace kova::platform::sim

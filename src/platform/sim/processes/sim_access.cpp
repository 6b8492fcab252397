#include "platform/sim/processes/sim_access.h"

#include "platform/processes.h"

namespace kova::platform::sim {
namespace {

struct RightsKind {
  std::uint32_t query, query_limited, set, set_limited, limited_only, default_filter;
  std::uint32_t SimProcess::*filter;
};

constexpr RightsKind kProcessRights{kProcessQueryInformation,
                                    kProcessQueryLimitedInformation,
                                    kProcessSetInformation,
                                    kProcessSetLimitedInformation,
                                    kProcessQueryLimitedInformation | kSynchronize,
                                    kAntiCheatProcessFilter,
                                    &SimProcess::access_filter};
constexpr RightsKind kThreadRights{kThreadQueryInformation,
                                   kThreadQueryLimitedInformation,
                                   kThreadSetInformation,
                                   kThreadSetLimitedInformation,
                                   kThreadQueryLimitedInformation | kSynchronize,
                                   kAntiCheatThreadFilter,
                                   &SimProcess::thread_access_filter};

SysResult<std::uint32_t> grant(const SimProcess& target, std::uint32_t requested, const Opener& opener,
                               const RightsKind& kind) {
  std::uint32_t granted = requested;
  if (granted & kind.query) granted |= kind.query_limited;
  if (granted & kind.set) granted |= kind.set_limited;
  // A process always has every right on itself.
  if (target.pid == opener.pid) return granted;
  const SimProtection protection = protection_of(target);
  if (protection == SimProtection::deny_all) return sys_fail(win32::kAccessDenied);
  // A protected process, or an elevated one seen from a standard token, answers
  // limited queries only.
  const bool limited = protection == SimProtection::protected_process || (target.elevated && !opener.elevated);
  if (limited && (granted & ~kind.limited_only) != 0) return sys_fail(win32::kAccessDenied);
  if (protection == SimProtection::anti_cheat) {
    const std::uint32_t filter = target.*kind.filter ? target.*kind.filter : kind.default_filter;
    granted &= ~filter;
  }
  return granted;
}

}  // namespace

Opener opener_in(const MachineState& s, std::uint32_t pid) {
  for (const auto& p : s.processes)
    if (p.pid == pid && p.exit_filetime == 0) return {pid, p.elevated};
  return {pid, false};
}

SimProtection protection_of(const SimProcess& process) {
  return process.deny_limited_query ? SimProtection::deny_all : process.protection;
}

SysResult<std::uint32_t> grant_process_access(const SimProcess& target, std::uint32_t requested,
                                              const Opener& opener) {
  return grant(target, requested, opener, kProcessRights);
}

SysResult<std::uint32_t> grant_thread_access(const SimProcess& owner, std::uint32_t requested,
                                             const Opener& opener) {
  return grant(owner, requested, opener, kThreadRights);
}

}  // namespace kova::platform::sim

#pragma once
// What an open of a process or thread of the simulated machine is granted: the
// target's protection, the elevation of the opener against the target's, and an
// anti-cheat filter decide. Every later call checks the right it is documented to
// need against what the handle was granted.
#include <cstdint>

#include "platform/sim/machine/machine_state.h"
#include "platform/sys_error.h"

namespace kova::platform::sim {

// Who opens: its process id and whether its token is elevated.
struct Opener {
  std::uint32_t pid = 0;
  bool elevated = false;
};

// The opener `pid` as the machine holds it.
Opener opener_in(const MachineState& s, std::uint32_t pid);

// The protection in force (earlier state files mark "deny_all" their own way).
SimProtection protection_of(const SimProcess& process);

// The rights the usual anti-cheat filter strips from other processes' handles.
inline constexpr std::uint32_t kAntiCheatProcessFilter = 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0040 |
                                                         0x0100 | 0x0200 | 0x0800 | 0x2000;
inline constexpr std::uint32_t kAntiCheatThreadFilter = 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0400;

// The rights OpenProcess grants `opener` on `target` for `requested`, the rights a
// requested right includes added; ERROR_ACCESS_DENIED when refused.
SysResult<std::uint32_t> grant_process_access(const SimProcess& target, std::uint32_t requested,
                                              const Opener& opener);
// The same for OpenThread on a thread of `owner`.
SysResult<std::uint32_t> grant_thread_access(const SimProcess& owner, std::uint32_t requested,
                                             const Opener& opener);

// Whether a handle granted `granted` may make a call that needs `needed` (all of it).
inline bool has_rights(std::uint32_t granted, std::uint32_t needed) { return (granted & needed) == needed; }

}  // namespace kova::platform::sim

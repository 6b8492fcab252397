#pragma once
// Finishing what an interrupted change of the package power-limit register (MSR 0x610)
// left behind, from its journal: the exact restore of the whole original value, and
// the replay every journal of that register shares (the power-limit probe journal,
// the Vav journals), each with its own words and its own rule of what its writer may
// have changed.
//
// Everything here runs under the hardware write lock, which the callers hold.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/hardware_write_lock.h"
#include "tuning/intel_pawnio/channel.h"

namespace kova::tuning::power_limit {

inline constexpr std::uint32_t kPackagePowerLimitMsr = 0x610;
inline constexpr std::uint64_t kRegisterLockBit = std::uint64_t{1} << 63;

inline constexpr std::string_view kRestoreWriteFailed =
    "恢复 Intel Package Power Limit 写入失败，保留日志: ";
inline constexpr std::string_view kRestoreReadBackDiffers =
    "恢复 Intel Package Power Limit 回读不一致，保留日志: 0x";

// Writes `original` to MSR 0x610 on the open session, reads it back and, when it reads
// exactly `original`, removes the journal at `journal_path` (one already gone counts
// as removed). Answers the restored value. The journal stays on every failure: a
// failed write ("恢复 … 写入失败，保留日志: " and the write's message), a failed read
// (its message), a different read-back ("恢复 … 回读不一致，保留日志: 0x" and 16 hex
// digits), a failed removal (the system's text). Call it only after reading the
// register at the journal's target value.
Result<std::uint64_t> restore_power_limit_register(PawnIoHandle& msr, platform::FileSystem& files,
                                                   const std::string& journal_path,
                                                   std::uint64_t original);

// What tells one journal's replay from another's.
struct RegisterJournalRules {
  // Followed by the schema number in decimal.
  std::string_view unsupported_schema;
  // The refusal of a register that holds neither value: `current_value`, 16 hex
  // digits, `neither`.
  std::string_view current_value;
  std::string_view neither;
  // Whether the original may be written back over the target: the two may differ only
  // where the journal's writer changes the register, and the original's lock bit must
  // be clear. A journal in the user's folder must not steer an elevated write
  // anywhere else.
  bool (*restorable)(std::uint64_t original, std::uint64_t target);
  std::string_view shape_refused;
  // Asked once the journal is known to be there, before it is read: a reason to
  // leave it for later (none when empty).
  std::function<std::optional<std::string>()> hold_back;
};

// Replays the journal at `path`:
//   - its metadata answers "not found": success, no PawnIO session is opened; any
//     other failure to examine it is the system's text;
//   - an empty file is removed and nothing is written: journals are whole on disk
//     before the register changes, so no write followed it;
//   - read, decoded (the JSON reader's text) and of schema 1, else refused;
//   - a PawnIO MSR session of its own reads MSR 0x610: at the original the journal is
//     removed without a write (also when original and target are equal); at the
//     target, when the rules allow it, the original is restored exactly; any other
//     value is refused and nothing is written.
// The session is closed on every path. Every failure keeps the journal.
Result<void> replay_register_journal(platform::Platform& platform, const std::string& path,
                                     const RegisterJournalRules& rules);

// The start-up replay of the power-limit probe journal "intel-power-limit-probe.json":
// its writers changed only the PL1 limit (bits 14:0) or only the PL2 limit (bits
// 46:32).
Result<void> recover_power_limit_probe_journal(platform::Platform& platform,
                                               const HardwareWriteGuard& held);

}  // namespace kova::tuning::power_limit

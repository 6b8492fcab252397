#pragma once
// The journals of a Vav2 change (the time-window field, bits 55:49, of MSR 0x610) and
// their replays: the write probe's and the candidate evaluation's journals, and the
// game validation session's. Each is an IntelPowerLimitJournal in the hardware-tuning
// folder, written before the register changed and removed only once the original
// reads back. The replay finishes what an interrupted change left behind.
#include <cstdint>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/hardware_write_lock.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavWriteProbeJournalFile = "intel-vav-write-probe.json";
inline constexpr const char* kVavCandidateJournalFile = "intel-vav-candidate-probe.json";
inline constexpr const char* kVavGameSessionJournalFile = "intel-vav-game-validation-recovery.json";

// The bits a Vav2 change may leave as they were: everything but bits 55:49.
inline constexpr std::uint64_t kOutsideVav2Field = 0xFF01FFFFFFFFFFFF;

inline constexpr const char* kProtectedSessionHoldsJournal =
    "检测到游戏或反作弊会话，保留 Vav 游戏会话恢复日志，待完全退出后再恢复";

// True when `target` differs from `original` in the Vav2 field and nowhere else.
bool changes_only_vav2(std::uint64_t original, std::uint64_t target);
// Whether `original` may be written back over `target`: the two differ in the Vav2
// field alone and the original's lock bit (63) is clear.
bool vav2_restorable(std::uint64_t original, std::uint64_t target);

// Replays one Vav probe journal (see power_limit::replay_register_journal): the
// original goes back over the target only when the two differ in the Vav2 field alone
// and the original's lock bit is clear.
Result<void> restore_vav_from_journal(platform::Platform& platform, const std::string& path,
                                      const HardwareWriteGuard& held);

// The write probe's journal, then the candidate journal; a failure of the first is
// the answer and leaves the second unread until a pass that gets past the first.
Result<void> replay_vav_journals(platform::Platform& platform, const HardwareWriteGuard& held);

// The game validation session's journal. Takes the hardware write lock itself; while
// a game or anti-cheat program runs (or the process list cannot be taken) the
// journal is kept unread.
Result<void> recover_vav_game_session(platform::Platform& platform, HardwareWriteLock& lock);

}  // namespace kova::tuning::vav

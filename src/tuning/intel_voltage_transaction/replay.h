#pragma once
// The start-up replay of a voltage journal left behind and the exact restore it ends
// with: the original core word goes back through the OC mailbox on the mailbox
// processor, both planes are read back, and only then is the journal removed. A
// journal for another backend, machine, offset or platform stays with its message.
#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "platform/platform.h"
#include "tuning/hardware_write_lock.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/intel_voltage_transaction/mailbox.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::voltage {

inline constexpr const char* kProtectedSessionKeepsJournal =
    "存在受保护会话，保留电压日志，退出后恢复";
inline constexpr const char* kNotAdapterPlatform = "恢复平台未匹配";
inline constexpr const char* kNoProcessor = "无可用处理器";
inline constexpr const char* kRingChanged = "Ring 数据被外部改变，保留日志，不覆盖其他工具配置";
inline constexpr const char* kCoreUnknown = "Core 数据既非原值也非目标值，保留日志，不覆盖外部修改";
inline constexpr const char* kRestoreNotExact = "电压精确恢复未通过，保留日志: ";

// On a thread already pinned to the mailbox processor, with `link`'s open handle.
Result<void> restore_voltage_exact(MailboxLink& link, const Journal& journal,
                                   const HardwareKey& current, platform::Environment& environment,
                                   platform::FileSystem& files);

// Pins to `processor`, opens the MSR session and restores; the previous affinity goes
// back last (its failure replaces the result).
Result<void> restore_voltage_journal_pinned(platform::Platform& platform,
                                            const games::CpuSetInfo& processor,
                                            const Journal& journal,
                                            const PlatformBaseline& baseline,
                                            const YieldThread& yield);

// Start-up step: takes `lock` itself for the whole run. No journal is success, and so
// is an empty one, which is removed: the journal is whole on disk before the first
// mailbox write, so an empty file was never followed by one. Any other journal that
// does not read stays for a person to examine.
Result<void> recover_voltage_journal(platform::Platform& platform, HardwareWriteLock& lock,
                                     const YieldThread& yield = yield_to_other_threads());

}  // namespace kova::tuning::voltage

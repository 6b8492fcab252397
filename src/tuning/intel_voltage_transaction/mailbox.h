#pragma once
// One exchange with the OC mailbox (MSR 0x150) through an open PawnIO MSR handle: wait
// until the mailbox is idle, write the command, wait again, check the status byte.
// The wait spins on the monotonic clock, yielding between reads and never sleeping,
// until a read made 50 ms or more after it began still finds the mailbox busy. Every exchange of one sequence runs on a thread pinned to the
// mailbox processor; the layer takes no lock (its callers hold hardware_write_lock).
#include <cstdint>
#include <functional>
#include <span>

#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "json/json.h"
#include "platform/platform.h"
#include "tuning/intel_pawnio/channel.h"

namespace kova::tuning::voltage {

inline constexpr const char* kMailboxBusyTimeout = "OC Mailbox 忙状态超时";
inline constexpr const char* kNoMailboxProcessor = "未找到 OC Mailbox 处理器";
inline constexpr const char* kMailboxIndexOutOfRange = "OC Mailbox 处理器索引越界";
inline constexpr const char* kMailboxPinRefused = "无法设置 OC Mailbox 线程亲和性";
inline constexpr const char* kMailboxUnpinFailed = "OC Mailbox 线程亲和性恢复失败";

// How a waiting thread passes the rest of its time slice (SwitchToThread).
using YieldThread = std::function<void()>;
YieldThread yield_to_other_threads();

// The open MSR handle and how the wait measures and passes time.
struct MailboxLink {
  PawnIoHandle& msr;
  platform::Clock& clock;
  YieldThread yield;
};

// The register once bit 63 is clear; kMailboxBusyTimeout when a read made once 50 ms
// have passed still finds it set.
Result<std::uint64_t> wait_oc_mailbox_idle(MailboxLink& link);
// The response of one command word (its low 32 bits are the data word).
Result<std::uint64_t> oc_mailbox_command(MailboxLink& link, std::uint64_t command);

// The data words of the core and then the ring plane, one read command each.
struct MailboxPlanes {
  std::uint32_t core = 0;
  std::uint32_t ring = 0;
};
Result<MailboxPlanes> read_mailbox_planes(MailboxLink& link);

// Pins the calling thread to the processor's group and single bit; the previous
// affinity is handed back for `unpin_thread`.
Result<platform::GroupAffinity> pin_thread_to(platform::CpuSets& cpu_sets,
                                              const games::CpuSetInfo& processor);
Result<void> unpin_thread(platform::CpuSets& cpu_sets, const platform::GroupAffinity& previous);

struct OffsetReading {
  std::uint64_t raw_response = 0;  // the data word, zero-extended
  double offset_mv = 0;

  bool operator==(const OffsetReading&) const = default;

  static auto json_record() {
    using R = OffsetReading;
    using namespace kova::json;
    return record<R>("OffsetReading", field("raw_response", &R::raw_response),
                     field("offset_mv", &R::offset_mv));
  }
};

struct VoltageOffsetRead {
  OffsetReading core;
  OffsetReading ring;
  bool voltage_offset_supported = false;

  bool operator==(const VoltageOffsetRead&) const = default;

  static auto json_record() {
    using R = VoltageOffsetRead;
    using namespace kova::json;
    return record<R>("VoltageOffsetRead", field("core", &R::core), field("ring", &R::ring),
                     field("voltage_offset_supported", &R::voltage_offset_supported));
  }
};

OffsetReading offset_reading(std::uint32_t data_word);

// Both planes on the mailbox processor of `cpu_sets`, on a handle of its own.
Result<VoltageOffsetRead> read_voltage_offsets(platform::Platform& platform,
                                               std::span<const games::CpuSetInfo> cpu_sets,
                                               const YieldThread& yield = yield_to_other_threads());

}  // namespace kova::tuning::voltage

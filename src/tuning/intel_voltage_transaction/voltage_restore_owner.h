#pragma once
// A bounded change of the core voltage offset, owned by one thread,
// "voltage-restore-owner", pinned to the mailbox processor: it checks that the words
// are still those the caller read, journals the change, writes the target through the
// OC mailbox and reads both planes back, acknowledges the write, holds it while it
// watches for games, temperature, cancellation and the caller's stop, and then runs
// the exact restore, which removes the journal only after the original reads back.
// The caller measures meanwhile and never touches the mailbox.
//
// The caller holds the hardware write lock from before the start until after the
// finish; the owner never takes it. A journal that outlives a failed or interrupted
// transaction is the start-up replay's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/owner_channel.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/intel_voltage_transaction/mailbox.h"
#include "tuning/intel_voltage_transaction/sensor_guard.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::voltage {

inline constexpr const char* kVoltageOwnerThread = "voltage-restore-owner";

inline constexpr const char* kSetProtocolRefuted =
    "当前电压 SET 协议已被实机否定；仅保留原后端恢复，不允许新写入";
inline constexpr const char* kPlatformOrHoldUnsupported = "电压适配平台或保持时长不受支持";
inline constexpr const char* kNotAcknowledged = "电压事务未确认写入；检查恢复日志";
inline constexpr const char* kCancelledBeforeWrite = "已取消，未写入";
inline constexpr const char* kCancelledRestoring = "已取消，恢复原值";
inline constexpr const char* kProtectedSessionDuringTest =
    "测试期间出现游戏/受保护会话，停止负载并恢复";
inline constexpr const char* kSamplerMissing = "写入监控未初始化";
inline constexpr const char* kChangedBeforeWrite = "电压在写入前发生改变，未写入";
inline constexpr const char* kWriteIgnored = "固件忽略写入或完整 V/F 数据回读不一致";
inline constexpr const char* kCallerGone = "调用方已离开";
inline constexpr const char* kTransactionPanicked = "电压事务异常，执行恢复";
inline constexpr const char* kRestoredExactly = "；原值已精确恢复";
inline constexpr const char* kTestEnded = "测试结束";
inline constexpr const char* kRestoreSeparator = "；恢复: ";
inline constexpr const char* kOwnerThreadPanicked = "电压恢复线程异常；保留日志";

// Shared by the caller's run and the owner: set by a cancel request, read by the owner
// before the write and during the hold, and set by the owner when it ends in failure.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the owner needs of the process; it outlives every owner started with it.
struct VoltageTransactionContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  // Empty: the PawnIO Intel sampler on the platform's driver.
  SensorSamplerOpener open_sampler;
  YieldThread yield = yield_to_other_threads();
};

// The working set of the owner thread once pinned, with its device open.
struct VoltageOwnerContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  MailboxLink& link;
  SensorSampler* sampler = nullptr;  // the guard refuses without one
  std::uint64_t next_scan_ns = 0;    // the next protected-session scan (monotonic)
};

// Owner to starter, once: the monotonic instant just before the offset write.
struct VoltageWriteAcknowledgement {
  std::uint64_t write_instant_ns = 0;
};
// Caller to owner: end the hold now. Closing the channel means the same.
struct VoltageStopRequest {};

// The caller's handle on a running owner. Letting it go unfinished closes the stop
// channel and waits for the restore; its result is dropped.
class VoltageRestoreOwner {
 public:
  struct Ending;
  VoltageRestoreOwner(ChannelSender<VoltageStopRequest> stop,
                      std::uint64_t restore_deadline_ns, std::unique_ptr<platform::Thread> thread,
                      std::shared_ptr<Ending> ending);
  VoltageRestoreOwner(VoltageRestoreOwner&&) noexcept;
  VoltageRestoreOwner& operator=(VoltageRestoreOwner&&) = delete;
  ~VoltageRestoreOwner();

  // Acknowledged write instant + hold (monotonic nanoseconds): measure no later.
  std::uint64_t restore_deadline_ns() const { return restore_deadline_ns_; }
  // Whether the owner has ended on its own (restored or failed) before any finish.
  bool ended() const;

 private:
  friend Result<bool> finish_voltage_transaction(VoltageRestoreOwner owner);
  std::shared_ptr<Ending> close_and_join();

  std::optional<ChannelSender<VoltageStopRequest>> stop_;
  std::uint64_t restore_deadline_ns_;
  std::unique_ptr<platform::Thread> thread_;
  std::shared_ptr<Ending> ending_;
};

// Running with the owner's handle, or refused with a message.
using VoltageTransactionStart = Result<VoltageRestoreOwner>;

// Validates the request against the baseline (backend without legacy journals,
// machine and offsets, the write refusal, the adapter platform, a processor) and
// starts the owner; returns once it has acknowledged the write or has ended.
VoltageTransactionStart run_voltage_transaction(const VoltageTransactionContext& context,
                                                const PlatformBaseline& baseline,
                                                const Journal& journal, std::uint32_t hold_seconds,
                                                CancelFlag cancel);

// The start itself, past the validation: the owner thread on `processor`, then the
// wait for its acknowledgement. Its own checks run again on the owner.
VoltageTransactionStart start_voltage_restore_owner(const VoltageTransactionContext& context,
                                                    const games::CpuSetInfo& processor,
                                                    const Journal& journal,
                                                    const HardwareKey& current,
                                                    std::uint32_t hold_seconds, CancelFlag cancel);

// Ends the hold at once and waits for the restore: true when the hold had run its
// full time, or the owner's message (kOwnerThreadPanicked when its thread failed).
Result<bool> finish_voltage_transaction(VoltageRestoreOwner owner);

// The owner's request, moved into its thread.
struct VoltageOwnerRequest {
  games::CpuSetInfo processor;
  Journal journal;
  HardwareKey current;
  std::uint64_t hold_ns = 0;
  ChannelSender<VoltageWriteAcknowledgement> acknowledge;
  ChannelReceiver<VoltageStopRequest> stop;
  CancelFlag cancel;
};

// The owner thread's body: pinned, its own PawnIO session and sampler, the
// transaction, then the session closed and the affinity put back (whose failure
// replaces the result).
Result<bool> voltage_restore_owner_main(const VoltageTransactionContext& context,
                                        VoltageOwnerRequest& request);

// The transaction on the pinned owner: every path past the journal ends in the exact
// restore; a failure sets the cancel flag.
Result<bool> run_voltage_owner_transaction(
    VoltageOwnerContext& context, const Journal& journal, const HardwareKey& current,
    std::uint64_t hold_ns, ChannelSender<VoltageWriteAcknowledgement>& acknowledge,
    ChannelReceiver<VoltageStopRequest>& stop, std::atomic<bool>& cancel);

// The write, its read-back, the acknowledgement and the hold: true when the hold ran
// to its end, false when stopped.
Result<bool> write_and_hold_voltage(VoltageOwnerContext& context, const Journal& journal,
                                    std::uint64_t write_instant_ns, std::uint64_t hold_ns,
                                    ChannelSender<VoltageWriteAcknowledgement>& acknowledge,
                                    ChannelReceiver<VoltageStopRequest>& stop,
                                    std::atomic<bool>& cancel);

// A protected-session scan when one is due (at most once a second), then the
// temperature.
Result<void> load_test_session_guard(VoltageOwnerContext& context);

}  // namespace kova::tuning::voltage

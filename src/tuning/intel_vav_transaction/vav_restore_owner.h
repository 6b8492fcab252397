#pragma once
// A bounded change of the Vav2 field of MSR 0x610, owned by one thread,
// "vav-restore-owner": it checks that only the Vav2 field changes, reads the register
// at the caller's original, journals both values, writes the target and reads it
// back, keeps it in force until the deadline or the caller's stop, then restores the
// whole original value, reads it back and only then removes the journal. The caller
// measures meanwhile and never touches the register.
//
// The caller holds the hardware write lock from before the spawn until after the
// join (and has replayed the Vav journals under it); the owner never takes the lock.
// A journal that outlives a failed or interrupted transaction is the next replay's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/owner_channel.h"

namespace kova::tuning::vav {

inline constexpr const char* kVavOwnerThread = "vav-restore-owner";
inline constexpr const char* kVav2FieldOnly = "Vav transaction may change only the Vav2 field";
inline constexpr const char* kValueChangedBefore =
    "Vav value changed before transaction; write refused";
inline constexpr const char* kJournalReadBackMismatch =
    "Vav journal readback mismatch; write refused";
inline constexpr const char* kWriteReadBackMismatch = "Vav write readback mismatch";
inline constexpr const char* kOperationPanicked = "Vav operation panicked";
inline constexpr const char* kExactRestoreFailed = "Vav exact restore failed; journal retained";
inline constexpr const char* kExternalDrift =
    "Vav external drift detected; refusing overwrite, journal retained";
inline constexpr const char* kStopped = "Vav stopped";
inline constexpr const char* kRecoverySeparator = "; recovery: ";
inline constexpr const char* kCannotStartOwner = "Cannot start Vav restore owner: ";
inline constexpr const char* kStoppedBeforeAcknowledging =
    "Vav restore owner stopped before acknowledging the write";
inline constexpr const char* kOwnerPanicked =
    "Vav restore owner panicked; recovery journal retained";

// What the owner needs of the process; it outlives every owner spawned with it.
struct VavContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
};

struct VavTransactionOutcome {
  // MSR 0x610 as read back after the restore: the original value.
  std::uint64_t restored_value = 0;
  std::uint64_t restore_started_at_unix_ms = 0;
  // After the journal was removed.
  std::uint64_t restored_at_unix_ms = 0;
  // Monotonic milliseconds from the write to the journal's removal.
  std::uint64_t write_hold_ms = 0;
  // The hold ended at or after its deadline rather than by an early stop.
  bool deadline_reached = false;

  static auto json_record() {
    using namespace kova::json;
    using O = VavTransactionOutcome;
    return record<O>("VavTransactionOutcome", field("restored_value", &O::restored_value),
                     field("restore_started_at_unix_ms", &O::restore_started_at_unix_ms),
                     field("restored_at_unix_ms", &O::restored_at_unix_ms),
                     field("write_hold_ms", &O::write_hold_ms),
                     field("deadline_reached", &O::deadline_reached));
  }
};

// Owner to spawner, once: the write is in force.
struct WriteAcknowledgement {
  std::uint64_t write_instant_ns = 0;
  std::uint64_t write_applied_at_unix_ms = 0;
};
// Caller to owner: end the hold now.
struct StopRequest {};

// The caller's handle on a running owner. Letting it go without a join ends the hold
// the same way and waits for the restore; its result is dropped.
class VavRestoreOwner {
 public:
  struct Ending;
  VavRestoreOwner(ChannelSender<StopRequest> stop, std::uint64_t restore_deadline_ns,
                  std::uint64_t write_applied_at_unix_ms, std::unique_ptr<platform::Thread> thread,
                  std::shared_ptr<Ending> ending);
  VavRestoreOwner(VavRestoreOwner&&) noexcept;
  VavRestoreOwner& operator=(VavRestoreOwner&&) = delete;
  ~VavRestoreOwner();

  // When the owner restores on its own (monotonic nanoseconds).
  std::uint64_t restore_deadline_ns() const { return restore_deadline_ns_; }
  std::uint64_t write_applied_at_unix_ms() const { return write_applied_at_unix_ms_; }

 private:
  friend Result<VavTransactionOutcome> join_vav_restore_owner(VavRestoreOwner owner);
  // Stops the hold and waits for the thread; the ending it left.
  std::shared_ptr<Ending> stop_and_join();

  std::optional<ChannelSender<StopRequest>> stop_;
  std::uint64_t restore_deadline_ns_;
  std::uint64_t write_applied_at_unix_ms_;
  std::unique_ptr<platform::Thread> thread_;
  std::shared_ptr<Ending> ending_;
};

// Starts the owner for a journal at `journal_path` and returns once it has written the
// target and read it back, or has ended (its message; "…stopped before acknowledging
// the write" when it ended without one).
Result<VavRestoreOwner> spawn_vav_restore_owner(const VavContext& context,
                                                const std::string& journal_path,
                                                std::uint64_t original, std::uint64_t target,
                                                std::uint32_t hold_seconds);

// Ends the hold at once and waits for the restore: the owner's result, or
// kOwnerPanicked when it failed outside its guarded steps.
Result<VavTransactionOutcome> join_vav_restore_owner(VavRestoreOwner owner);

// The owner's request, moved into its thread.
struct VavOwnerRequest {
  std::string journal_path;
  std::uint64_t original = 0;
  std::uint64_t target = 0;
  std::uint32_t hold_seconds = 0;
  ChannelSender<WriteAcknowledgement> acknowledge;
  ChannelReceiver<StopRequest> stop;
};

// The owner thread's body: a PawnIO MSR session of its own for the transaction,
// closed at its end.
Result<VavTransactionOutcome> vav_restore_owner_main(const VavContext& context,
                                                     VavOwnerRequest& request);

// The transaction on an open session. Every path that journaled goes through the
// restore; its failure keeps the journal.
Result<VavTransactionOutcome> run_vav_transaction(const VavContext& context,
                                                  const std::string& journal_path,
                                                  PawnIoHandle& msr, std::uint64_t original,
                                                  std::uint64_t target, std::uint64_t hold_ns,
                                                  ChannelSender<WriteAcknowledgement>& acknowledge,
                                                  ChannelReceiver<StopRequest>& stop);

// Journals the two values (schema 1, now) and reads the journal back: a document that
// does not hold them is refused with kJournalReadBackMismatch and left for the replay.
Result<void> write_vav_journal(const VavContext& context, const std::string& journal_path,
                               std::uint64_t original, std::uint64_t target);

}  // namespace kova::tuning::vav

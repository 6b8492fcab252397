#include "tuning/intel_vav_transaction/vav_restore_owner.h"

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::vav {
namespace {

using power_limit::kPackagePowerLimitMsr;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kNsPerMs = 1'000'000;

// Puts the original back once the journal exists: at the target it is written and
// read back; at the original nothing is written; anything else was changed by someone
// else and is left alone. The journal goes only after the original reads back.
Result<void> restore_original(const VavContext& context, const std::string& journal_path,
                              PawnIoHandle& msr, std::uint64_t original, std::uint64_t target) {
  auto current = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!current) return std::unexpected(current.error());
  if (*current == target) {
    if (auto written = pawnio_write_msr(msr, kPackagePowerLimitMsr, original); !written)
      return written;
    auto back = pawnio_read_msr(msr, kPackagePowerLimitMsr);
    if (!back) return std::unexpected(back.error());
    if (*back != original) return fail(kExactRestoreFailed);
  } else if (*current != original) {
    return fail(kExternalDrift);
  }
  return power_limit::remove_journal_file(context.platform.files, journal_path);
}

// Steps from the write through the hold: the transaction's own error, or whether the
// hold ran to its deadline.
Result<bool> write_and_hold(const VavContext& context, PawnIoHandle& msr, std::uint64_t target,
                            std::uint64_t deadline_ns, const WriteAcknowledgement& acknowledgement,
                            ChannelSender<WriteAcknowledgement>& acknowledge,
                            ChannelReceiver<StopRequest>& stop) {
  platform::Clock& clock = context.platform.clock;
  if (auto written = pawnio_write_msr(msr, kPackagePowerLimitMsr, target); !written)
    return std::unexpected(written.error());
  auto back = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!back) return std::unexpected(back.error());
  if (*back != target) return fail(kWriteReadBackMismatch);
  if (clock.monotonic_ns() >= deadline_ns) return true;
  if (!acknowledge.send(acknowledgement)) return false;
  const auto [received, request] = stop.receive_until(clock, deadline_ns);
  if (received == Received::deadline) return true;
  return clock.monotonic_ns() >= deadline_ns;
}

}  // namespace

struct VavRestoreOwner::Ending {
  std::optional<Result<VavTransactionOutcome>> result;
  bool panicked = false;
};

VavRestoreOwner::VavRestoreOwner(ChannelSender<StopRequest> stop, std::uint64_t restore_deadline_ns,
                                 std::uint64_t write_applied_at_unix_ms,
                                 std::unique_ptr<platform::Thread> thread,
                                 std::shared_ptr<Ending> ending)
    : stop_(std::move(stop)),
      restore_deadline_ns_(restore_deadline_ns),
      write_applied_at_unix_ms_(write_applied_at_unix_ms),
      thread_(std::move(thread)),
      ending_(std::move(ending)) {}

VavRestoreOwner::VavRestoreOwner(VavRestoreOwner&& other) noexcept
    : stop_(std::move(other.stop_)),
      restore_deadline_ns_(other.restore_deadline_ns_),
      write_applied_at_unix_ms_(other.write_applied_at_unix_ms_),
      thread_(std::move(other.thread_)),
      ending_(std::move(other.ending_)) {
  other.stop_.reset();
}

VavRestoreOwner::~VavRestoreOwner() { (void)stop_and_join(); }

std::shared_ptr<VavRestoreOwner::Ending> VavRestoreOwner::stop_and_join() {
  if (stop_) {
    // An owner that has ended already cannot take it; that is fine.
    (void)stop_->send(StopRequest{});
    stop_.reset();
  }
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  return std::move(ending_);
}

Result<void> write_vav_journal(const VavContext& context, const std::string& journal_path,
                               std::uint64_t original, std::uint64_t target) {
  const power_limit::IntelPowerLimitJournal journal{
      .schema = power_limit::kJournalSchema,
      .original_value = original,
      .target_value = target,
      .saved_at_unix_ms = unix_time_ms(context.platform.clock),
  };
  if (auto written = power_limit::write_power_limit_journal(context.writer, journal_path, journal);
      !written)
    return written;
  auto text = context.platform.files.read_file(journal_path);
  if (!text) return fail(platform::os_error_text(text.error()));
  auto back = power_limit::read_power_limit_journal(*text);
  if (!back) return std::unexpected(back.error());
  if (back->schema != power_limit::kJournalSchema || back->original_value != original ||
      back->target_value != target)
    return fail(kJournalReadBackMismatch);
  return {};
}

Result<VavTransactionOutcome> run_vav_transaction(const VavContext& context,
                                                  const std::string& journal_path,
                                                  PawnIoHandle& msr, std::uint64_t original,
                                                  std::uint64_t target, std::uint64_t hold_ns,
                                                  ChannelSender<WriteAcknowledgement>& acknowledge,
                                                  ChannelReceiver<StopRequest>& stop) {
  platform::Clock& clock = context.platform.clock;
  if (!changes_only_vav2(original, target)) return fail(kVav2FieldOnly);
  auto before = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!before) return std::unexpected(before.error());
  if (*before != original) return fail(kValueChangedBefore);
  if (auto journaled = write_vav_journal(context, journal_path, original, target); !journaled)
    return std::unexpected(journaled.error());

  const WriteAcknowledgement acknowledgement{clock.monotonic_ns(), unix_time_ms(clock)};
  Result<bool> held = fail(kOperationPanicked);
  try {
    held = write_and_hold(context, msr, target, acknowledgement.write_instant_ns + hold_ns,
                          acknowledgement, acknowledge, stop);
  } catch (...) {
    // The register may hold the target: the restore below runs all the same.
    held = fail(kOperationPanicked);
  }

  const std::uint64_t restore_started_at_unix_ms = unix_time_ms(clock);
  if (auto restored = restore_original(context, journal_path, msr, original, target); !restored) {
    const std::string what = held ? std::string(kStopped) : held.error().message;
    return fail(what + kRecoverySeparator + restored.error().message);
  }
  if (!held) return std::unexpected(held.error());
  return VavTransactionOutcome{
      .restored_value = original,
      .restore_started_at_unix_ms = restore_started_at_unix_ms,
      .restored_at_unix_ms = unix_time_ms(clock),
      .write_hold_ms = (clock.monotonic_ns() - acknowledgement.write_instant_ns) / kNsPerMs,
      .deadline_reached = *held,
  };
}

Result<VavTransactionOutcome> vav_restore_owner_main(const VavContext& context,
                                                     VavOwnerRequest& request) {
  auto msr = open_pawnio_msr_session(context.platform.device_io);
  if (!msr) return std::unexpected(msr.error());
  return run_vav_transaction(context, request.journal_path, *msr, request.original, request.target,
                             std::uint64_t{request.hold_seconds} * kNsPerSecond,
                             request.acknowledge, request.stop);
}

Result<VavRestoreOwner> spawn_vav_restore_owner(const VavContext& context,
                                                const std::string& journal_path,
                                                std::uint64_t original, std::uint64_t target,
                                                std::uint32_t hold_seconds) {
  auto [acknowledge, acknowledged] = make_channel<WriteAcknowledgement>();
  auto [stop, stopped] = make_channel<StopRequest>();
  auto request = std::make_shared<std::optional<VavOwnerRequest>>(VavOwnerRequest{
      journal_path, original, target, hold_seconds, std::move(acknowledge), std::move(stopped)});
  auto ending = std::make_shared<VavRestoreOwner::Ending>();
  auto thread = context.platform.threads.spawn(kVavOwnerThread, 0, [context, request, ending] {
    try {
      // The request's ends live only as long as the body: an owner that ends without
      // acknowledging closes the spawner's channel as it goes.
      VavOwnerRequest owned = std::move(**request);
      request->reset();
      ending->result = vav_restore_owner_main(context, owned);
    } catch (...) {
      ending->panicked = true;
    }
  });
  if (!thread) return fail(kCannotStartOwner + platform::os_error_text(thread.error()));

  auto acknowledgement = acknowledged.receive();
  if (!acknowledgement) {
    (*thread)->join();
    if (!ending->panicked && ending->result && !*ending->result)
      return std::unexpected(ending->result->error());
    return fail(kStoppedBeforeAcknowledging);
  }
  return VavRestoreOwner(
      std::move(stop),
      acknowledgement->write_instant_ns + std::uint64_t{hold_seconds} * kNsPerSecond,
      acknowledgement->write_applied_at_unix_ms, std::move(*thread), std::move(ending));
}

Result<VavTransactionOutcome> join_vav_restore_owner(VavRestoreOwner owner) {
  const auto ending = owner.stop_and_join();
  if (!ending || ending->panicked || !ending->result) return fail(kOwnerPanicked);
  return std::move(*ending->result);
}

}  // namespace kova::tuning::vav

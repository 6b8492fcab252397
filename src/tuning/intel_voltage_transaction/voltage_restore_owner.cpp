/*
 * Runs a voltage offset on a thread of its own: check, guard, compare, journal, write, hold,
 * restore. The starter blocks only until the write is acknowledged, then keeps a handle that can
 * end the hold. One channel carries the acknowledgement out, the other brings the stop in, and the
 * outcome travels in an Ending shared by thread and handle. Once the journal is written, the
 * restore follows whether the hold succeeds, fails or throws.
 */
#include "tuning/intel_voltage_transaction/voltage_restore_owner.h"

#include <algorithm>

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_voltage_transaction/channel_failure.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"
#include "tuning/intel_voltage_transaction/replay.h"

namespace kova::tuning::voltage {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// The longest wait between two guard checks, so a cancel or a hot reading is noticed about this
// late rather than at the end of the hold.
constexpr std::uint64_t kHoldSliceNs = 250'000'000;
constexpr std::uint64_t kScanIntervalNs = kNsPerSecond;

// The identity and parameter checks of a new transaction: the current backend only.
Result<void> check_new_transaction(const Journal& journal, const HardwareKey& current) {
  if (auto backend =
          check_voltage_backend_identity(journal, false, current_voltage_backend_identity());
      !backend)
    return backend;
  return check_voltage_journal_parameters(journal, current);
}

}  // namespace

// Shared by the thread and the handle, so neither has to outlive the other. Only the atomic may be
// read while the thread runs; the two plain fields are read after the join.
struct VoltageRestoreOwner::Ending {
  std::optional<Result<bool>> result;
  bool panicked = false;
  std::atomic<bool> done{false};  // set last, after the result
};

// A handle that was moved from or already finished has no ending and reports false.
bool VoltageRestoreOwner::ended() const { return ending_ && ending_->done.load(); }

VoltageRestoreOwner::VoltageRestoreOwner(ChannelSender<VoltageStopRequest> stop,
                                         std::uint64_t restore_deadline_ns,
                                         std::unique_ptr<platform::Thread> thread,
                                         std::shared_ptr<Ending> ending)
    : stop_(std::move(stop)),
      restore_deadline_ns_(restore_deadline_ns),
      thread_(std::move(thread)),
      ending_(std::move(ending)) {}

VoltageRestoreOwner::VoltageRestoreOwner(VoltageRestoreOwner&& other) noexcept
    : stop_(std::move(other.stop_)),
      restore_deadline_ns_(other.restore_deadline_ns_),
      thread_(std::move(other.thread_)),
      ending_(std::move(other.ending_)) {
  // A moved-from optional still holds a value, so it is emptied by hand. The two pointers are null
  // after their move, and the old handle's destructor then has no thread to join.
  other.stop_.reset();
}

VoltageRestoreOwner::~VoltageRestoreOwner() { (void)close_and_join(); }

// The channel must close before the join, or the join would wait out the rest of the hold. A
// second call, such as the destructor's after a finish, finds no thread and returns null.
std::shared_ptr<VoltageRestoreOwner::Ending> VoltageRestoreOwner::close_and_join() {
  stop_.reset();  // closing the channel ends the hold like a stop request
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  return std::move(ending_);
}

Result<void> load_test_session_guard(VoltageOwnerContext& context) {
  const std::uint64_t now = context.platform.clock.monotonic_ns();
  // The owner sets the first due time to its start instant, so the check before the write does
  // scan. During the hold, with a call about every 250 ms, roughly one in four scans, while the
  // temperature is read on each call that gets past the scan.
  if (now >= context.next_scan_ns) {
    if (find_protected_game_session(context.platform.processes))
      return fail(kProtectedSessionDuringTest);
    context.next_scan_ns = now + kScanIntervalNs;
  }
  if (context.sampler == nullptr) return fail(kSamplerMissing);
  return read_cpu_temperature_guarded(*context.sampler);
}

Result<bool> write_and_hold_voltage(VoltageOwnerContext& context, const Journal& journal,
                                    std::uint64_t write_instant_ns, std::uint64_t hold_ns,
                                    ChannelSender<VoltageWriteAcknowledgement>& acknowledge,
                                    ChannelReceiver<VoltageStopRequest>& stop,
                                    std::atomic<bool>& cancel) {
  platform::Clock& clock = context.platform.clock;
  if (auto written = oc_mailbox_command(context.link, kWriteCoreCommand | journal.target); !written)
    return std::unexpected(std::move(written.error()));
  auto back = read_mailbox_planes(context.link);
  if (!back) return std::unexpected(std::move(back.error()));
  // A command that returns success is not taken as proof: the core plane must show the target and
  // the ring plane must be unchanged.
  if (back->core != journal.target || back->ring != journal.ring) return fail(kWriteIgnored);
  // Sent only after the read-back, so the starter never measures under an unconfirmed offset.
  if (!acknowledge.send(VoltageWriteAcknowledgement{write_instant_ns})) return fail(kCallerGone);
  if (cancel.load()) return fail(kCancelledRestoring);
  for (;;) {
    // Time counts from just before the write, so the write and read-back use up part of the hold:
    // after 40 ms of them, a 10 s hold has 9.96 s left.
    const std::uint64_t elapsed = clock.monotonic_ns() - write_instant_ns;
    // Returning here keeps the unsigned subtraction below from wrapping. A hold of zero ends here
    // on the first pass.
    if (elapsed >= hold_ns) return true;
    const std::uint64_t slice = std::min(hold_ns - elapsed, kHoldSliceNs);
    const auto [received, request] = stop.receive_until(clock, clock.monotonic_ns() + slice);
    // Only a timeout goes on to the guard. False is still a successful result: stopped early, with
    // no error.
    if (received != Received::deadline) return false;
    if (auto guarded = load_test_session_guard(context); !guarded)
      return std::unexpected(std::move(guarded.error()));
    if (cancel.load()) return fail(kCancelledRestoring);
  }
}

Result<bool> run_voltage_owner_transaction(
    VoltageOwnerContext& context, const Journal& journal, const HardwareKey& current,
    std::uint64_t hold_ns, ChannelSender<VoltageWriteAcknowledgement>& acknowledge,
    ChannelReceiver<VoltageStopRequest>& stop, std::atomic<bool>& cancel) {
  if (auto checked = check_new_transaction(journal, current); !checked)
    return std::unexpected(std::move(checked.error()));
  if (cancel.load()) return fail(kCancelledBeforeWrite);
  if (auto guarded = load_test_session_guard(context); !guarded)
    return std::unexpected(std::move(guarded.error()));
  auto before = read_mailbox_planes(context.link);
  if (!before) return std::unexpected(std::move(before.error()));
  // Both planes must match the journal, because its original is what the restore puts back. A
  // refusal here has written nothing and needs no restore.
  if (before->core != journal.original || before->ring != journal.ring)
    return fail(kChangedBeforeWrite);
  // The journal comes before the mailbox write, so an interruption after the write leaves a record
  // to replay. If journalling fails, the offset is not written.
  if (auto journalled = write_voltage_journal(context.platform.environment, context.platform.files,
                                              context.writer, journal);
      !journalled)
    return std::unexpected(std::move(journalled.error()));

  const std::uint64_t write_instant_ns = context.platform.clock.monotonic_ns();
  Result<bool> held = fail(kTransactionPanicked);
  try {
    held = write_and_hold_voltage(context, journal, write_instant_ns, hold_ns, acknowledge, stop,
                                  cancel);
  } catch (...) {
    // The target may be in force: the restore below runs all the same.
    held = fail(kTransactionPanicked);
  }

  auto restored = restore_voltage_exact(context.link, journal, current,
                                        context.platform.environment, context.platform.files);
  // This tests for errors, not for the bool inside: a stopped hold holds false and still returns
  // as a success once restored.
  if (held && restored) return held;
  // The flag is shared with the caller's run, which learns here that the offset no longer holds.
  cancel.store(true);
  if (restored) return fail(held.error().message + kRestoredExactly);
  // A hold without an error still fails when its restore does; the message then starts with
  // kTestEnded instead of a hold error.
  return fail((held ? std::string(kTestEnded) : held.error().message) + kRestoreSeparator +
              restored.error().message);
}

Result<bool> voltage_restore_owner_main(const VoltageTransactionContext& context,
                                        VoltageOwnerRequest& request) {
  platform::Platform& platform = context.platform;
  auto previous = pin_thread_to(platform.cpu_sets, request.processor);
  if (!previous) return std::unexpected(std::move(previous.error()));
  // The lambda brings each early return inside it to the unpinning below, and its locals are
  // destroyed before that.
  Result<bool> result = [&]() -> Result<bool> {
    auto msr = open_pawnio_msr_session(platform.device_io);
    if (!msr) return std::unexpected(std::move(msr.error()));
    // The handle closes as this scope ends, after the sampler has gone.
    auto sampler = context.open_sampler
                       ? context.open_sampler()
                       : open_sensor_sampler(platform.device_io, SensorSourceKind::pawnio_intel);
    if (!sampler) return std::unexpected(std::move(sampler.error()));
    MailboxLink link{*msr, platform.clock, context.yield};
    VoltageOwnerContext owner{platform, context.writer, link, sampler->get(),
                              platform.clock.monotonic_ns()};
    return run_voltage_owner_transaction(owner, request.journal, request.current, request.hold_ns,
                                         request.acknowledge, request.stop, *request.cancel);
  }();
  if (auto unpinned = unpin_thread(platform.cpu_sets, *previous); !unpinned)
    return std::unexpected(std::move(unpinned.error()));
  return result;
}

VoltageTransactionStart start_voltage_restore_owner(const VoltageTransactionContext& context,
                                                    const games::CpuSetInfo& processor,
                                                    const Journal& journal,
                                                    const HardwareKey& current,
                                                    std::uint32_t hold_seconds, CancelFlag cancel) {
  auto [acknowledge, acknowledged] = make_channel<VoltageWriteAcknowledgement>();
  auto [stop, stopped] = make_channel<VoltageStopRequest>();
  // The product needs 64 bits: 5 s is already 5,000,000,000 ns. Even the largest 32-bit count of
  // seconds fits.
  const std::uint64_t hold_ns = std::uint64_t{hold_seconds} * kNsPerSecond;
  // The starter keeps its own pointer to the request while it waits. The thread therefore empties
  // the optional; otherwise the acknowledgement sender would stay alive here and a failed owner
  // would never wake the starter.
  auto request = std::make_shared<std::optional<VoltageOwnerRequest>>(
      VoltageOwnerRequest{processor, journal, current, hold_ns, std::move(acknowledge),
                          std::move(stopped), std::move(cancel)});
  auto ending = std::make_shared<VoltageRestoreOwner::Ending>();
  // The context is copied, but its platform and writer are references, so those objects must
  // outlive the thread.
  auto thread = context.platform.threads.spawn(kVoltageOwnerThread, 0, [context, request, ending] {
    try {
      // The request's ends live only as long as the body: an owner that ends without
      // acknowledging closes the starter's channel as it goes.
      VoltageOwnerRequest owned = std::move(**request);
      request->reset();
      ending->result = voltage_restore_owner_main(context, owned);
    } catch (...) {
      ending->panicked = true;
    }
    ending->done.store(true);
  });
  if (!thread) return fail(platform::os_error_text(thread.error()));

  auto acknowledgement = acknowledged.receive();
  // The owner ended before acknowledging. After the join its ending can be read, and its own error
  // is preferred to the general message.
  if (!acknowledgement) {
    (*thread)->join();
    if (!ending->panicked && ending->result && !*ending->result)
      return std::unexpected(ending->result->error());
    return fail(kNotAcknowledged);
  }
  // A write at 100 s with a 30 s hold gives a deadline of 130 s.
  return VoltageRestoreOwner(std::move(stop), acknowledgement->write_instant_ns + hold_ns,
                             std::move(*thread), std::move(ending));
}

VoltageTransactionStart run_voltage_transaction(const VoltageTransactionContext& context,
                                                const PlatformBaseline& baseline,
                                                const Journal& journal, std::uint32_t hold_seconds,
                                                CancelFlag cancel) {
  const HardwareKey current = hardware_key_from_baseline(baseline);
  if (auto checked = check_new_transaction(journal, current); !checked)
    return std::unexpected(std::move(checked.error()));
  const bool adapter = is_voltage_adapter_platform(baseline);
  // Judged before the adapter result, so a platform that fails both gets the more specific
  // message.
  if (voltage_set_refused(context.platform, baseline)) return fail(kSetProtocolRefuted);
  if (!adapter) return fail(kPlatformOrHoldUnsupported);
  const auto processor = choose_mailbox_processor(baseline.cpu_topology.cpu_sets);
  if (!processor) return fail(kNoProcessor);
  return start_voltage_restore_owner(context, *processor, journal,
                                     hardware_key_from_baseline(baseline), hold_seconds,
                                     std::move(cancel));
}

// Taking the handle by value uses it up: the caller must move it in, and no stop or second finish
// can follow.
Result<bool> finish_voltage_transaction(VoltageRestoreOwner owner) {
  const auto ending = owner.close_and_join();
  if (!ending || ending->panicked || !ending->result) return fail(kOwnerThreadPanicked);
  return std::move(*ending->result);
}

}  // namespace kova::tuning::voltage

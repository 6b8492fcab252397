#include "tuning/intel_voltage_transaction/mailbox.h"

#include <chrono>
#include <thread>

#include "core/text.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"

namespace kova::tuning::voltage {
namespace {

constexpr std::uint64_t kBusy = 1ULL << 63;
constexpr std::uint64_t kIdleWaitNs = 50'000'000;

std::string status_hex(std::uint32_t status) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[status & 0xF]);
    status >>= 4;
  } while (status);
  return out;
}

}  // namespace

YieldThread yield_to_other_threads() {
  return [] { std::this_thread::yield(); };
}

Result<std::uint64_t> wait_oc_mailbox_idle(MailboxLink& link) {
  const std::uint64_t start = link.clock.monotonic_ns();
  for (;;) {
    // The time is taken before the read: only a read made once the 50 ms are up may end
    // the wait as busy. A thread that lost its processor between a busy read and a look
    // at the clock would otherwise give up on a mailbox that had long since answered.
    const bool late = link.clock.monotonic_ns() - start >= kIdleWaitNs;
    auto value = pawnio_read_msr(link.msr, kOcMailboxMsr);
    if (!value) return value;
    if (!(*value & kBusy)) return value;
    if (late) return fail(kMailboxBusyTimeout);
    link.yield();
  }
}

Result<std::uint64_t> oc_mailbox_command(MailboxLink& link, std::uint64_t command) {
  if (auto idle = wait_oc_mailbox_idle(link); !idle) return idle;
  if (auto written = pawnio_write_msr(link.msr, kOcMailboxMsr, command); !written)
    return std::unexpected(std::move(written.error()));
  auto response = wait_oc_mailbox_idle(link);
  if (!response) return response;
  const auto status = static_cast<std::uint32_t>((*response >> 32) & 0xFF);
  if (status != 0) return fail("OC Mailbox 返回状态 0x" + status_hex(status));
  return response;
}

Result<MailboxPlanes> read_mailbox_planes(MailboxLink& link) {
  auto core = oc_mailbox_command(link, kReadCoreCommand);
  if (!core) return std::unexpected(std::move(core.error()));
  auto ring = oc_mailbox_command(link, kReadRingCommand);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return MailboxPlanes{static_cast<std::uint32_t>(*core), static_cast<std::uint32_t>(*ring)};
}

Result<platform::GroupAffinity> pin_thread_to(platform::CpuSets& cpu_sets,
                                              const games::CpuSetInfo& processor) {
  if (processor.logical_processor_index >= 64) return fail(kMailboxIndexOutOfRange);
  auto previous = cpu_sets.set_current_thread_group_affinity(
      {std::uint64_t{1} << processor.logical_processor_index, processor.group});
  if (!previous) return fail(kMailboxPinRefused);
  return *previous;
}

Result<void> unpin_thread(platform::CpuSets& cpu_sets, const platform::GroupAffinity& previous) {
  if (!cpu_sets.set_current_thread_group_affinity(previous)) return fail(kMailboxUnpinFailed);
  return {};
}

OffsetReading offset_reading(std::uint32_t data_word) {
  return {data_word, offset_millivolts(data_word)};
}

Result<VoltageOffsetRead> read_voltage_offsets(platform::Platform& platform,
                                               std::span<const games::CpuSetInfo> cpu_sets,
                                               const YieldThread& yield) {
  const auto processor = choose_mailbox_processor(cpu_sets);
  if (!processor) return fail(kNoMailboxProcessor);
  auto msr = open_pawnio_msr_session(platform.device_io);
  if (!msr) return std::unexpected(std::move(msr.error()));
  auto previous = pin_thread_to(platform.cpu_sets, *processor);
  if (!previous) return std::unexpected(std::move(previous.error()));
  MailboxLink link{*msr, platform.clock, yield};
  Result<VoltageOffsetRead> read = [&]() -> Result<VoltageOffsetRead> {
    auto planes = read_mailbox_planes(link);
    if (!planes) return std::unexpected(std::move(planes.error()));
    return VoltageOffsetRead{offset_reading(planes->core), offset_reading(planes->ring), false};
  }();
  if (auto restored = unpin_thread(platform.cpu_sets, *previous); !restored)
    return std::unexpected(std::move(restored.error()));
  return read;
}

}  // namespace kova::tuning::voltage

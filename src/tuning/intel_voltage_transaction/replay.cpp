#include "tuning/intel_voltage_transaction/replay.h"

#include <mutex>

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_voltage_transaction/mailbox_rules.h"

namespace kova::tuning::voltage {
namespace {

// How the write's result reads in the message of a failed read-back.
std::string write_result_text(const Result<std::uint64_t>& written) {
  if (written) return "Ok(())";
  return "Err(" + json::write_compact(json::Value(written.error().message)) + ")";
}

}  // namespace

Result<void> restore_voltage_exact(MailboxLink& link, const Journal& journal,
                                   const HardwareKey& current, platform::Environment& environment,
                                   platform::FileSystem& files) {
  if (auto backend =
          check_voltage_backend_identity(journal, true, current_voltage_backend_identity());
      !backend)
    return backend;
  if (auto parameters = check_voltage_journal_parameters(journal, current); !parameters)
    return parameters;
  auto now = read_mailbox_planes(link);
  if (!now) return std::unexpected(std::move(now.error()));
  if (now->ring != journal.ring) return fail(kRingChanged);
  if (now->core == journal.target) {
    const auto written = oc_mailbox_command(link, kWriteCoreCommand | journal.original);
    auto after = read_mailbox_planes(link);
    if (!after) return std::unexpected(std::move(after.error()));
    if (after->core == journal.original && after->ring == journal.ring)
      return remove_voltage_journal(environment, files);
    return fail(kRestoreNotExact + write_result_text(written));
  }
  if (now->core == journal.original) return remove_voltage_journal(environment, files);
  return fail(kCoreUnknown);
}

Result<void> restore_voltage_journal_pinned(platform::Platform& platform,
                                            const games::CpuSetInfo& processor,
                                            const Journal& journal,
                                            const PlatformBaseline& baseline,
                                            const YieldThread& yield) {
  auto previous = pin_thread_to(platform.cpu_sets, processor);
  if (!previous) return std::unexpected(std::move(previous.error()));
  Result<void> restored = [&]() -> Result<void> {
    auto msr = open_pawnio_msr_session(platform.device_io);
    if (!msr) return std::unexpected(std::move(msr.error()));
    MailboxLink link{*msr, platform.clock, yield};
    return restore_voltage_exact(link, journal, hardware_key_from_baseline(baseline),
                                 platform.environment, platform.files);
  }();
  if (auto unpinned = unpin_thread(platform.cpu_sets, *previous); !unpinned) return unpinned;
  return restored;
}

Result<void> recover_voltage_journal(platform::Platform& platform, HardwareWriteLock& lock,
                                     const YieldThread& yield) {
  std::lock_guard held(lock.mutex);
  if (!voltage_journal_pending(platform.environment, platform.files)) return {};
  if (find_protected_game_session(platform.processes)) return fail(kProtectedSessionKeepsJournal);
  auto path = voltage_journal_path(platform.environment);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = platform.files.read_file(*path);
  if (!bytes) return fail(platform::os_error_text(bytes.error()));
  if (bytes->empty()) return remove_voltage_journal(platform.environment, platform.files);
  auto journal = read_voltage_journal(*bytes);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto baseline = collect_platform_baseline(platform);
  if (!baseline) return std::unexpected(std::move(baseline.error()));
  if (auto backend =
          check_voltage_backend_identity(*journal, true, current_voltage_backend_identity());
      !backend)
    return backend;
  if (auto parameters =
          check_voltage_journal_parameters(*journal, hardware_key_from_baseline(*baseline));
      !parameters)
    return parameters;
  if (!is_voltage_adapter_platform(*baseline)) return fail(kNotAdapterPlatform);
  const auto processor = choose_mailbox_processor(baseline->cpu_topology.cpu_sets);
  if (!processor) return fail(kNoProcessor);
  return restore_voltage_journal_pinned(platform, *processor, *journal, *baseline, yield);
}

}  // namespace kova::tuning::voltage

#include "support/tuning_drive/drive_register_journals.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/vav_restore_owner.h"
#include "tuning/power_limit/application_restore.h"
#include "tuning/power_limit/linkage_probe.h"
#include "tuning/power_limit/power_limit_readback.h"
#include "tuning/power_limit/register_journal_replay.h"
#include "tuning/voltage_search_registry.h"

namespace kova::testing {
namespace {

namespace vav = tuning::vav;

json::Value answer(const Result<void>& done) {
  if (!done) return json::Value::object({{"error", done.error().message}});
  return json::Value(nullptr);
}

json::Value answer(const Result<std::string>& done) {
  if (!done) return json::Value::object({{"error", done.error().message}});
  return json::Value::object({{"message", *done}});
}

struct TransactionStep {
  std::string journal;
  std::uint32_t code = 0;
  std::uint32_t hold_seconds = 0;
  std::optional<std::uint64_t> stop_after_ms;
  std::optional<bool> drop;
  std::optional<bool> die_during_hold;
  static auto json_record() {
    using S = TransactionStep;
    return json::record<S>("vav_transaction", json::field("journal", &S::journal),
                           json::field("code", &S::code),
                           json::field("hold_seconds", &S::hold_seconds),
                           json::optional_field("stop_after_ms", &S::stop_after_ms),
                           json::optional_field("drop", &S::drop),
                           json::optional_field("die_during_hold", &S::die_during_hold));
  }
};

// The Vav2 field of `original` set to `code`, the lock bit cleared, as the callers
// form their targets.
std::uint64_t vav2_target(std::uint64_t original, std::uint32_t code) {
  return (original & 0x7F01FFFFFFFFFFFF) | (std::uint64_t{code & 0x7F} << 49);
}

Result<std::uint64_t> read_power_limit(platform::Platform& p) {
  auto msr = tuning::open_pawnio_msr_session(p.device_io);
  if (!msr) return std::unexpected(msr.error());
  return tuning::pawnio_read_msr(*msr, tuning::power_limit::kPackagePowerLimitMsr);
}

struct LinkageStep {
  std::string safe_baseline;
  std::optional<bool> die_while_lowered;
  static auto json_record() {
    using S = LinkageStep;
    return json::record<S>("probe_pl1_pl2_linkage", json::field("safe_baseline", &S::safe_baseline),
                           json::optional_field("die_while_lowered", &S::die_while_lowered));
  }
};

}  // namespace

Result<json::Value> drive_recover_vav_game_session(TuningDrive& drive, const json::Value&) {
  return answer(vav::recover_vav_game_session(drive.platform, drive.lock));
}

Result<json::Value> drive_replay_vav_journals(TuningDrive& drive, const json::Value&) {
  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  return answer(vav::replay_vav_journals(drive.platform, held));
}

Result<json::Value> drive_recover_power_limit_probe_journal(TuningDrive& drive,
                                                            const json::Value&) {
  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  return answer(tuning::power_limit::recover_power_limit_probe_journal(drive.platform, held));
}

Result<json::Value> drive_vav_transaction(TuningDrive& drive, const json::Value& step) {
  auto input = json::decode<TransactionStep>(step);
  if (!input) return std::unexpected(input.error());
  const char* file = input->journal == "write_probe" ? vav::kVavWriteProbeJournalFile
                     : input->journal == "candidate" ? vav::kVavCandidateJournalFile
                                                     : nullptr;
  if (file == nullptr) return fail("\"journal\" 应为 \"write_probe\" 或 \"candidate\"");
  platform::Platform& p = drive.platform;
  auto refused = [](const Error& error) { return json::Value::object({{"error", error.message}}); };

  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  if (auto replayed = vav::replay_vav_journals(p, held); !replayed)
    return refused(replayed.error());
  auto path = tuning::hardware_tuning_file_path(p.environment, file);
  if (!path) return refused(path.error());
  auto original = read_power_limit(p);
  if (!original) return refused(original.error());
  const vav::VavContext context{p, drive.writer};
  auto owner = vav::spawn_vav_restore_owner(
      context, *path, *original, vav2_target(*original, input->code), input->hold_seconds);
  if (!owner) return refused(owner.error());

  if (const json::Value* request = step.find("during_hold")) {
    auto changed = json::parse(drive.control(json::write_compact(*request)));
    if (!changed || changed->find("error") != nullptr)
      return fail("during_hold: " + (changed ? json::write_compact(*changed) : "?"));
  }
  if (input->die_during_hold.value_or(false)) std::_Exit(platform::sim::kCrashExitCode);
  if (input->drop.value_or(false)) {
    { auto dropped = std::move(*owner); }
    return json::Value(nullptr);
  }
  const std::uint64_t now = p.clock.monotonic_ns();
  const std::uint64_t wait_ns = input->stop_after_ms ? *input->stop_after_ms * 1'000'000
                                : owner->restore_deadline_ns() > now
                                    ? owner->restore_deadline_ns() - now
                                    : 0;
  p.clock.sleep_for(std::chrono::nanoseconds(wait_ns));
  auto outcome = vav::join_vav_restore_owner(std::move(*owner));
  if (!outcome) return refused(outcome.error());
  return json::encode_as(*outcome);
}

Result<json::Value> drive_restore_pl1_original(TuningDrive& drive, const json::Value&) {
  return answer(tuning::power_limit::restore_pl1_original(drive.platform, drive.lock));
}

Result<json::Value> drive_restore_pl2_original(TuningDrive& drive, const json::Value&) {
  return answer(tuning::power_limit::restore_pl2_original(drive.platform, drive.lock));
}

Result<json::Value> drive_voltage_cancel_status(TuningDrive&, const json::Value&) {
  // A registry of the stand-in's own: no pre-screen ever registers in this build.
  tuning::VoltageSearchRegistry registry;
  return json::Value(tuning::voltage_cancel_status(registry));
}

Result<json::Value> drive_read_power_limit_capability(TuningDrive& drive, const json::Value&) {
  auto readback = tuning::power_limit::read_power_limit_capability(drive.platform.device_io);
  if (!readback) return json::Value::object({{"error", readback.error().message}});
  return json::encode_as(*readback);
}

Result<json::Value> drive_probe_pl1_pl2_linkage(TuningDrive& drive, const json::Value& step) {
  namespace pl = tuning::power_limit;
  auto input = json::decode<LinkageStep>(step);
  if (!input) return std::unexpected(input.error());
  if (input->safe_baseline != "pass" && input->safe_baseline != "none")
    return fail("\"safe_baseline\" 应为 \"pass\" 或 \"none\"");
  pl::SafeBaselineCheck baseline = pl::no_safe_baseline_yet;
  if (input->safe_baseline == "pass") baseline = [](std::uint64_t) -> Result<void> { return {}; };
  if (input->die_while_lowered.value_or(false)) {
    // Three driver calls for the first readback; the round trip's module load, two
    // reads and the lowering write pass; the process dies at the write's read-back.
    auto armed = json::parse(drive.control(R"({"op":"fault","spec":"crash:DeviceIoControl@7"})"));
    if (!armed || armed->find("error") != nullptr) return fail("die_while_lowered: 无法布置崩溃点");
  }
  auto probe = pl::probe_pl1_pl2_linkage({drive.platform, drive.writer, drive.lock, baseline});
  if (!probe) return json::Value::object({{"error", probe.error().message}});
  return json::encode_as(*probe);
}

}  // namespace kova::testing

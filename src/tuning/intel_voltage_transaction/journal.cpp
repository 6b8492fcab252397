#include "tuning/intel_voltage_transaction/journal.h"

#include "platform/paths.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::tuning::voltage {
namespace {

constexpr std::int32_t kLowestOffsetSteps = -102;
constexpr std::uint32_t kUntouchedBits = (1u << 21) - 1;

bool in_offset_range(std::int32_t steps) { return steps >= kLowestOffsetSteps && steps <= 0; }

}  // namespace

std::int32_t offset_steps(std::uint32_t data_word) {
  return static_cast<std::int32_t>(data_word) >> 21;
}

Result<Journal> read_voltage_journal(std::string_view text) {
  auto journal = json::decode_text<Journal>(text);
  if (!journal) return fail(kJournalUnreadable);
  return journal;
}

std::string write_voltage_journal_text(const Journal& journal) { return json::to_compact(journal); }

Result<void> check_voltage_backend_identity(const Journal& journal, bool legacy_allowed,
                                            const BackendIdentity& current) {
  if (journal.schema == kVoltageJournalSchema && journal.backend && *journal.backend == current)
    return {};
  if (legacy_allowed && journal.schema == kLegacyVoltageJournalSchema && !journal.backend &&
      current == legacy_voltage_backend_identity())
    return {};
  return fail(kBackendMismatch);
}

Result<void> check_voltage_journal_parameters(const Journal& journal, const HardwareKey& current) {
  if (!hardware_key_equals(journal.hardware, current)) return fail(kParametersMismatch);
  const std::int32_t original = offset_steps(journal.original);
  const std::int32_t target = offset_steps(journal.target);
  const std::int32_t step = original - target;
  if (!in_offset_range(original) || !in_offset_range(target) ||
      (step != 5 && step != 10 && step != 15))
    return fail(kOffsetOutOfRange);
  if ((journal.original & kUntouchedBits) != (journal.target & kUntouchedBits))
    return fail(kParametersMismatch);
  return {};
}

Result<std::string> voltage_journal_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kVoltageJournalFile);
}

bool voltage_journal_pending(platform::Environment& environment, platform::FileSystem& files) {
  auto path = voltage_journal_path(environment);
  if (!path) return true;
  auto examined = files.metadata(*path);
  if (examined) return true;
  const std::uint32_t code = examined.error().code;
  return code != platform::win32::kFileNotFound && code != platform::win32::kPathNotFound;
}

Result<void> write_voltage_journal(platform::Environment& environment, platform::FileSystem& files,
                                   storage::AtomicWriter& folders, const Journal& journal) {
  auto path = voltage_journal_path(environment);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto folder = platform::paths::parent(*path); folder)
    if (auto made = folders.create_folders(*folder); !made) return made;
  auto file = files.create_new(*path);
  if (!file) return fail(kJournalCreateFailed + platform::os_error_text(file.error()));
  const std::string text = write_voltage_journal_text(journal);
  Result<void> done = [&]() -> Result<void> {
    auto written = files.write(*file, text);
    if (!written) return fail(platform::os_error_text(written.error()));
    if (*written != text.size()) return fail(kJournalReadBackMismatch);
    if (auto flushed = files.flush(*file); !flushed)
      return fail(platform::os_error_text(flushed.error()));
    return {};
  }();
  (void)files.close(*file);
  if (!done) return done;
  auto back = files.read_file(*path);
  if (!back) return fail(platform::os_error_text(back.error()));
  if (*back != text) return fail(kJournalReadBackMismatch);
  return {};
}

Result<void> remove_voltage_journal(platform::Environment& environment,
                                    platform::FileSystem& files) {
  auto path = voltage_journal_path(environment);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto deleted = files.delete_file(*path); !deleted)
    return fail(platform::os_error_text(deleted.error()));
  return {};
}

}  // namespace kova::tuning::voltage

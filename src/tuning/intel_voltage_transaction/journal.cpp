#include "tuning/intel_voltage_transaction/journal.h"

#include "tuning/hardware_tuning_files.h"
#include "storage/file_removal.h"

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
                                   storage::AtomicWriter& writer, const Journal& journal) {
  auto path = voltage_journal_path(environment);
  if (!path) return std::unexpected(std::move(path.error()));
  // The writer replaces what is there; an existing journal must stay as it is. Every
  // writer of the journal holds the hardware write lock, so nothing of ours makes one
  // between this test and the write.
  auto there = files.metadata(*path);
  if (there)
    return fail(kJournalCreateFailed +
                platform::os_error_text(platform::sys_error(platform::win32::kFileExists)));
  if (!platform::is_not_found(there.error()))
    return fail(kJournalCreateFailed + platform::os_error_text(there.error()));
  // A crash anywhere in the write leaves no journal or the whole one, flushed before
  // the first mailbox write: a torn journal would block every later start.
  const std::string text = write_voltage_journal_text(journal);
  auto written = writer.write_text(*path, text);
  if (!written && written.error().message.starts_with(storage::kReadBackMismatch))
    return fail(kJournalReadBackMismatch);
  return written;
}

Result<void> remove_voltage_journal(platform::Environment& environment,
                                    platform::FileSystem& files) {
  auto path = voltage_journal_path(environment);
  if (!path) return std::unexpected(std::move(path.error()));
  return storage::delete_own_file(files, *path);
}

}  // namespace kova::tuning::voltage

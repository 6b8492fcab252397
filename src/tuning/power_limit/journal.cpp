#include "tuning/power_limit/journal.h"

#include "platform/paths.h"
#include "storage/file_removal.h"
#include "storage/json_document.h"

namespace kova::tuning::power_limit {

Result<IntelPowerLimitJournal> read_power_limit_journal(std::string_view text) {
  return json::decode_text<IntelPowerLimitJournal>(text);
}

Result<void> write_power_limit_journal(storage::AtomicWriter& writer, const std::string& path,
                                       const IntelPowerLimitJournal& journal) {
  const auto folder = platform::paths::parent(path);
  if (!folder || folder->empty()) return fail(kJournalFolderInvalid);
  return storage::write_json_atomic(writer, path, journal);
}

Result<void> remove_journal_file(platform::FileSystem& files, const std::string& path) {
  return storage::remove_file_if_present(files, path);
}

}  // namespace kova::tuning::power_limit

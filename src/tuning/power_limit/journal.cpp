#include "tuning/power_limit/journal.h"

#include "storage/json_document.h"

namespace kova::tuning::power_limit {

Result<IntelPowerLimitJournal> read_power_limit_journal(std::string_view text) {
  return json::decode_text<IntelPowerLimitJournal>(text);
}

Result<void> write_power_limit_journal(storage::AtomicWriter& writer, const std::string& path,
                                       const IntelPowerLimitJournal& journal) {
  return storage::write_json_atomic(writer, path, journal);
}

}  // namespace kova::tuning::power_limit

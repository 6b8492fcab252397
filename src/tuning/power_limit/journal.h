#pragma once
// The journal of a package power-limit register change: the whole register value
// before the change and the whole value written, kept until the original is back.
// The power-limit probe journal, the PL2 application journal and the Vav journals
// share this one form.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"

namespace kova::tuning::power_limit {

inline constexpr std::uint32_t kJournalSchema = 1;
inline constexpr const char* kJournalFolderInvalid = "Intel 恢复日志目录无效";

struct IntelPowerLimitJournal {
  std::uint32_t schema = kJournalSchema;
  // Register values are exact 64-bit integers: bit 63 is the lock bit, so they never
  // pass through floating point.
  std::uint64_t original_value = 0;
  std::uint64_t target_value = 0;
  std::uint64_t saved_at_unix_ms = 0;

  bool operator==(const IntelPowerLimitJournal&) const = default;

  static auto json_record() {
    using namespace kova::json;
    return record<IntelPowerLimitJournal>(
        "IntelPowerLimitJournal", field("schema", &IntelPowerLimitJournal::schema),
        field("original_value", &IntelPowerLimitJournal::original_value),
        field("target_value", &IntelPowerLimitJournal::target_value),
        field("saved_at_unix_ms", &IntelPowerLimitJournal::saved_at_unix_ms));
  }
};

// The journal in a document's text: every key required, each once, unknown keys
// ignored, nothing but blanks after it. The failure is the JSON reader's text. The
// schema is the caller's to check: each replay has its own words for a foreign one.
Result<IntelPowerLimitJournal> read_power_limit_journal(std::string_view text);

// Writes the journal pretty-printed over `path`, creating its folder, through the
// atomic writer: a temporary sibling replaces an existing journal in one rename, never
// a delete and then a rename, so a crash leaves the old journal or the new one. A
// path with no parent folder is refused with kJournalFolderInvalid.
Result<void> write_power_limit_journal(storage::AtomicWriter& writer, const std::string& path,
                                       const IntelPowerLimitJournal& journal);

// Removes a journal that may be gone already; it is absent only when its metadata
// answers "not found" (storage::remove_file_if_present).
Result<void> remove_journal_file(platform::FileSystem& files, const std::string& path);

}  // namespace kova::tuning::power_limit

#include "tuning/power_limit/candidate_history.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "storage/json_document.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

using Entries = std::vector<IntelPowerCandidateHistoryEntry>;

bool kept(const IntelPowerCandidateHistoryEntry& entry) {
  return entry.schema_version == kCandidateHistorySchema && std::isfinite(entry.candidate_watts) &&
         entry.reason.size() <= kCandidateReasonMaxBytes;
}

Entries load_history(platform::Environment& environment, platform::FileSystem& files,
                     const char* file) {
  auto path = hardware_tuning_file_path(environment, file);
  if (!path) return {};
  auto text = files.read_file(*path);
  if (!text) return {};
  return read_candidate_history(*text);
}

Result<void> write_history(storage::AtomicWriter& writer, platform::Environment& environment,
                           const char* file, const Entries& entries) {
  auto path = hardware_tuning_file_path(environment, file);
  if (!path) return fail(path.error());
  return storage::write_json_atomic(writer, *path, entries);
}

}  // namespace

Entries read_candidate_history(std::string_view text) {
  auto decoded = json::decode_text<Entries>(text);
  if (!decoded) return {};
  Entries entries;
  std::ranges::copy_if(*decoded, std::back_inserter(entries), kept);
  std::ranges::stable_sort(entries, std::ranges::greater{},
                           &IntelPowerCandidateHistoryEntry::measured_at_unix_ms);
  if (entries.size() > kCandidateHistoryKept) entries.resize(kCandidateHistoryKept);
  return entries;
}

Entries load_pl1_candidate_history(platform::Environment& environment,
                                   platform::FileSystem& files) {
  return load_history(environment, files, kPl1CandidateHistoryFile);
}

Entries load_pl2_candidate_history(platform::Environment& environment,
                                   platform::FileSystem& files) {
  return load_history(environment, files, kPl2CandidateHistoryFile);
}

Result<void> write_pl1_candidate_history(storage::AtomicWriter& writer,
                                         platform::Environment& environment,
                                         const Entries& entries) {
  return write_history(writer, environment, kPl1CandidateHistoryFile, entries);
}

Result<void> write_pl2_candidate_history(storage::AtomicWriter& writer,
                                         platform::Environment& environment,
                                         const Entries& entries) {
  return write_history(writer, environment, kPl2CandidateHistoryFile, entries);
}

}  // namespace kova::tuning::power_limit

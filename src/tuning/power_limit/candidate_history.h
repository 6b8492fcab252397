#pragma once
// The PL1 and PL2 candidate histories: one JSON array of candidate tests each, read
// by the applications to find the test that allows a limit. Written only by the
// paused candidate paths (and tests).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"

namespace kova::tuning::power_limit {

inline constexpr std::uint32_t kCandidateHistorySchema = 1;
inline constexpr std::size_t kCandidateHistoryKept = 20;
inline constexpr std::size_t kCandidateReasonMaxBytes = 2000;

struct IntelPowerCandidateHistoryEntry {
  std::uint32_t schema_version = kCandidateHistorySchema;
  std::uint64_t measured_at_unix_ms = 0;
  double candidate_watts = 0;
  bool accepted = false;
  // Absent or null: the test gave no score.
  std::optional<double> score;
  std::string reason;

  bool operator==(const IntelPowerCandidateHistoryEntry&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using E = IntelPowerCandidateHistoryEntry;
    return record<E>("IntelPowerCandidateHistoryEntry", field("schema_version", &E::schema_version),
                     field("measured_at_unix_ms", &E::measured_at_unix_ms),
                     field("candidate_watts", &E::candidate_watts), field("accepted", &E::accepted),
                     optional_field("score", &E::score), field("reason", &E::reason));
  }
};
using IntelPl2CandidateHistoryEntry = IntelPowerCandidateHistoryEntry;

// The entries of a history document's text that a reader keeps: schema 1, a finite
// candidate and a reason of at most 2,000 bytes, newest first by
// `measured_at_unix_ms` (equal times in file order), at most 20. A text that is not
// one array of entries gives none.
std::vector<IntelPowerCandidateHistoryEntry> read_candidate_history(std::string_view text);

// The kept entries of each history file; absent or unreadable is empty, as is a data
// folder that cannot be named.
std::vector<IntelPowerCandidateHistoryEntry> load_pl1_candidate_history(
    platform::Environment& environment, platform::FileSystem& files);
std::vector<IntelPl2CandidateHistoryEntry> load_pl2_candidate_history(
    platform::Environment& environment, platform::FileSystem& files);

// The writers of the paused candidate paths: the whole list, pretty-printed.
Result<void> write_pl1_candidate_history(
    storage::AtomicWriter& writer, platform::Environment& environment,
    const std::vector<IntelPowerCandidateHistoryEntry>& entries);
Result<void> write_pl2_candidate_history(storage::AtomicWriter& writer,
                                         platform::Environment& environment,
                                         const std::vector<IntelPl2CandidateHistoryEntry>& entries);

}  // namespace kova::tuning::power_limit

#pragma once
// The migration that a change of the recording root may ask for: every recording of
// the earlier roots copied into the new one. It copies, never moves: the originals
// stay until the user deletes the recording, which then removes every copy.
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"
#include "library/recording_copies.h"

namespace kova::audio {

struct MigrationReport {
  std::uint64_t copied = 0;
  std::uint64_t already_present = 0;
  std::uint64_t skipped_partial = 0;
  bool originals_retained = false;
  bool operator==(const MigrationReport&) const = default;
};

// The roots in order, each but the new root itself copied into `target`; the first
// failure ends it (what was copied before stays).
// `cancelled` is asked before each recording ("migration_cancelled" once it says so).
EngineResult<MigrationReport> migrate_recordings(CopyServices services, const std::vector<std::string>& roots,
                                                 const std::string& target, const CopyCancelled& cancelled = {});

json::Value migration_report_json(const MigrationReport& report);

}  // namespace kova::audio

#pragma once
// The route recovery marker, "route-recovery.json" in the engine data folder: written
// before a route starts, it says that a route ran and when, so that a later start
// still knows the user has to check the game's audio output path. It is cleared only
// after the user confirmed that check, and only when the file is exactly the one this
// process knows (the bytes it wrote or loaded): nothing else is ever deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "engine/checked_path.h"
#include "engine/engine_error.h"
#include "platform/processes.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace kova::audio {

inline constexpr const char* kRouteRecoveryFileName = "route-recovery.json";

struct RecoveryMarker {
  std::uint32_t schema_version = 1;
  std::uint64_t started_at_unix_ms = 0;
  bool operator==(const RecoveryMarker&) const = default;
};

struct MarkerAbsent {
  bool operator==(const MarkerAbsent&) const = default;
};
struct MarkerPresent {
  std::string bytes;
  bool operator==(const MarkerPresent&) const = default;
};
struct MarkerUnreadable {
  std::string reason;
  bool operator==(const MarkerUnreadable&) const = default;
};
using RecoveryMarkerState = std::variant<MarkerAbsent, MarkerPresent, MarkerUnreadable>;

// The compact record stamped with the system time (0 before 1970), written through
// the atomic document writer; the bytes written.
EngineResult<std::string> write_route_recovery_marker(platform::FileSystem& files, platform::Random& random,
                                                      platform::Processes& processes, platform::Clock& clock, const CheckedPath& folder);
// Never fails: what a start finds in `folder` (none: no folder known).
RecoveryMarkerState load_route_recovery_marker(platform::FileSystem& files, const std::optional<CheckedPath>& folder);
// Deletes the marker when it is a regular file holding exactly `expected` and a valid
// marker of version 1; a missing marker is already cleared.
EngineResult<void> clear_route_recovery_marker(platform::FileSystem& files, const CheckedPath& folder,
                                               const std::string& expected);

// Any JSON layout of the record: object (any order) or two-element array, nothing but
// white space after it; the reader's error otherwise.
Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes);
// "recovery_marker_unreadable" with the reader's text.
EngineError recovery_marker_error(const Error& error);

}  // namespace kova::audio

#pragma once
// The diagnostic export of the running governor, as the front end asks for it. It
// waits for a tick that holds the governor's lock.
#include <optional>
#include <string>

#include "core/result.h"
#include "games/resident/resident_state.h"

namespace kova::games::resident {

inline constexpr const char* kGovernorNotStarted = "Runtime Governor 尚未启动";

Result<std::string> export_governor_diagnostics(ResidentState& state, const std::optional<std::string>& export_dir);

}  // namespace kova::games::resident

#pragma once
// The fixed resource acceptance run: warm-up, readiness, a panel sample, tray
// windows hidden to the tray, three timed returns and a last panel sample, each
// written to the run folder as it is taken; then "summary.json", or "failure.json"
// when the run could not go on.
#include <cstdint>
#include <string>

#include "measure/resource/resource_acceptance.h"

namespace kova::measure {

inline constexpr const char* kRecoveryNotReady = "Startup recovery is not ready; resource check aborted";
inline constexpr const char* kScenarioMismatch =
    "Start the selected scenario before launching this check; game context does not match";

void run_joint_acceptance(const ResourceCheckServices& services, const std::string& run_folder, bool game);
// The protocol itself; the message that stopped it, if any.
Result<void> run_acceptance_protocol(const ResourceCheckServices& services, const std::string& run_folder, bool game);
// The resident status check after one tray window: the texts it found wrong.
bool resident_monitoring_stale(const games::resident::ResidentStatus& before,
                               const games::resident::ResidentStatus& after, std::uint64_t now_unix_ms);

}  // namespace kova::measure

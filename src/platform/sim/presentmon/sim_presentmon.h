#pragma once
// Intel's PresentMon as the simulated machine has it installed, or not: its two
// services, its API libraries and its console as files under Program Files, each
// built by the vendor with a version resource and the vendor's signature. The
// machine control's "presentmon" op installs or removes it as a person would.
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/files.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

inline constexpr const char* kSimPresentMonVendor = "Intel Corporation";
// The service's folder under Program Files, where its ETL logs are written too.
inline constexpr const char* kSimPresentMonServiceFolder = "Intel/PresentMonSharedService";
// What the console's image names as its program.
inline constexpr const char* kPresentMonConsoleProgram = "presentmon-console";

// {"state": "installed" | "absent", ...}; see the control's description of the op.
Result<json::Value> apply_presentmon_request(SimMachine& machine, FileSystem& files, const std::string& program_files,
                                             const json::Value& request);

}  // namespace kova::platform::sim

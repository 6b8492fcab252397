#pragma once
// Where the hardware-tuning documents lie: the folder "hardware-tuning" of the data
// folder, one file name per document.
#include <string>

#include "core/result.h"
#include "platform/environment.h"

namespace kova::tuning {

inline constexpr const char* kHardwareTuningFolder = "hardware-tuning";

// <data folder>\hardware-tuning\<name>. A data folder that cannot be named is the
// failure: no document of an elevated process is ever looked for under the current
// folder. Creates nothing.
Result<std::string> hardware_tuning_file_path(platform::Environment& environment,
                                              const std::string& name);

}  // namespace kova::tuning

namespace kova::tuning::power_limit {

inline constexpr const char* kPowerLimitProbeJournalFile = "intel-power-limit-probe.json";
inline constexpr const char* kPl2ApplicationJournalFile = "intel-pl2-application-journal.json";
inline constexpr const char* kPl1ApplicationFile = "intel-pl1-applied.json";
inline constexpr const char* kPl2ApplicationFile = "intel-pl2-applied.json";
inline constexpr const char* kPl1CandidateHistoryFile = "intel-pl1-candidate-history.json";
inline constexpr const char* kPl2CandidateHistoryFile = "intel-pl2-candidate-history.json";

Result<std::string> pl1_application_path(platform::Environment& environment);
Result<std::string> pl2_application_path(platform::Environment& environment);
Result<std::string> pl2_application_journal_path(platform::Environment& environment);
Result<std::string> power_limit_probe_journal_path(platform::Environment& environment);

}  // namespace kova::tuning::power_limit

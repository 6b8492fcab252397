#pragma once
// The power-limit documents of the hardware-tuning folder.
#include <string>

#include "core/result.h"
#include "platform/environment.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::tuning::power_limit {

using tuning::kPowerLimitProbeJournalFile;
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

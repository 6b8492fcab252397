#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {

Result<std::string> pl1_application_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kPl1ApplicationFile);
}

Result<std::string> pl2_application_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kPl2ApplicationFile);
}

Result<std::string> pl2_application_journal_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kPl2ApplicationJournalFile);
}

Result<std::string> power_limit_probe_journal_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment);
}

}  // namespace kova::tuning::power_limit

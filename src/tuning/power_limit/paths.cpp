#include "tuning/power_limit/paths.h"

#include "platform/paths.h"
#include "storage/data_folder.h"

namespace kova::tuning {

Result<std::string> hardware_tuning_file_path(platform::Environment& environment,
                                              const std::string& name) {
  auto folder = storage::data_file_path(environment, kHardwareTuningFolder);
  if (!folder) return folder;
  return platform::paths::join(*folder, name);
}

}  // namespace kova::tuning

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
  return hardware_tuning_file_path(environment, kPowerLimitProbeJournalFile);
}

}  // namespace kova::tuning::power_limit

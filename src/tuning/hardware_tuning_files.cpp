#include "tuning/hardware_tuning_files.h"

#include <algorithm>

#include "core/text.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/process_identity.h"

namespace kova::tuning {

Result<std::string> hardware_tuning_file_path(platform::Environment& environment,
                                              const std::string& name) {
  auto folder = storage::data_file_path(environment, kHardwareTuningFolder);
  if (!folder) return folder;
  return platform::paths::join(*folder, name);
}

Result<std::string> hardware_tuning_file_path(platform::Environment& environment) {
  return hardware_tuning_file_path(environment, kPowerLimitProbeJournalFile);
}

bool find_protected_game_session(platform::Processes& processes) {
  const auto list = storage::list_processes_checked(processes);
  if (!list) return true;
  return std::ranges::any_of(*list, [](const storage::ProcessListEntry& entry) {
    return std::ranges::any_of(kProtectedProcessNames, [&](std::string_view protected_name) {
      return text::equal_ignoring_ascii_case(entry.exe_name, protected_name);
    });
  });
}

std::uint64_t unix_time_ms(platform::Clock& clock) { return clock.unix_ms_or_zero(); }

}  // namespace kova::tuning

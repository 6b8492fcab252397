/*
 * Answers environment and folder queries from two maps held in memory, so the host's own variables
 * are neither read nor changed. The variables can change and are guarded by the mutex; the folder
 * map is const and read without it.
 */
#include "platform/sim/sim_environment.h"

#include "platform/paths.h"

namespace kova::platform::sim {

std::optional<std::string> SimEnvironment::get_var(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void SimEnvironment::set_var(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  vars_[name] = value;
}

void SimEnvironment::unset_var(const std::string& name) {
  std::lock_guard lock(mutex_);
  vars_.erase(name);
}

// An armed fault is reported before any lookup. An empty value counts as missing, so an empty TMP
// with TEMP set to D:\t gives D:\t plus a separator.
SysResult<std::string> SimEnvironment::temp_folder() {
  if (auto code = faults_.check("GetTempPath2W")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  for (const char* name : {"TMP", "TEMP", "USERPROFILE", "windir"}) {
    const auto it = vars_.find(name);
    if (it == vars_.end() || it->second.empty()) continue;
    std::string folder = it->second;
    if (!paths::is_separator(folder.back())) folder = paths::join(folder, "");
    return folder;
  }
  return sys_fail(win32::kPathNotFound);
}

}  // namespace kova::platform::sim

namespace kova::platform::sim {

SysResult<std::string> SimEnvironment::known_folder(KnownFolder folder) {
  if (auto code = faults_.check("SHGetKnownFolderPath")) return sys_fail(*code);
  const auto it = known_folders_.find(folder);
  if (it == known_folders_.end()) return sys_fail(win32::kFileNotFound);
  return it->second;
}

}  // namespace kova::platform::sim

#include "platform/sim/processes/sim_environment.h"

#include <algorithm>

#include "platform/paths.h"

namespace kova::platform::sim {

bool VariableNameLess::operator()(std::string_view a, std::string_view b) const {
  constexpr auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::lexicographical_compare(a, b, [&](char x, char y) { return fold(x) < fold(y); });
}

const std::string* SimEnvironment::find_locked(const std::string& name) {
  if (machine_vars_.names.contains(name)) {
    for (auto& [k, v] : machine_vars_.read())
      if (machine_vars_.names.contains(k)) vars_[k] = std::move(v);
    machine_vars_.names.clear();
  }
  const auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

std::optional<std::string> SimEnvironment::get_var(const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::string* value = find_locked(name);
  if (!value) return std::nullopt;
  return *value;
}

void SimEnvironment::set_var(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  machine_vars_.names.erase(name);
  vars_[name] = value;
}

void SimEnvironment::unset_var(const std::string& name) {
  std::lock_guard lock(mutex_);
  machine_vars_.names.erase(name);
  vars_.erase(name);
}

SysResult<std::string> SimEnvironment::temp_folder() {
  if (auto code = faults_.check("GetTempPath2W")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  for (const char* name : {"TMP", "TEMP", "USERPROFILE", "windir"}) {
    const std::string* value = find_locked(name);
    if (!value || value->empty()) continue;
    std::string folder = *value;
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

namespace kova::platform::sim {

std::expected<std::string, KnownFolderError> SimEnvironment::known_folder_path(KnownFolder folder) {
  if (auto code = faults_.check("SHGetKnownFolderPath")) {
    const bool is_hresult = (*code & 0x80000000u) != 0;
    const std::uint32_t hresult = is_hresult ? *code : hresult_from_win32(static_cast<std::int32_t>(*code));
    // A Win32 error in HRESULT form reads as that error.
    const bool win32_facility = (hresult >> 16 & 0x1FFF) == 7;
    std::string text = win32_facility ? win32_message(hresult & 0xFFFF) : std::string();
    return std::unexpected(KnownFolderError{hresult, false, text.empty() ? hresult_text(hresult, "") : text});
  }
  if (faults_.check("SHGetKnownFolderPath/lone_surrogate"))
    return std::unexpected(KnownFolderError{0, true, kLoneSurrogateText});
  const auto it = known_folders_.find(folder);
  if (it == known_folders_.end()) {
    const std::uint32_t hresult = hresult_from_win32(static_cast<std::int32_t>(win32::kFileNotFound));
    return std::unexpected(KnownFolderError{hresult, false, win32_message(win32::kFileNotFound)});
  }
  return it->second;
}

}  // namespace kova::platform::sim

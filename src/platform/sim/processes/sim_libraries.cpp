/*
 * Resolves library names and file paths to handles, and export names to made-up addresses, with a
 * load count kept per module. System modules are listed at construction with a count of 0, while a
 * file's module is entered on its first successful load. A handle is the module's base and
 * resolves only while the count is above 0. Entry points are computed from the base and the
 * export's index, so entry_of can turn an address back into a name without a table of addresses.
 */
#include "platform/sim/processes/sim_libraries.h"

#include "core/text.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {

SimLibraries::SimLibraries(FaultPlan& faults, FileSystem* files) : faults_(faults), files_(files) {
  modules_["ntdll.dll"] = {0x7FFA00000000, {"NtQueryTimerResolution", "NtSetTimerResolution",
                                            "NtQueryInformationProcess", "NtSetInformationProcess",
                                            "NtSetSystemInformation", "NtQuerySystemInformation",
                                            "RtlAdjustPrivilege"}};
  modules_["kernel32.dll"] = {0x7FFA10000000, {"GetSystemTimePreciseAsFileTime", "SetProcessInformation"}};
  modules_["user32.dll"] = {0x7FFA20000000, {"GetForegroundWindow", "EnumWindows"}};
  modules_["powrprof.dll"] = {0x7FFA30000000, {"PowerGetActiveScheme", "PowerReadACValueIndex"}};
}

SysResult<LibraryHandle> SimLibraries::load_library(const std::string& name) {
  if (auto code = faults_.check("LoadLibraryA")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = modules_.find(text::ascii_lower(name));
  if (it == modules_.end()) return sys_fail(win32::kModNotFound);
  ++it->second.loads;
  return LibraryHandle{it->second.base};
}

SysResult<LibraryHandle> SimLibraries::load_library_path(const std::string& full_path) {
  if (auto code = faults_.check("LoadLibraryExW")) return sys_fail(*code);
  return load_file(full_path);
}

SysResult<LibraryHandle> SimLibraries::load_library_ex(const std::string& path, std::uint32_t) {
  if (auto code = faults_.check("LoadLibraryExW")) return sys_fail(*code);
  return load_file(path);
}

// The file is read and parsed on each call, before the lock is taken, so a repeated load also
// fails once the file is gone or is no image any more. Its exports and resources are taken over
// only when the count is 0; a module that is already loaded keeps the ones it has.
SysResult<LibraryHandle> SimLibraries::load_file(const std::string& full_path) {
  if (!files_) return sys_fail(win32::kModNotFound);
  auto bytes = files_->read_file(full_path);
  if (!bytes) return sys_fail(bytes.error().code == win32::kAccessDenied ? win32::kAccessDenied : win32::kModNotFound);
  const auto image = read_sim_image(*bytes);
  const json::Value* exports = image ? image->resources.find("exports") : nullptr;
  if (!exports || !exports->as_array()) return sys_fail(win32::kBadExeFormat);
  std::lock_guard lock(mutex_);
  Module& m = modules_[text::ascii_lower(full_path)];
  if (m.loads == 0) {
    // A library loaded afresh: its image as it is now, at a new base.
    m.base = next_file_base_;
    next_file_base_ += 0x100000;
    m.exports.clear();
    for (const json::Value& e : *exports->as_array())
      if (e.as_string()) m.exports.push_back(*e.as_string());
    m.resources = image->resources;
  }
  ++m.loads;
  return LibraryHandle{m.base};
}

std::optional<SimLibraries::ResolvedEntry> SimLibraries::entry_of(EntryPoint entry) {
  std::lock_guard lock(mutex_);
  for (auto& [name, m] : modules_) {
    if (m.loads == 0 || entry.value < m.base + 0x1000) continue;
    // Reverses the formula of get_proc_address: with base 0x7FFB00000000, address 0x7FFB00001020
    // gives 0x20 / 0x10 = 2. Address 0x7FFB00001028 also divides to 2 but does not multiply back
    // to itself, so it matches no entry. The bound checked above keeps the unsigned subtraction
    // from wrapping.
    const std::uintptr_t index = (entry.value - m.base - 0x1000) / 0x10;
    if (index < m.exports.size() && m.base + 0x1000 + index * 0x10 == entry.value)
      return ResolvedEntry{m.exports[index], m.resources};
  }
  return std::nullopt;
}

// Call this with mutex_ held, and be done with the pointer before releasing it.
SimLibraries::Module* SimLibraries::find_by_handle(LibraryHandle library) {
  for (auto& [name, m] : modules_)
    if (m.base == library.value && m.loads > 0) return &m;
  return nullptr;
}

SysResult<EntryPoint> SimLibraries::get_proc_address(LibraryHandle library, const std::string& name) {
  if (auto code = faults_.check("GetProcAddress")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  Module* m = find_by_handle(library);
  if (!m) return sys_fail(win32::kModNotFound);
  for (std::size_t i = 0; i < m->exports.size(); ++i)
    if (m->exports[i] == name) return EntryPoint{m->base + 0x1000 + i * 0x10};
  return sys_fail(win32::kProcNotFound);
}

SysResult<void> SimLibraries::free_library(LibraryHandle library) {
  if (auto code = faults_.check("FreeLibrary")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  Module* m = find_by_handle(library);
  if (!m) return sys_fail(win32::kModNotFound);
  // find_by_handle skips modules with a count of 0, so the count cannot go negative. The entry
  // stays in the map at 0: a system module keeps its base for the next load, while load_file gives
  // a file a new one.
  --m->loads;
  return {};
}

int SimLibraries::load_count(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = modules_.find(text::ascii_lower(name));
  return it == modules_.end() ? 0 : it->second.loads;
}

}  // namespace kova::platform::sim

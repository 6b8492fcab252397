/*
 * Answers library loading and symbol lookup from a fixed in-memory table of four modules. Each
 * call of the Libraries interface first asks the fault plan for a scripted error, then works on
 * the table under one mutex. A handle is simply the module's base value, and it resolves only
 * while that module's load count is above zero, so a caller has to load before it looks up or
 * frees.
 */
#include "platform/sim/sim_libraries.h"

#include "core/text.h"

namespace kova::platform::sim {

SimLibraries::SimLibraries(FaultPlan& faults) : faults_(faults) {
  modules_["ntdll.dll"] = {0x7FFA00000000, {"NtQueryTimerResolution", "NtSetTimerResolution",
                                            "NtQueryInformationProcess", "NtSetInformationProcess",
                                            "NtSetSystemInformation", "NtQuerySystemInformation"}};
  modules_["kernel32.dll"] = {0x7FFA10000000, {"GetSystemTimePreciseAsFileTime", "SetProcessInformation"}};
  modules_["user32.dll"] = {0x7FFA20000000, {"GetForegroundWindow", "EnumWindows"}};
  modules_["powrprof.dll"] = {0x7FFA30000000, {"PowerGetActiveScheme", "PowerReadACValueIndex"}};
}

SysResult<LibraryHandle> SimLibraries::load_library(const std::string& name) {
  if (auto code = faults_.check("LoadLibraryA")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Keys are lower case and include the extension, so "NTDLL.DLL" is found and "ntdll" is not.
  const auto it = modules_.find(text::ascii_lower(name));
  if (it == modules_.end()) return sys_fail(win32::kModNotFound);
  ++it->second.loads;
  return LibraryHandle{it->second.base};
}

// Expects mutex_ to be held; the returned pointer is into modules_.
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
  // An address follows from the export's position: SetProcessInformation, at index 1 of
  // kernel32.dll, gets 0x7FFA10000000 + 0x1000 + 0x10 = 0x7FFA10001010.
  for (std::size_t i = 0; i < m->exports.size(); ++i)
    if (m->exports[i] == name) return EntryPoint{m->base + 0x1000 + i * 0x10};
  return sys_fail(win32::kProcNotFound);
}

SysResult<void> SimLibraries::free_library(LibraryHandle library) {
  if (auto code = faults_.check("FreeLibrary")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  Module* m = find_by_handle(library);
  if (!m) return sys_fail(win32::kModNotFound);
  // Cannot go below zero, as the lookup above rejects a module with no loads left.
  --m->loads;
  return {};
}

int SimLibraries::load_count(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = modules_.find(text::ascii_lower(name));
  return it == modules_.end() ? 0 : it->second.loads;
}

}  // namespace kova::platform::sim

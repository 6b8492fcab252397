#include "platform/sim/sim_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "platform/posix/files.h"
#include "platform/sim/sim_process_model.h"

namespace kova::platform::sim {

SimMachine::SimMachine(MachineState initial, Clock& clock, FaultPlan& faults, std::string state_path)
    : state_(std::move(initial)), clock_(clock), faults_(faults), state_path_(std::move(state_path)) {
  // A machine seeded from a profile has been running since the first time it is
  // opened; that boot is kept, so later opens find the same boot.
  if (state_.boot.count == 0) {
    state_.boot = {clock_.unix_ms(), 1};
    persist_locked();
  }
}

void SimMachine::reboot() {
  mutate([&](MachineState& s) {
    s.boot.started_unix_ms = clock_.unix_ms();
    ++s.boot.count;
  });
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    hooks = boot_hooks_;
  }
  for (const auto& hook : hooks) hook();
}

void SimMachine::add_boot_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  boot_hooks_.push_back(std::move(hook));
}

std::uint32_t SimMachine::start_process(SimProcess process) {
  std::uint32_t pid = 0;
  const std::uint64_t now = clock_.precise_filetime();
  mutate([&](MachineState& s) { pid = add_process(s, std::move(process), now).value_or(0); });
  return pid;
}

std::uint32_t SimMachine::start_process_with_pid(std::uint32_t pid, SimProcess process) {
  exit_process(pid);
  process.pid = pid;
  return start_process(std::move(process));
}

bool SimMachine::exit_process(std::uint32_t pid, std::uint32_t exit_code) {
  bool found = false;
  const std::uint64_t now = clock_.precise_filetime();
  mutate([&](MachineState& s) { found = end_process(s, pid, exit_code, now); });
  return found;
}

std::uint64_t SimMachine::add_window(SimWindow window) {
  std::uint64_t handle = 0;
  mutate([&](MachineState& s) {
    if (window.handle == 0) {
      window.handle = s.next_window_handle;
      s.next_window_handle += 0x10;
    }
    handle = window.handle;
    s.windows.push_back(window);
  });
  return handle;
}

void SimMachine::set_foreground_window(std::optional<std::uint64_t> handle) {
  mutate([&](MachineState& s) { s.foreground_window = handle; });
}

MachineState SimMachine::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimMachine::mutate(const std::function<void(MachineState&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
  persist_locked();
}

void SimMachine::persist_locked() {
  if (state_path_.empty()) return;
  // The machine's own bookkeeping bypasses the armed faults: they belong to the
  // program under test, not to the simulator.
  posix::PosixFileSystem files;
  const std::string text = encode_machine_state(state_);
  // One temporary file per process: several runs of the executable may open the same
  // machine at once, and each must replace the state file with a whole one.
  const std::string tmp = state_path_ + "." + std::to_string(getpid()) + ".tmp";
  if (files.write_whole(tmp, text)) (void)files.replace_file(tmp, state_path_);
}

// --- windows ---------------------------------------------------------------------

std::optional<WindowHandle> SimUserWindows::foreground_window() {
  return machine_.with_state([](const MachineState& s) -> std::optional<WindowHandle> {
    if (!s.foreground_window) return std::nullopt;
    return WindowHandle{static_cast<std::uintptr_t>(*s.foreground_window)};
  });
}

std::uint32_t SimUserWindows::window_process_id(WindowHandle window) {
  return machine_.with_state([&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.pid;
    return std::uint32_t{0};
  });
}

bool SimUserWindows::is_window_visible(WindowHandle window) {
  return machine_.with_state([&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.visible;
    return false;
  });
}

SysResult<void> SimUserWindows::enum_windows(const std::function<bool(WindowHandle)>& visit) {
  const auto handles = machine_.with_state([](const MachineState& s) {
    std::vector<std::uint64_t> out;
    for (const auto& w : s.windows) out.push_back(w.handle);
    return out;
  });
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // A fault armed for EnumWindows cuts the enumeration short after the windows
    // already visited, as a failing enumeration does.
    if (auto code = machine_.faults().check("EnumWindows")) return sys_fail(*code);
    if (!visit(WindowHandle{static_cast<std::uintptr_t>(handles[i])})) break;
  }
  return {};
}

// --- libraries -------------------------------------------------------------------

SimLibraries::SimLibraries(FaultPlan& faults) : faults_(faults) {
  modules_["ntdll.dll"] = {0x7FFA00000000, {"NtQueryTimerResolution", "NtSetTimerResolution",
                                            "NtQueryInformationProcess", "NtSetInformationProcess",
                                            "NtSetSystemInformation", "NtQuerySystemInformation",
                                            "RtlAdjustPrivilege"}};
  modules_["kernel32.dll"] = {0x7FFA10000000, {"GetSystemTimePreciseAsFileTime", "SetProcessInformation"}};
  modules_["user32.dll"] = {0x7FFA20000000, {"GetForegroundWindow", "EnumWindows"}};
  modules_["powrprof.dll"] = {0x7FFA30000000, {"PowerGetActiveScheme", "PowerReadACValueIndex"}};
}

namespace {
}  // namespace

SysResult<LibraryHandle> SimLibraries::load_library(const std::string& name) {
  if (auto code = faults_.check("LoadLibraryA")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = modules_.find(text::ascii_lower(name));
  if (it == modules_.end()) return sys_fail(win32::kModNotFound);
  ++it->second.loads;
  return LibraryHandle{it->second.base};
}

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
  --m->loads;
  return {};
}

int SimLibraries::load_count(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = modules_.find(text::ascii_lower(name));
  return it == modules_.end() ? 0 : it->second.loads;
}

}  // namespace kova::platform::sim

/*
 * Answers the Win32 process and window calls from the simulated machine's state. Apart from
 * close_handle, a call on an open process first asks the machine's faults for an armed error, then
 * has the running process check the handle and its rights, and last finds the process by pid and
 * creation time. Where it matters whether a process runs, that is judged against a clock time read
 * once per call, or once per pass in wait. open_process makes the handles these calls take; the
 * window calls read the windows area and use no handle table.
 */
#include "platform/sim/processes/sim_processes.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {
namespace {

// A wait on a process that ends only by another's hand looks again this often.
constexpr std::uint64_t kWaitSlice = 10 * 10'000;  // 100-ns units

// Runs `read` on the process instance a handle names, as the machine holds it now;
// nullopt when the machine no longer keeps it.
template <class F>
auto read_instance(SimMachine& machine, const SimHandle& h, F&& read) {
  using R = decltype(read(std::declval<const SimProcess&>()));
  // The result type is what `read` returns by value, so nothing points into the machine's state
  // once with_state is left. When `read` itself answers an optional, the two stay apart: an empty
  // outer one means the instance is gone, an empty inner one is the reader's own answer.
  return machine.with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<R> {
    if (const SimProcess* p = find_instance(s, h.pid, h.process_creation)) return read(*p);
    return std::nullopt;
  });
}

}  // namespace

SysResult<std::vector<ToolhelpProcessEntry>> SimProcesses::snapshot() {
  if (auto code = self_.machine().faults().check("CreateToolhelp32Snapshot")) return sys_fail(*code);
  // One time serves the whole snapshot, so processes and their threads are judged at the same
  // moment.
  const std::uint64_t now = self_.now();
  return self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    std::vector<ToolhelpProcessEntry> out;
    for (const auto& p : s.processes) {
      // A listed process may already be past its scheduled end, because reading the state does not
      // reap it.
      if (!process_runs(p, now)) continue;
      ToolhelpProcessEntry e;
      e.exe_file = text::utf8_to_utf16(p.exe_name);
      // The limit counts UTF-16 units, so it is applied after the conversion: a name of 300 units
      // keeps its first 260.
      if (e.exe_file.size() > 260) e.exe_file.resize(260);
      e.process_id = p.pid;
      e.parent_process_id = p.parent_pid;
      for (const SimThread& t : p.threads) e.thread_count += thread_runs(p, t, now) ? 1 : 0;
      out.push_back(std::move(e));
    }
    return out;
  });
}

SysResult<ProcessHandle> SimProcesses::open_process(std::uint32_t pid, std::uint32_t access) {
  if (auto code = self_.machine().faults().check("OpenProcess")) return sys_fail(*code);
  // The idle process cannot be opened at all.
  if (pid == 0) return sys_fail(win32::kInvalidParameter);
  const std::uint32_t own = self_.pid();
  const std::uint64_t now = self_.now();
  // The opener and the target are looked up in the same state, so the access decision rests on one
  // consistent picture of both.
  auto opened = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> SysResult<SimHandle> {
    const Opener opener = opener_in(s, own);
    const SimProcess* p = find_running(s, pid, now);
    // OpenProcess answers ERROR_INVALID_PARAMETER for an id no process has.
    if (!p) return sys_fail(win32::kInvalidParameter);
    auto granted = grant_process_access(*p, access, opener);
    if (!granted) return std::unexpected(granted.error());
    SimHandle h;
    h.kind = HandleKind::process;
    // Later calls compare the rights they need with what was granted here, not with the access
    // asked for.
    h.granted = *granted;
    h.pid = p->pid;
    // A pid can be reused after its holder ended. With the creation time beside it, the handle
    // keeps naming this instance and never a later process with the same pid.
    h.process_creation = p->creation_filetime;
    return h;
  });
  if (!opened) return std::unexpected(opened.error());
  // The table gets its entry last, so a refused open leaves no handle behind.
  return ProcessHandle{self_.handles().add(std::move(*opened))};
}

SysResult<ProcessTimes> SimProcesses::process_times(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessTimes")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  auto times = read_instance(self_.machine(), *h, [&](const SimProcess& p) {
    const CpuTimes cpu = process_cpu_times(p, now);
    // exit_filetime can hold a scheduled end while the process still runs, so the exit time is
    // reported as 0 until that end has come.
    return ProcessTimes{p.creation_filetime, process_runs(p, now) ? 0 : p.exit_filetime, cpu.kernel, cpu.user};
  });
  // The handle passed its check, but the machine keeps a limited number of ended processes, so the
  // instance may be gone by now.
  if (!times) return sys_fail(win32::kInvalidHandle);
  return *times;
}

SysResult<IoCounters> SimProcesses::io_counters(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessIoCounters")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  auto totals = read_instance(self_.machine(), *h, [&](const SimProcess& p) { return process_io_totals(p, now); });
  if (!totals) return sys_fail(win32::kInvalidHandle);
  return *totals;
}

SysResult<std::u16string> SimProcesses::full_image_name(ProcessHandle process, std::size_t capacity) {
  if (auto code = self_.machine().faults().check("QueryFullProcessImageNameW")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  auto image = read_instance(self_.machine(), *h, [](const SimProcess& p) { return p.image_path; });
  if (!image) return sys_fail(win32::kInvalidHandle);
  // Kernel-side processes (System, Registry) have no Win32 image path.
  if (image->empty()) return sys_fail(win32::kGenFailure);
  std::u16string path = text::utf8_to_utf16(*image);
  // The capacity has to cover a terminator that the returned string does not count: a path of 20
  // units needs a capacity of 21.
  if (path.size() + 1 > capacity) return sys_fail(win32::kInsufficientBuffer);
  return path;
}

SysResult<std::uint32_t> SimProcesses::exit_code(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetExitCodeProcess")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  auto code = read_instance(self_.machine(), *h,
                            [&](const SimProcess& p) { return process_runs(p, now) ? kStillActive : p.exit_code; });
  if (!code) return sys_fail(win32::kInvalidHandle);
  return *code;
}

SysResult<void> SimProcesses::terminate(ProcessHandle process, std::uint32_t exit_code) {
  if (auto code = self_.machine().faults().check("TerminateProcess")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessTerminate);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  bool ended = false;
  // Ending a process also ends its threads, windows and timer requests, hence a change of the
  // process-scoped areas and not of the processes area alone.
  self_.machine().mutate(kProcessScopedAreas, [&](MachineState& s) {
    const SimProcess* p = find_running(s, h->pid, now);
    // find_running goes by pid alone. Without comparing creation times, a handle to an ended
    // process would end whichever program holds its pid now.
    if (p && p->creation_filetime == h->process_creation) ended = end_running_process(s, h->pid, exit_code, now);
  });
  // A process that already ended cannot be ended again.
  if (!ended) return sys_fail(win32::kAccessDenied);
  return {};
}

SysResult<WaitOutcome> SimProcesses::wait(ProcessHandle process, std::uint32_t timeout_ms) {
  if (auto code = self_.machine().faults().check("WaitForSingleObject")) return sys_fail(*code);
  auto h = self_.process_handle(process, kSynchronize);
  if (!h) return std::unexpected(h.error());
  Clock& clock = self_.machine().clock();
  const std::uint64_t start = clock.precise_filetime();
  const bool forever = timeout_ms == kInfinite;
  // Filetimes count 100-ns units, 10,000 to the millisecond: a timeout of 250 ms lies 2,500,000
  // units after the start. For kInfinite the sum is formed too, but `forever` keeps it from being
  // used.
  const std::uint64_t deadline = start + std::uint64_t{timeout_ms} * 10'000;
  for (;;) {
    const std::uint64_t now = clock.precise_filetime();
    // The process's scheduled end (0: none), or nullopt once it ended.
    auto end = read_instance(self_.machine(), *h, [&](const SimProcess& p) -> std::optional<std::uint64_t> {
      if (!process_runs(p, now)) return std::nullopt;
      return p.exit_filetime;
    });
    // An instance the machine no longer keeps counts as ended. This test comes before the
    // deadline's, so a process that ended just as the time ran out is signaled, and a timeout of 0
    // still reports the current state without sleeping.
    if (!end || !*end) return WaitOutcome::signaled;
    if (!forever && now >= deadline) return WaitOutcome::timed_out;
    // Sleep up to the process's own end or the deadline, whichever comes first, and
    // never longer than a slice: another program may end it sooner.
    std::uint64_t until = now + kWaitSlice;
    if (**end != 0) until = std::min(until, **end);
    if (!forever) until = std::min(until, deadline);
    // The deadline lies after `now` here, since the check above has returned otherwise. A full
    // slice is 100,000 units, or 10 ms: with no scheduled end, a 25 ms wait sleeps about 10, 10
    // and 5 ms.
    clock.sleep_for(std::chrono::nanoseconds((until - now) * 100));
  }
}

SysResult<void> SimProcesses::close_handle(ProcessHandle process) {
  // The lookup names the kind, so a thread's handle is refused here and stays open.
  if (!self_.handles().get(process.value, HandleKind::process)) return sys_fail(win32::kInvalidHandle);
  self_.handles().close(process.value);
  return {};
}

SysResult<std::uint32_t> SimProcesses::session_id(std::uint32_t pid) {
  if (auto code = self_.machine().faults().check("ProcessIdToSessionId")) return sys_fail(*code);
  const std::uint64_t now = self_.now();
  auto session = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    // This call takes a pid and not a handle, so no rights are checked, and an ended process is
    // not found even if the machine still keeps it.
    if (const SimProcess* p = find_running(s, pid, now)) return p->session_id;
    return std::nullopt;
  });
  if (!session) return sys_fail(win32::kInvalidParameter);
  return *session;
}

std::uint32_t SimProcesses::current_process_id() { return self_.pid(); }

std::size_t SimProcesses::open_handle_count() {
  return self_.handles().open_count(HandleKind::process) + self_.handles().open_count(HandleKind::thread) +
         self_.handles().open_count(HandleKind::thread_snapshot);
}

// --- windows -----------------------------------------------------------------------

std::optional<WindowHandle> SimUserWindows::foreground_window() {
  return machine_.with_state(MachineArea::windows, [](const MachineState& s) -> std::optional<WindowHandle> {
    // Having no foreground window is a normal state, answered as nullopt and not as an error.
    if (!s.foreground_window) return std::nullopt;
    return WindowHandle{static_cast<std::uintptr_t>(*s.foreground_window)};
  });
}

std::uint32_t SimUserWindows::window_process_id(WindowHandle window) {
  return machine_.with_state(MachineArea::windows, [&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.pid;
    // 0 stands for a window the machine does not list.
    return std::uint32_t{0};
  });
}

bool SimUserWindows::is_window_visible(WindowHandle window) {
  return machine_.with_state(MachineArea::windows, [&](const MachineState& s) {
    for (const auto& w : s.windows)
      if (w.handle == window.value) return w.visible;
    return false;
  });
}

SysResult<void> SimUserWindows::enum_windows(const std::function<bool(WindowHandle)>& visit) {
  // The handles are copied first, so `visit` runs outside with_state and may itself call back for
  // a window's process or visibility. The list is fixed from then on: a window that closes
  // meanwhile is still visited, a new one is not.
  const auto handles = machine_.with_state(MachineArea::windows, [](const MachineState& s) {
    std::vector<std::uint64_t> out;
    for (const auto& w : s.windows) out.push_back(w.handle);
    return out;
  });
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // A fault armed for EnumWindows cuts the enumeration short after the windows
    // already visited, as a failing enumeration does.
    if (auto code = machine_.faults().check("EnumWindows")) return sys_fail(*code);
    // A visitor that answers false stops the walk, and the call still succeeds.
    if (!visit(WindowHandle{static_cast<std::uintptr_t>(handles[i])})) break;
  }
  return {};
}

}  // namespace kova::platform::sim

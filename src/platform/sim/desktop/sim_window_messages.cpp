/*
 * Runs window classes, windows, timers and the message wait of the simulated machine. A window
 * lives in two places: the machine's state, where other code can find it, and windows_, which
 * remembers the thread that made it. That thread alone receives its messages and may destroy it.
 * get_message polls the registered sources first and the timers second, then sleeps on the machine
 * clock until something is due. mutex_ guards the classes, windows and timers, and is released
 * before calls into the machine, the clock or a source.
 */
#include "platform/sim/desktop/sim_window_messages.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "platform/sim/timing/sim_process_areas.h"
#include "platform/sim/timing/sim_timing.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kUserTimerMaximumMs = 0x7FFFFFFF;

}  // namespace

SysResult<std::uint16_t> SimWindowMessages::register_class(const WindowClassSpec& spec) {
  if (auto code = faults_.check("RegisterClassW")) return sys_fail(*code);
  if (spec.class_name.empty()) return sys_fail(win32::kInvalidParameter);
  std::lock_guard lock(mutex_);
  // The lowered name is the key, so "Main" and "MAIN" are one class and the second registration
  // fails.
  const std::string key = text::ascii_lower(spec.class_name);
  if (classes_.contains(key)) return sys_fail(win32::kClassAlreadyExists);
  const std::uint16_t atom = next_atom_++;
  classes_[key] = atom;
  return atom;
}

SysResult<WindowHandle> SimWindowMessages::create_window(const WindowCreateSpec& spec) {
  if (auto code = faults_.check("CreateWindowExW")) return sys_fail(*code);
  {
    // This lock ends before owns_window below, which takes the same non-recursive mutex; holding
    // it across that call would deadlock.
    std::lock_guard lock(mutex_);
    if (!classes_.contains(text::ascii_lower(spec.class_name)))
      return sys_fail(win32::kCannotFindWindowClass);
  }
  if (spec.parent.value != 0 && !owns_window(spec.parent))
    return sys_fail(win32::kInvalidWindowHandle);
  const std::uint32_t pid = machine_.self_pid();
  // The handle comes from add_window; the 0 in the record is only a placeholder for it.
  const std::uint64_t handle =
      machine_.add_window(SimWindow{.handle = 0,
                                    .pid = pid,
                                    .visible = (spec.style & kWsVisible) != 0,
                                    .minimized = false,
                                    .title = spec.title});
  std::lock_guard lock(mutex_);
  // The creating thread becomes the owner that destroy_window and selected_windows compare
  // against.
  windows_[handle] = Window{std::this_thread::get_id()};
  return WindowHandle{static_cast<std::uintptr_t>(handle)};
}

bool SimWindowMessages::owns_window(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return windows_.contains(window.value);
}

SysResult<void> SimWindowMessages::destroy_window(WindowHandle window) {
  if (auto code = faults_.check("DestroyWindow")) return sys_fail(*code);
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(window.value);
    if (it == windows_.end()) return sys_fail(win32::kInvalidWindowHandle);
    // As in Win32, a thread cannot destroy a window that another thread made.
    if (it->second.owner != std::this_thread::get_id()) return sys_fail(win32::kAccessDenied);
    windows_.erase(it);
    // The timers go in the same locked step as the window, so none is left naming a dead handle.
    std::erase_if(timers_, [&](const Timer& t) { return t.window == window.value; });
  }
  machine_.mutate(MachineArea::windows, [&](MachineState& s) {
    std::erase_if(s.windows, [&](const SimWindow& w) { return w.handle == window.value; });
    if (s.foreground_window == window.value) s.foreground_window.reset();
  });
  // Sources hear of it last, with the mutex free and the window gone from both places, so
  // owns_window already answers false if a source asks.
  for (SimMessageSource* source : sources_) source->window_destroyed(window);
  return {};
}

// Reads the timer resolution in force at this moment; a later change of resolution does not move a
// due time already computed.
std::uint64_t SimWindowMessages::timer_due_ns(std::uint64_t now_ns, std::uint32_t elapse_ms) {
  const auto resolution =
      machine_.with_state(MachineArea::timer | MachineArea::processes,
                          [](const MachineState& s) { return timer_resolution_in_force(s); });
  return now_ns + SimPerformanceTiming::until_wake_ns(now_ns, elapse_ms, resolution);
}

SysResult<std::uintptr_t> SimWindowMessages::set_timer(WindowHandle window, std::uintptr_t id,
                                                       std::uint32_t elapse_ms) {
  if (auto code = faults_.check("SetTimer")) return sys_fail(*code);
  // An elapse of 0 is raised to the minimum rather than refused, and the clamped value is also the
  // period kept for later signals.
  const std::uint32_t elapse = std::clamp(elapse_ms, kUserTimerMinimumMs, kUserTimerMaximumMs);
  // Worked out before the lock is taken, because it reads the machine's state. Only this first
  // signal is placed by the system timer; get_message sets the later ones.
  const std::uint64_t due = timer_due_ns(clock_.monotonic_ns(), elapse);
  std::lock_guard lock(mutex_);
  if (!windows_.contains(window.value)) return sys_fail(win32::kInvalidWindowHandle);
  // Setting a timer the window has already replaces it.
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window.value && t.id == id; });
  // A replaced timer goes to the back of the list, and get_message takes the first due timer in
  // list order.
  timers_.push_back(Timer{window.value, id, elapse, due});
  return id;
}

SysResult<void> SimWindowMessages::kill_timer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  const auto removed = std::erase_if(
      timers_, [&](const Timer& t) { return t.window == window.value && t.id == id; });
  if (removed == 0) return sys_fail(win32::kInvalidTimerId);
  return {};
}

// A filter naming another thread's window yields an empty list, just as an unknown handle does.
std::vector<std::uint64_t> SimWindowMessages::selected_windows(WindowHandle filter) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (const auto& [handle, w] : windows_)
    if (w.owner == std::this_thread::get_id() && (filter.value == 0 || filter.value == handle))
      out.push_back(handle);
  return out;
}

// Returns 1 with a message, or -1 once the calling thread has no window that the filter selects.
// The windows are looked up anew on each pass, so a change made during a sleep is seen.
std::int32_t SimWindowMessages::get_message(WindowMessage& out, WindowHandle filter) {
  for (;;) {
    const std::vector<std::uint64_t> windows = selected_windows(filter);
    if (windows.empty()) return -1;
    const std::uint64_t now = clock_.monotonic_ns();
    // The sleep is capped at the recheck interval. With now at 100 ms and a timer due at 108 ms it
    // lasts 8 ms; with nothing due before 120 ms it lasts 20 ms.
    std::uint64_t wake = now + kRecheckNs;
    // Input first: a timer's message is made only when nothing else waits.
    for (std::uint64_t handle : windows) {
      for (SimMessageSource* source : sources_) {
        const auto pending =
            source->next_for(WindowHandle{static_cast<std::uintptr_t>(handle)}, now);
        if (!pending) continue;
        // The first due message in window and source order wins, even if a later one fell due
        // earlier. A message still in the future is not taken; it only shortens the sleep.
        if (pending->due_ns <= now) {
          out = source->take(*pending);
          return 1;
        }
        wake = std::min(wake, pending->due_ns);
      }
    }
    {
      std::lock_guard lock(mutex_);
      for (Timer& t : timers_) {
        if (std::find(windows.begin(), windows.end(), t.window) == windows.end()) continue;
        if (t.due_ns <= now) {
          out =
              WindowMessage{WindowHandle{static_cast<std::uintptr_t>(t.window)}, kWmTimer, t.id, 0};
          // A timer that fell behind signals once, then keeps its period from now.
          t.due_ns = now + std::uint64_t{t.elapse_ms} * 1'000'000;
          return 1;
        }
        wake = std::min(wake, t.due_ns);
      }
    }
    // Anything already due has returned by now, so wake lies after now and the unsigned difference
    // cannot wrap. The mutex is free here, which lets other threads set or kill timers meanwhile.
    clock_.sleep_for(std::chrono::nanoseconds(wake - now));
  }
}

std::int64_t SimWindowMessages::dispatch_message(const WindowMessage&) {
  // Every window here has the default window procedure, which handles WM_INPUT and
  // WM_TIMER by returning 0.
  return 0;
}

}  // namespace kova::platform::sim

#pragma once
// Windows and message queues of the simulated machine's threads. A window made here
// is a top-level window of the machine (EnumWindows finds it, hidden unless created
// visible) that belongs to the thread that made it. Messages come from the window's
// timers and from the machine's input (a `SimMessageSource`), each when its time on
// the machine clock has come: GetMessageW waits on that clock for the next one.
// Class registration, window creation and destruction and timers fail by name through the fault
// plan.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_machine.h"
#include "platform/window_messages.h"

namespace kova::platform::sim {

// A message a source has for a window, due at `due_ns` on the monotonic clock.
struct SimPendingMessage {
  std::uint64_t due_ns = 0;
  WindowMessage message;
};

class SimMessageSource {
 public:
  virtual ~SimMessageSource() = default;
  // The next message for `window`; nullopt while none is coming (asked again later,
  // as the machine may change meanwhile).
  virtual std::optional<SimPendingMessage> next_for(WindowHandle window, std::uint64_t now_ns) = 0;
  // The message `next_for` gave leaves the queue: the form the thread receives.
  virtual WindowMessage take(const SimPendingMessage& pending) = 0;
  virtual void window_destroyed(WindowHandle window) = 0;
};

class SimWindowMessages final : public WindowMessages {
 public:
  SimWindowMessages(SimMachine& machine, Clock& clock, FaultPlan& faults)
      : machine_(machine), clock_(clock), faults_(faults) {}
  SysResult<std::uint16_t> register_class(const WindowClassSpec& spec) override;
  SysResult<WindowHandle> create_window(const WindowCreateSpec& spec) override;
  SysResult<void> destroy_window(WindowHandle window) override;
  SysResult<std::uintptr_t> set_timer(WindowHandle window, std::uintptr_t id,
                                      std::uint32_t elapse_ms) override;
  SysResult<void> kill_timer(WindowHandle window, std::uintptr_t id) override;
  std::int32_t get_message(WindowMessage& out, WindowHandle filter) override;
  std::int64_t dispatch_message(const WindowMessage& message) override;

  // Set before any thread waits for messages.
  void add_source(SimMessageSource* source) { sources_.push_back(source); }
  // Whether `window` is a live window of this process (of any of its threads).
  bool owns_window(WindowHandle window);

  // A waiting thread looks at the machine again at least this often, so that a
  // change made meanwhile (the mouse starts moving) reaches it.
  static constexpr std::uint64_t kRecheckNs = 20'000'000;

 private:
  struct Window {
    std::thread::id owner;
  };
  struct Timer {
    std::uint64_t window = 0;
    std::uintptr_t id = 0;
    std::uint32_t elapse_ms = 0;
    std::uint64_t due_ns = 0;
  };

  // When a timer set now for `elapse_ms` first signals: on a tick of the system timer.
  std::uint64_t timer_due_ns(std::uint64_t now_ns, std::uint32_t elapse_ms);
  // The calling thread's windows `filter` selects; empty when it names none of them.
  std::vector<std::uint64_t> selected_windows(WindowHandle filter);

  SimMachine& machine_;
  Clock& clock_;
  FaultPlan& faults_;
  std::vector<SimMessageSource*> sources_;
  std::mutex mutex_;
  // Class names as registered, compared without regard to case.
  std::map<std::string, std::uint16_t> classes_;
  std::uint16_t next_atom_ = 0xC000;
  std::map<std::uint64_t, Window> windows_;
  std::vector<Timer> timers_;
};

}  // namespace kova::platform::sim

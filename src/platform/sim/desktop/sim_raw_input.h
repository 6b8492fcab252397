#pragma once
// Raw input of the simulated machine: a window registered for the mouse receives a
// WM_INPUT for each report of the machine's mouse (sim_mouse.h) made after the
// registration, at the report's time on the machine clock: while it is the
// foreground window, or always with RIDEV_INPUTSINK. A report the window could not
// receive is gone. RegisterRawInputDevices and GetRawInputData fail by name through
// the fault plan.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/raw_input.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/desktop/sim_window_messages.h"

namespace kova::platform::sim {

class SimRawInput final : public RawInput, public SimMessageSource {
 public:
  SimRawInput(SimMachine& machine, Clock& clock, FaultPlan& faults, SimWindowMessages& windows);
  SysResult<void> register_devices(std::span<const RawInputDevice> devices) override;
  SysResult<std::uint32_t> get_data(std::uintptr_t input, std::uint32_t command,
                                    std::span<std::byte> data, std::uint32_t& size,
                                    std::uint32_t header_size) override;

  std::optional<SimPendingMessage> next_for(WindowHandle window, std::uint64_t now_ns) override;
  WindowMessage take(const SimPendingMessage& pending) override;
  void window_destroyed(WindowHandle window) override;

 private:
  struct MouseRegistration {
    WindowHandle target;
    std::uint32_t flags = 0;
    std::uint64_t registered_filetime = 0;
    // The next report to deliver, counted for the mouse as it was since `counted_since`.
    std::uint64_t next_report = 0;
    std::uint64_t counted_since = 0;
    bool counted = false;
    std::uint64_t last_delivered_filetime = 0;
  };
  struct MachineView {
    SimMouse mouse;
    std::optional<std::uint64_t> foreground;
    std::uint64_t read_at_ns = 0;
    bool read = false;
  };
  struct Input {
    std::uint64_t wparam = 0;
    std::uint64_t report = 0;
  };

  // The mouse and the foreground window as the machine has them, looked at again
  // after SimWindowMessages::kRecheckNs.
  const MachineView& view(std::uint64_t now_ns);

  SimMachine& machine_;
  Clock& clock_;
  FaultPlan& faults_;
  SimWindowMessages& windows_;
  std::mutex mutex_;
  std::optional<MouseRegistration> mouse_;
  MachineView view_;
  // Inputs stay readable for a while after their message.
  std::map<std::uintptr_t, Input> inputs_;
  std::uintptr_t next_input_ = 0x2A0041;
};

}  // namespace kova::platform::sim

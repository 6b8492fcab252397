/*
 * Turns the simulated mouse's reports into WM_INPUT messages on demand; nothing is queued ahead of
 * time. register_devices keeps at most one mouse registration, next_for works out the next report
 * due to its window without using it up, and take uses it up and swaps the report number in lparam
 * for an input handle. get_data later reads that input by its handle. The registration, the cached
 * machine view and the inputs share mutex_.
 */
#include "platform/sim/desktop/sim_raw_input.h"

#include <cstring>

#include "platform/sim/desktop/sim_mouse.h"

namespace kova::platform::sim {
namespace {

constexpr std::size_t kKeptInputs = 64;
// The mouse's device handle as GetRawInputDeviceList would name it.
constexpr std::uint64_t kMouseDevice = 0x10041;

// Writes the lowest byte first: 0x10041 becomes 41 00 01 00.
void put_u32(std::byte* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(v >> (8 * i));
}
void put_u64(std::byte* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::byte>(v >> (8 * i));
}

}  // namespace

SimRawInput::SimRawInput(SimMachine& machine, Clock& clock, FaultPlan& faults,
                         SimWindowMessages& windows)
    : machine_(machine), clock_(clock), faults_(faults), windows_(windows) {
  windows_.add_source(this);
}

SysResult<void> SimRawInput::register_devices(std::span<const RawInputDevice> devices) {
  if (auto code = faults_.check("RegisterRawInputDevices")) return sys_fail(*code);
  if (devices.empty()) return sys_fail(win32::kInvalidParameter);
  // Every entry is checked before any takes effect.
  for (const RawInputDevice& d : devices) {
    // A removal must name no window, a sink must name one, and a window that is named must belong
    // to this process.
    if (d.usage_page == 0) return sys_fail(win32::kInvalidParameter);
    const bool remove = (d.flags & kRidevRemove) != 0;
    if (remove && d.target.value != 0) return sys_fail(win32::kInvalidParameter);
    if ((d.flags & kRidevInputSink) != 0 && d.target.value == 0)
      return sys_fail(win32::kInvalidParameter);
    if (d.target.value != 0 && !windows_.owns_window(d.target))
      return sys_fail(win32::kInvalidWindowHandle);
  }
  const std::uint64_t now = clock_.precise_filetime();
  std::lock_guard lock(mutex_);
  for (const RawInputDevice& d : devices) {
    // Entries for other devices pass the checks but register nothing. With several mouse entries
    // the last one decides, and a new registration replaces the old one with its counters.
    if (d.usage_page != kHidUsagePageGeneric || d.usage != kHidUsageGenericMouse) continue;
    if ((d.flags & kRidevRemove) != 0)
      mouse_.reset();
    else
      mouse_ = MouseRegistration{.target = d.target, .flags = d.flags, .registered_filetime = now};
    // A registration starts from the device as it is now.
    view_.read = false;
  }
  return {};
}

// The caller holds mutex_, which also guards the returned reference. A change of mouse or
// foreground window can go unseen for up to kRecheckNs.
const SimRawInput::MachineView& SimRawInput::view(std::uint64_t now_ns) {
  if (!view_.read || now_ns >= view_.read_at_ns + SimWindowMessages::kRecheckNs) {
    machine_.with_state(MachineArea::devices | MachineArea::windows, [&](const MachineState& s) {
      view_.mouse = s.mouse;
      view_.foreground = s.foreground_window;
    });
    view_.read_at_ns = now_ns;
    view_.read = true;
  }
  return view_;
}

std::optional<SimPendingMessage> SimRawInput::next_for(WindowHandle window, std::uint64_t now_ns) {
  std::lock_guard lock(mutex_);
  if (!mouse_ || mouse_->target != window) return std::nullopt;
  MouseRegistration& reg = *mouse_;
  const MachineView& seen = view(now_ns);
  const std::uint64_t now_filetime = clock_.precise_filetime();
  const bool foreground = seen.foreground == window.value;
  // A changed mouse numbers its reports from 0 again, so the old next_report means nothing.
  // Counting resumes after the later of the registration and the last delivery, so earlier reports
  // are not delivered again.
  if (!reg.counted || reg.counted_since != seen.mouse.since_filetime) {
    reg.next_report = first_mouse_report_after(
        seen.mouse, std::max(reg.registered_filetime, reg.last_delivered_filetime));
    reg.counted_since = seen.mouse.since_filetime;
    reg.counted = true;
  }
  // Reports made while the window could not receive them are lost to it.
  if (!foreground && (reg.flags & kRidevInputSink) == 0) {
    // Moving the counter up to now on each such call keeps a backlog from arriving when the window
    // returns to the foreground.
    reg.next_report = first_mouse_report_after(seen.mouse, now_filetime);
    return std::nullopt;
  }
  for (;;) {
    const auto at = mouse_report_filetime(seen.mouse, reg.next_report);
    if (!at) return std::nullopt;
    // A report that strayed before the registration never reaches the window.
    if (*at <= reg.registered_filetime) {
      ++reg.next_report;
      continue;
    }
    // FILETIME units are 100 ns, so a report 25 units ahead is due in 2,500 ns. An overdue report
    // counts as due now.
    const std::uint64_t ahead_ns = *at > now_filetime ? (*at - now_filetime) * 100 : 0;
    return SimPendingMessage{now_ns + ahead_ns,
                             WindowMessage{window, kWmInput, foreground ? kRimInput : kRimInputSink,
                                           static_cast<std::int64_t>(reg.next_report)}};
  }
}

WindowMessage SimRawInput::take(const SimPendingMessage& pending) {
  std::lock_guard lock(mutex_);
  const auto report = static_cast<std::uint64_t>(pending.message.lparam);
  if (mouse_) {
    mouse_->next_report = report + 1;
    // Uses the cached view because next_for numbered the report against that mouse.
    if (const auto at = mouse_report_filetime(view_.mouse, report))
      mouse_->last_delivered_filetime = *at;
  }
  const std::uintptr_t handle = next_input_;
  next_input_ += 4;
  inputs_[handle] = Input{pending.message.wparam, report};
  while (inputs_.size() > kKeptInputs) inputs_.erase(inputs_.begin());
  WindowMessage out = pending.message;
  out.lparam = static_cast<std::int64_t>(handle);
  return out;
}

void SimRawInput::window_destroyed(WindowHandle window) {
  std::lock_guard lock(mutex_);
  // The registration stays with a window that no longer exists: nothing arrives.
  if (mouse_ && mouse_->target == window) mouse_.reset();
}

// The return value is the number of bytes written. An empty buffer only asks for the size: it gets
// 0 back and the need in `size`. A short buffer also sets `size` but fails, and a successful read
// leaves `size` alone.
SysResult<std::uint32_t> SimRawInput::get_data(std::uintptr_t input, std::uint32_t command,
                                               std::span<std::byte> data, std::uint32_t& size,
                                               std::uint32_t header_size) {
  if (auto code = faults_.check("GetRawInputData")) return sys_fail(*code);
  if (header_size != kRawInputHeaderSize) return sys_fail(win32::kInvalidParameter);
  std::uint32_t need = 0;
  if (command == kRidInput)
    need = kRawInputHeaderSize + kRawMouseSize;
  else if (command == kRidHeader)
    need = kRawInputHeaderSize;
  else
    return sys_fail(win32::kInvalidParameter);
  Input found;
  {
    std::lock_guard lock(mutex_);
    const auto it = inputs_.find(input);
    if (it == inputs_.end()) return sys_fail(win32::kInvalidHandle);
    found = it->second;
  }
  if (data.empty()) {
    size = need;
    return 0u;
  }
  if (data.size() < need) {
    size = need;
    return sys_fail(win32::kInsufficientBuffer);
  }
  std::memset(data.data(), 0, need);
  // The header takes 24 bytes: type, total size, device handle, then the wparam the message
  // carried.
  put_u32(data.data(), kRimTypeMouse);
  put_u32(data.data() + 4, need);
  put_u64(data.data() + 8, kMouseDevice);
  put_u64(data.data() + 16, found.wparam);
  if (command == kRidInput) {
    // RAWMOUSE: relative movement (usFlags 0), no buttons, one count sideways.
    const std::int32_t dx = found.report % 2 == 0 ? 1 : -1;
    put_u32(data.data() + kRawInputHeaderSize + 12, static_cast<std::uint32_t>(dx));
  }
  return need;
}

}  // namespace kova::platform::sim

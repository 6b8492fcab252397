#include "measure/mouse/mouse_probe_window.h"

#include <array>
#include <vector>

#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr std::uintptr_t kDeadlineTimer = 1;
constexpr std::uintptr_t kStopCheckTimer = 2;

// The window of one probe, destroyed when the probe ends (a failure then is of no
// consequence: the thread is ending and takes its windows with it).
class ProbeWindow {
 public:
  ProbeWindow(platform::WindowMessages& windows, platform::WindowHandle handle)
      : windows_(windows), handle_(handle) {}
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;
  ~ProbeWindow() { (void)windows_.destroy_window(handle_); }
  platform::WindowHandle handle() const { return handle_; }

 private:
  platform::WindowMessages& windows_;
  platform::WindowHandle handle_;
};

std::uint32_t read_u32(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

// True when the message's input was read and came from a mouse.
bool is_mouse_input(platform::RawInput& input, const platform::WindowMessage& message) {
  const auto handle = static_cast<std::uintptr_t>(message.lparam);
  std::uint32_t size = 0;
  if (!input.get_data(handle, platform::kRidInput, {}, size, platform::kRawInputHeaderSize) ||
      size == 0)
    return false;
  std::vector<std::byte> buffer(size);
  auto read =
      input.get_data(handle, platform::kRidInput, buffer, size, platform::kRawInputHeaderSize);
  // A zeroed buffer reads as a mouse header: only an input actually read counts.
  if (!read || *read < platform::kRawInputHeaderSize) return false;
  return read_u32(buffer, 0) == platform::kRimTypeMouse;
}

}  // namespace

void run_mouse_probe_window(platform::Platform& platform, MouseSampleSender sender,
                            std::uint32_t duration_ms, std::stop_token stop) {
  platform::WindowMessages& windows = platform.window_messages;
  const auto module = platform.window_icons.current_module();
  if (!module) return;
  // A class left registered by an earlier probe of this process serves again.
  (void)windows.register_class(
      {platform::kCsHRedraw | platform::kCsVRedraw, kMouseProbeWindowClass, *module});
  const auto created = windows.create_window({.ex_style = 0,
                                              .class_name = kMouseProbeWindowClass,
                                              .title = "",
                                              .style = platform::kWsOverlappedWindow,
                                              .width = 1,
                                              .height = 1,
                                              .instance = *module});
  if (!created) return;
  const ProbeWindow window(windows, *created);
  const std::array devices{platform::RawInputDevice{platform::kHidUsagePageGeneric,
                                                    platform::kHidUsageGenericMouse,
                                                    platform::kRidevInputSink, window.handle()}};
  if (!platform.raw_input.register_devices(devices)) return;

  const std::uint64_t deadline =
      platform.clock.monotonic_ns() + std::uint64_t{duration_ms} * 1'000'000;
  // The wait for the next message ends at the deadline even when the mouse stays
  // still: a timer just past it wakes the loop, which then sees the deadline passed.
  // Without that bound the probe could wait for input for ever, so it does not run.
  const std::uint32_t elapse = duration_ms < 0x7FFFFFFF ? duration_ms + 1 : 0x7FFFFFFF;
  if (!windows.set_timer(window.handle(), kDeadlineTimer, elapse)) return;
  // Nothing else can wake the loop when a stop is requested: a timer looks at it.
  const bool stoppable =
      stop.stop_possible() && windows.set_timer(window.handle(), kStopCheckTimer, kMouseProbeStopCheckMs);

  platform::WindowMessage message;
  while (platform.clock.monotonic_ns() <= deadline && !stop.stop_requested()) {
    if (windows.get_message(message, window.handle()) <= 0) break;
    if (message.message == platform::kWmInput && is_mouse_input(platform.raw_input, message)) {
      if (const auto stamp = platform.timing.query_performance_counter()) sender.send(*stamp);
    }
    (void)windows.dispatch_message(message);
  }
  (void)windows.kill_timer(window.handle(), kDeadlineTimer);
  if (stoppable) (void)windows.kill_timer(window.handle(), kStopCheckTimer);
}

}  // namespace kova::measure

/*
 * Opens a small window, attaches a Direct3D 11 swap chain to it and, after a settling pause,
 * clears and presents frames on a fixed schedule until the deadline. Each step needs the objects
 * made before it, so the first failure ends the probe with the name of the failed call. Teardown
 * runs in the reverse direction: views and buffers, then the device objects, then the window.
 */
#include "measure/presentmon/d3d11_probe_window.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/direct3d11.h"
#include "platform/native_windows.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr const char* kClassName = "BrumelPresentMonProbe";
constexpr const char* kWindowTitle = "Brumel PresentMon Probe";
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kOffScreen = -32000;
// 1,000,000,000 / 120, rounded down to whole nanoseconds.
constexpr std::uint64_t kFrameNs = 8'333'333;  // 1/120 s
constexpr auto kProbeSettle = std::chrono::milliseconds(1500);

std::string hresult_text(std::uint32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", hresult);
  return text;
}

std::intptr_t probe_window_proc(platform::NativeWindows& windows, const platform::WindowMessage& message) {
  return windows.default_window_procedure(message);
}

// The probe's window, destroyed when the probe leaves early; the normal end destroys
// it itself, since a failed destruction fails the probe.
class PresentProbeWindow {
 public:
  PresentProbeWindow(platform::NativeWindows& windows, platform::WindowHandle handle) : windows_(windows), handle_(handle) {}
  ~PresentProbeWindow() {
    if (owned_) (void)windows_.destroy_window(handle_);
  }
  PresentProbeWindow(const PresentProbeWindow&) = delete;
  PresentProbeWindow& operator=(const PresentProbeWindow&) = delete;
  platform::WindowHandle handle() const { return handle_; }
  // Ownership is given up before the call, so the destructor does not try a second time even when
  // this attempt fails.
  Result<void> destroy() {
    owned_ = false;
    if (auto destroyed = windows_.destroy_window(handle_); !destroyed)
      return fail("DestroyWindow: " + platform::os_error_text(destroyed.error()));
    return {};
  }

 private:
  platform::NativeWindows& windows_;
  platform::WindowHandle handle_;
  // A plain flag, not an optional: GCC 12 at -O1 takes an optional here for one read
  // before it is set (-Wmaybe-uninitialized).
  bool owned_ = true;
};

// Describes the device and swap chain for the given window. The flip-discard effect accepts
// neither a single buffer nor multisampling, so the buffer count of 2, the sample count of 1 and
// the swap effect have to be changed together.
platform::DeviceCreation probe_device_creation(platform::WindowHandle window) {
  platform::DeviceCreation creation;
  creation.driver_type = platform::kD3dDriverTypeHardware;
  creation.flags = 0;
  platform::SwapChainDescription& d = creation.swap_chain;
  d.width = kWidth;
  d.height = kHeight;
  d.refresh_numerator = 120;
  d.refresh_denominator = 1;
  d.format = platform::kDxgiFormatR8G8B8A8Unorm;
  d.sample_count = 1;
  d.sample_quality = 0;
  d.buffer_usage = platform::kDxgiUsageRenderTargetOutput;
  d.buffer_count = 2;
  d.output_window = window;
  d.windowed = true;
  d.swap_effect = platform::kDxgiSwapEffectFlipDiscard;
  d.flags = 0;
  return creation;
}

// A slow red pulse that repeats every 240 frames.
std::array<float, 4> frame_colour(std::uint64_t frame) {
  // Frame 0 gives 0.04, frame 120 gives 0.08 and frame 239 almost 0.12; frame 240 drops back to
  // 0.04.
  const double red = static_cast<double>(frame % 240) / 240.0 * 0.08 + 0.04;
  return {static_cast<float>(red), 0.12f, 0.22f, 1.0f};
}

}  // namespace

Result<void> run_d3d11_probe_window(platform::Platform& platform, std::uint64_t duration_ms) {
  // Both ends of the range are allowed, and the check comes before anything is created.
  if (duration_ms < kProbeMinimumMs || duration_ms > kProbeMaximumMs)
    return fail("探针时长必须在 2000–15000 毫秒之间");
  platform::NativeWindows& windows = platform.native_windows;
  auto module = windows.module_handle();
  if (!module) return fail("GetModuleHandleW: " + platform::os_error_text(module.error()));
  platform::WindowClass window_class;
  window_class.name = kClassName;
  window_class.style = platform::kClassHorizontalRedraw | platform::kClassVerticalRedraw;
  window_class.procedure = probe_window_proc;
  window_class.instance = *module;
  if (auto registered = windows.register_class(window_class); !registered)
    return fail("RegisterClassExW: " + platform::os_error_text(registered.error()));

  platform::WindowCreation creation;
  // These styles keep the window from taking the focus when it is clicked and keep it off the
  // taskbar.
  creation.ex_style = platform::kWindowExNoActivate | platform::kWindowExToolWindow;
  creation.class_name = kClassName;
  creation.title = kWindowTitle;
  creation.style = platform::kWindowPopup;
  creation.x = kOffScreen;
  creation.y = kOffScreen;
  creation.width = kWidth;
  creation.height = kHeight;
  creation.instance = *module;
  auto created = windows.create_window(creation);
  if (!created) return fail("CreateWindowExW: " + platform::os_error_text(created.error()));
  // From here on each early return destroys the window through this guard.
  PresentProbeWindow window(windows, *created);
  (void)windows.show_window(window.handle(), platform::kShowNoActivate);

  // Declared after the window, so every graphics object is released before it goes.
  platform::DeviceAndSwapChain graphics =
      platform.direct3d11.create_device_and_swap_chain(probe_device_creation(window.handle()));
  // The top bit of an HRESULT marks failure, so 0x80004005 fails while 0x00000001 passes as a
  // success code.
  if (graphics.hresult & 0x80000000u)
    return fail("D3D11CreateDeviceAndSwapChain: " + hresult_text(graphics.hresult));
  // A success code alone is not enough, because all three objects are dereferenced later.
  if (!graphics.device || !graphics.context || !graphics.swap_chain)
    return fail("D3D11CreateDeviceAndSwapChain 未返回完整对象");
  // This and the view below are declared after `graphics`, so on an early return they are released
  // before the device and swap chain they came from.
  std::unique_ptr<platform::SwapChainBuffer> back_buffer;
  if (auto hr = graphics.swap_chain->buffer(0, back_buffer); (hr & 0x80000000u) || !back_buffer)
    return fail("GetBuffer: " + hresult_text(hr));
  std::unique_ptr<platform::RenderTargetView> target;
  if (auto hr = graphics.device->create_render_target_view(*back_buffer, target); (hr & 0x80000000u) || !target)
    return fail("CreateRenderTargetView: " + hresult_text(hr));

  platform::Clock& clock = platform.clock;
  clock.sleep_for(kProbeSettle);
  // Counted from the end of the settling pause: a duration of 8000 ms keeps the window up for
  // about 9.5 s.
  const std::uint64_t deadline = clock.monotonic_ns() + duration_ms * 1'000'000;
  std::uint64_t next_frame = clock.monotonic_ns();
  for (std::uint64_t frame = 0;; ++frame) {
    // The deadline is looked at once per frame, before drawing. The view, the buffer and the
    // graphics objects are released by hand here, because the window is destroyed explicitly
    // before the locals go out of scope.
    if (clock.monotonic_ns() >= deadline) {
      target.reset();
      back_buffer.reset();
      graphics = {};
      return window.destroy();
    }
    while (auto message = windows.peek_message(window.handle())) (void)windows.dispatch_message(*message);
    graphics.context->clear_render_target_view(*target, frame_colour(frame));
    // A sync interval of 0 does not wait for the vertical blank, so the pace comes from the sleep
    // below and not from the display's refresh rate.
    if (auto hr = graphics.swap_chain->present(0, 0); hr & 0x80000000u)
      return fail("Present: " + hresult_text(hr));
    // An absolute schedule; a late frame starts the schedule anew rather than
    // bursting to catch up.
    next_frame += kFrameNs;
    // With a frame due at 8,333,333 ns, being done at 3,000,000 sleeps for 5,333,333. Being done
    // at 10,000,000 skips the sleep and moves the schedule, so the next due time is 18,333,333.
    const std::uint64_t now = clock.monotonic_ns();
    if (now < next_frame)
      clock.sleep_for(std::chrono::nanoseconds(next_frame - now));
    else
      next_frame = now;
  }
}

}  // namespace kova::measure

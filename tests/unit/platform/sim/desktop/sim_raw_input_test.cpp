// The simulated machine's windows, message queues and raw mouse input: reports reach
// a registered window at their times on the machine clock, and nothing else wakes a
// still mouse's window but its timer.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/sim/desktop/sim_mouse.h"
#include "platform/sim/desktop/sim_window_messages.h"
#include "support/sim_test.h"
#include "unit/platform/control_requests.h"

namespace kova::testing {
namespace {

using namespace kova::platform;

// Nanoseconds in a millisecond, the unit of monotonic_ns().
constexpr std::uint64_t kMs = 1'000'000;

// Tests set the mouse through the control request, register a window for raw input and then pull
// messages. The time is read from clock_ after each wait, so exact report times can be checked
// without real delays.
class SimRawInputTest : public SimTest {
 protected:
  WindowMessages& windows() { return platform().window_messages; }
  RawInput& input() { return platform().raw_input; }

  // The registration result is dropped on purpose: a class that is already there does no harm, and
  // one that is missing makes create_window fail, which is checked.
  WindowHandle make_window(const char* class_name = "ProbeClass") {
    (void)windows().register_class(
        {kCsHRedraw | kCsVRedraw, class_name, ModuleHandle{0x140000000}});
    auto made = windows().create_window(
        {.class_name = class_name, .style = kWsOverlappedWindow, .width = 1, .height = 1});
    EXPECT_TRUE(made);
    return made.value_or(WindowHandle{});
  }
  // The default flag lets a window receive reports without being in the foreground, which test
  // windows are not unless a test makes them so.
  SysResult<void> register_mouse(WindowHandle target, std::uint32_t flags = kRidevInputSink) {
    const std::array devices{
        RawInputDevice{kHidUsagePageGeneric, kHidUsageGenericMouse, flags, target}};
    return input().register_devices(devices);
  }
  // `members` must start with a comma, as it is appended to the op: ,"moving":true becomes
  // {"op":"mouse","moving":true}.
  void mouse(const std::string& members) {
    const json::Value answer =
        ask_control(machine(), &faults(), R"({"op":"mouse")" + members + "}");
    ASSERT_FALSE(answer.find("error")) << json::write_compact(answer);
  }
  // The next message of `window` and the machine time it arrived at.
  std::pair<WindowMessage, std::uint64_t> next(WindowHandle window) {
    WindowMessage m;
    // get_message returns 1 for a message and -1 for a window that no longer exists.
    EXPECT_EQ(windows().get_message(m, window), 1);
    return {m, clock_.monotonic_ns()};
  }
};

TEST_F(SimRawInputTest, AMovingMouseReachesAnInputSinkAtEachReportTime) {
  const WindowHandle w = make_window();
  mouse(R"(,"rate_hz":1000,"moving":true)");
  ASSERT_TRUE(register_mouse(w));
  // Taken after the registration, so report k is due exactly k ms later.
  const std::uint64_t start = clock_.monotonic_ns();
  for (std::uint64_t k = 1; k <= 5; ++k) {
    const auto [m, at] = next(w);
    ASSERT_EQ(m.message, kWmInput);
    EXPECT_EQ(m.wparam, kRimInputSink);  // the window is not in the foreground
    EXPECT_EQ(at - start, k * kMs);

    std::uint32_t size = 0;
    const auto handle = static_cast<std::uintptr_t>(m.lparam);
    // With an empty buffer the call returns 0 and puts the needed size into `size`: 48 bytes, a
    // 24-byte header and 24 bytes of mouse data.
    ASSERT_EQ(input().get_data(handle, kRidInput, {}, size, kRawInputHeaderSize), 0u);
    ASSERT_EQ(size, 48u);
    std::vector<std::byte> buffer(size);
    ASSERT_EQ(input().get_data(handle, kRidInput, buffer, size, kRawInputHeaderSize), 48u);
    // Header offsets: type at 0, total size at 4, wparam at 16. Comparing one byte is enough
    // because the values are small and stored low byte first.
    EXPECT_EQ(static_cast<int>(buffer[0]), static_cast<int>(kRimTypeMouse));
    EXPECT_EQ(static_cast<int>(buffer[4]), 48);
    EXPECT_EQ(static_cast<int>(buffer[16]), static_cast<int>(kRimInputSink));
    EXPECT_EQ(windows().dispatch_message(m), 0);
  }
  // The header alone; a buffer too small and a foreign header size are refused.
  const auto [m, at] = next(w);
  const auto handle = static_cast<std::uintptr_t>(m.lparam);
  std::uint32_t size = 0;
  std::vector<std::byte> small(24);
  EXPECT_EQ(input().get_data(handle, kRidHeader, small, size, kRawInputHeaderSize), 24u);
  EXPECT_EQ(input().get_data(handle, kRidInput, small, size, kRawInputHeaderSize).error().code,
            win32::kInsufficientBuffer);
  // The refused call still reports how much room is needed.
  EXPECT_EQ(size, 48u);
  // 16 is not the 24-byte header size used above, so the call is refused before any data is asked
  // for.
  EXPECT_EQ(input().get_data(handle, kRidInput, {}, size, 16).error().code,
            win32::kInvalidParameter);
  EXPECT_EQ(input().get_data(0x999, kRidInput, {}, size, kRawInputHeaderSize).error().code,
            win32::kInvalidHandle);
}

TEST_F(SimRawInputTest, AStillMouseLeavesOnlyTheTimerAndMovingLaterIsNoticed) {
  const WindowHandle w = make_window();
  ASSERT_TRUE(register_mouse(w));
  ASSERT_TRUE(windows().set_timer(w, 7, 30));
  const std::uint64_t start = clock_.monotonic_ns();
  const auto [timer, at] = next(w);
  EXPECT_EQ(timer.message, kWmTimer);
  EXPECT_EQ(timer.wparam, 7u);
  // On the default 15.625 ms tick at or after 30 ms.
  EXPECT_GE(at - start, 30 * kMs);
  EXPECT_LE(at - start, 32 * kMs);

  mouse(R"(,"moving":true)");
  const std::uint64_t moved = clock_.monotonic_ns();
  const auto [input_message, input_at] = next(w);
  EXPECT_EQ(input_message.message, kWmInput);
  // Noticed at the waiting thread's next look at the machine, at the latest.
  EXPECT_LE(input_at - moved, platform::sim::SimWindowMessages::kRecheckNs + kMs);

  // Stopped, it makes no more reports once the thread has looked again.
  mouse(R"(,"moving":false)");
  const std::uint64_t stopped = clock_.monotonic_ns();
  std::uint64_t last_input = stopped;
  WindowMessage m;
  // The timer keeps firing, so the loop ends even when the mouse is silent. Two firings leave time
  // for late reports to show up; with none, last_input stays at `stopped` and the difference is 0.
  for (int timers = 0; timers < 2;) {
    ASSERT_EQ(windows().get_message(m, w), 1);
    if (m.message == kWmTimer) ++timers;
    if (m.message == kWmInput) last_input = clock_.monotonic_ns();
  }
  EXPECT_LE(last_input - stopped, platform::sim::SimWindowMessages::kRecheckNs);
}

TEST_F(SimRawInputTest, WithoutInputSinkOnlyTheForegroundWindowReceives) {
  const WindowHandle w = make_window();
  mouse(R"(,"moving":true)");
  ASSERT_TRUE(register_mouse(w, 0));
  // Without the timer the wait below would have no message to return. That the timer comes first
  // shows that no report was queued before it.
  ASSERT_TRUE(windows().set_timer(w, 1, 40));
  EXPECT_EQ(next(w).first.message, kWmTimer);  // 40 ms of reports went elsewhere

  machine().set_foreground_window(w.value);
  // The change is seen at the next look at the machine; from then on the input comes.
  WindowMessage m;
  // Timer messages may come before the change is noticed, so they are skipped.
  do {
    ASSERT_EQ(windows().get_message(m, w), 1);
  } while (m.message != kWmInput);
  // In the foreground the reports carry kRimInput, where an input sink in the background gets
  // kRimInputSink.
  EXPECT_EQ(m.wparam, kRimInput);
}

TEST_F(SimRawInputTest, PausesAndStraysShapeTheReportTimes) {
  const WindowHandle w = make_window();
  mouse(R"(,"rate_hz":1000,"moving":true,"pause_ms":60)");
  ASSERT_TRUE(register_mouse(w));
  std::vector<std::uint64_t> times;
  // times[i] belongs to report i + 1, so times[249] is report 250; two more show that the normal
  // pace returns.
  for (int i = 0; i < 252; ++i) times.push_back(next(w).second);
  // Reports 1..249 a millisecond apart, then the rest of the hand's pause before 250.
  EXPECT_EQ(times[248] - times[247], kMs);
  // The usual 1 ms interval plus the 60 ms pause.
  EXPECT_EQ(times[249] - times[248], 61 * kMs);
  EXPECT_EQ(times[250] - times[249], kMs);

  // Only these two members change; rate and movement carry over from the first request.
  mouse(R"(,"pause_ms":0,"jitter_us":200)");
  std::uint64_t previous = next(w).second;
  bool strayed = false;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t at = next(w).second;
    // If one report comes 200 us early and the next 200 us late, the gap is 1.4 ms. The
    // subtraction is unsigned, so a time running backwards would wrap to a huge value and fail
    // here too.
    EXPECT_LE(at - previous, kMs + 400'000);
    strayed = strayed || at - previous != kMs;
    previous = at;
  }
  EXPECT_TRUE(strayed);
}

TEST_F(SimRawInputTest, RegistrationIsCheckedAndItsFailureInjectable) {
  const WindowHandle w = make_window();
  // The fault is used up by the next call: the same registration succeeds at the end of the test.
  faults().fail_next("RegisterRawInputDevices", win32::kAccessDenied);
  EXPECT_EQ(register_mouse(w).error().code, win32::kAccessDenied);
  EXPECT_EQ(register_mouse(WindowHandle{}).error().code,
            win32::kInvalidParameter);  // a sink needs a window
  EXPECT_EQ(register_mouse(WindowHandle{0xBAD0}).error().code, win32::kInvalidWindowHandle);
  // Removal must be asked for without a target window, so passing one is refused.
  EXPECT_EQ(register_mouse(w, kRidevRemove).error().code, win32::kInvalidParameter);
  EXPECT_EQ(input().register_devices({}).error().code, win32::kInvalidParameter);
  EXPECT_TRUE(register_mouse(w));
}

TEST_F(SimRawInputTest, AWindowIsAHiddenWindowOfTheProcessUntilItsThreadDestroysIt) {
  const WindowHandle w = make_window("BrumelMouseProbe");
  // Class names are compared without regard to case, so this one counts as taken.
  EXPECT_EQ(windows().register_class({0, "brumelmouseprobe", {}}).error().code,
            win32::kClassAlreadyExists);
  EXPECT_EQ(windows().create_window({.class_name = "Unknown"}).error().code,
            win32::kCannotFindWindowClass);
  std::vector<std::uintptr_t> listed;
  ASSERT_TRUE(platform().windows.enum_windows([&](WindowHandle h) {
    listed.push_back(h.value);
    // Returning true asks for the next window, so the list is complete.
    return true;
  }));
  EXPECT_NE(std::find(listed.begin(), listed.end(), w.value), listed.end());
  EXPECT_FALSE(platform().windows.is_window_visible(w));
  EXPECT_EQ(platform().windows.window_process_id(w), machine().self_pid());

  SysResult<void> from_elsewhere;
  // Joined at once, so the result is written before it is read. The refusal leaves the window
  // intact, and its own thread destroys it below.
  std::thread([&] { from_elsewhere = windows().destroy_window(w); }).join();
  EXPECT_EQ(from_elsewhere.error().code, win32::kAccessDenied);

  ASSERT_TRUE(windows().destroy_window(w));
  EXPECT_EQ(platform().windows.window_process_id(w), 0u);
  WindowMessage m;
  EXPECT_EQ(windows().get_message(m, w), -1);
  EXPECT_EQ(windows().destroy_window(w).error().code, win32::kInvalidWindowHandle);
}

TEST_F(SimRawInputTest, TheMouseOpChecksWhatItIsGivenAndKeepsTheRest) {
  // Each case has one member that is just out of range or of the wrong type, with the exact
  // refusal expected for it.
  struct Case {
    const char* members;
    const char* refusal;
  };
  for (const Case& c : std::vector<Case>{
           {R"("rate_hz":0)", "\"rate_hz\" must be a whole number from 1 to 8000"},
           {R"("rate_hz":8001)", "\"rate_hz\" must be a whole number from 1 to 8000"},
           {R"("rate_hz":1.5)", "\"rate_hz\" must be a whole number from 1 to 8000"},
           {R"("moving":"yes")", "\"moving\" must be true or false"},
           {R"("jitter_us":-1)", "\"jitter_us\" must be a whole number from 0 to 1000000"},
           {R"("pause_ms":600001)", "\"pause_ms\" must be a whole number from 0 to 600000"}}) {
    // Asked directly, since the mouse() helper fails on any error answer; the comma is added here,
    // so these members have none.
    const json::Value answer =
        ask_control(machine(), &faults(), std::string(R"({"op":"mouse",)") + c.members + "}");
    EXPECT_EQ(refusal_of(answer), c.refusal) << c.members;
  }
  EXPECT_FALSE(machine().state().mouse.moving);  // still by default, and nothing changed

  mouse(R"(,"rate_hz":4000,"moving":true)");
  // Only the jitter is given, yet the answer lists the whole setting, with rate and movement as
  // the request before left them.
  const json::Value answer = ask_control(machine(), &faults(), R"({"op":"mouse","jitter_us":50})");
  EXPECT_EQ(json::write_compact(answer),
            R"({"rate_hz":4000,"moving":true,"jitter_us":50,"pause_ms":0})");
  restart();  // the mouse is the machine's, not the process's
  EXPECT_EQ(machine().state().mouse.rate_hz, 4000u);
}

}  // namespace
}  // namespace kova::testing

// The end of the session as Windows tells it to a desktop program: to its top-level
// windows (WM_QUERYENDSESSION, then WM_ENDSESSION), never to its console handler. The
// stop subscription's window lets the session end, hands the request on only when it
// really ends, and keeps Windows waiting until the desktop has wound down (the last
// subscription ended), since Windows may end the process once the message is answered.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/shell/stop_signals.h"
#include "windows_program/desktop_windows.h"

namespace {

using kova::platform::shell::QuitCause;
using kova::platform::shell::StopSignalSubscription;

// The subscription's window among this process's top-level windows.
HWND session_window() { return kova::testing::window_of_this_process(L"KovaSessionEnd"); }

TEST(SessionEnd, TheEndOfTheSessionQuitsAndWaitsUntilTheDesktopHasWoundDown) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  std::mutex mutex;
  std::condition_variable changed;
  int requests = 0;
  auto subscription = StopSignalSubscription::subscribe([&](QuitCause cause) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(cause, QuitCause::session_end);
    ++requests;
    changed.notify_all();
  });
  ASSERT_TRUE(subscription) << subscription.error().message;
  const HWND window = session_window();
  ASSERT_NE(window, nullptr) << "no window hears of the session's end";

  // Asked whether the session may end: yes, and nothing is quit yet.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  // An end called off (another program said no) quits nothing either.
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests, 0);
  }

  std::atomic<bool> wound_down = false;
  std::atomic<bool> answered_after_wind_down = false;
  std::thread windows([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered_after_wind_down = wound_down.load();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests == 1; }))
        << "the session's end was not handed on";
  }
  // Still answering the session's end, the window takes no other message: a probe
  // that a window done with it would answer at once goes unanswered.
  DWORD_PTR ignored = 0;
  EXPECT_EQ(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 200, &ignored), 0)
      << "Windows was answered while the desktop was still winding down";
  // The desktop winds down: its subscription ends, and only then is Windows answered.
  wound_down = true;
  subscription->reset();
  windows.join();
  EXPECT_TRUE(answered_after_wind_down) << "Windows was answered before the desktop had wound down";
  EXPECT_EQ(session_window(), nullptr) << "the window outlives the last subscription";
}

// Windows lists a program among those "preventing sign-out" while it has named a
// reason: only while the application has work that must finish, never when idle.
TEST(SessionEnd, TheEndIsHeldUpOnlyWhileTheApplicationHasWorkToFinish) {
  if (!kova::testing::desktop_has_windows())
    GTEST_SKIP() << "no desktop (tests/wine/desktop_session.sh gives one)";
  kova::testing::BlockReasonRecorder reasons;
  ASSERT_TRUE(reasons.installed());
  std::atomic<bool> work = false;
  auto subscription = StopSignalSubscription::subscribe([](QuitCause) {}, [&] { return work.load(); });
  ASSERT_TRUE(subscription) << subscription.error().message;
  const HWND window = session_window();
  ASSERT_NE(window, nullptr);

  // Nothing to finish: the session may end, at once, and nothing holds it up.
  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer), 0)
      << "the question went unanswered";
  EXPECT_EQ(answer, TRUE);
  EXPECT_TRUE(reasons.calls().empty()) << "an idle application holds the end of the session up";
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);

  // Work to finish: the session may still end, and Windows is told what holds it up.
  work = true;
  ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer), 0);
  EXPECT_EQ(answer, TRUE);
  const auto calls = reasons.calls();
  ASSERT_EQ(calls.size(), 1u) << "no reason was named while work was unfinished";
  EXPECT_EQ(calls[0].window, window);
  EXPECT_EQ(calls[0].reason, L"Kova 正在恢复系统设置并安全退出");
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
}

}  // namespace

// What the desktop does when a process of its web view fails.
#include "platform/shell/web_view_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;
using enum WebViewProcessFailure;
using enum WebViewRecoveryStep;

struct Failure {
  std::chrono::nanoseconds at;
  WebViewProcessFailure failure;
  WebViewRecoveryStep step;
};

void run(WebViewRecovery& recovery, const std::vector<Failure>& failures) {
  for (const auto& [at, failure, step] : failures)
    EXPECT_EQ(recovery.on_failure(failure, at), step) << "at " << std::chrono::duration_cast<std::chrono::seconds>(at).count() << " s";
}

TEST(WebViewRecovery, ARendererExitReloadsABrowserExitRemakesOnceThenTheBrowserWindowTakesOver) {
  WebViewRecovery recovery;
  run(recovery, {{0s, RenderProcessExited, ReloadPage},
                 {1s, RenderProcessUnresponsive, None},
                 {2s, Other, None},
                 {3s, BrowserProcessExited, RecreateController},
                 {4s, RenderProcessExited, ReloadPage},
                 {5s, BrowserProcessExited, OpenInBrowserWindow},
                 // The page is in the browser window: nothing more to recover.
                 {6s, RenderProcessExited, None},
                 {7s, BrowserProcessExited, None}});
}

// A page that crashes its renderer while it loads would reload for ever: three reloads
// within a minute, then the browser window; reloads older than a minute no longer count.
TEST(WebViewRecovery, ARendererThatKeepsCrashingGetsThreeReloadsAMinuteThenTheBrowserWindow) {
  WebViewRecovery at_once;
  run(at_once, {{0ms, RenderProcessExited, ReloadPage},
                {200ms, RenderProcessExited, ReloadPage},
                {400ms, RenderProcessExited, ReloadPage},
                {600ms, RenderProcessExited, OpenInBrowserWindowAfterReloads},
                {800ms, RenderProcessExited, None},
                {1s, BrowserProcessExited, None}});
  EXPECT_EQ(at_once.log_text(OpenInBrowserWindowAfterReloads),
            "WebView2 的页面进程在 1 分钟内重新载入 3 次后又意外退出，主窗口改在浏览器窗口中打开");

  WebViewRecovery spread;
  run(spread, {{0s, RenderProcessExited, ReloadPage},
               {20s, RenderProcessExited, ReloadPage},
               {40s, RenderProcessExited, ReloadPage},
               // The first reload is a minute old: it no longer counts.
               {60s, RenderProcessExited, ReloadPage},
               {61s, RenderProcessExited, OpenInBrowserWindowAfterReloads}});

  WebViewRecovery now_and_then;
  for (int minute = 0; minute < 20; ++minute)
    EXPECT_EQ(now_and_then.on_failure(RenderProcessExited, std::chrono::minutes(minute) + 30s), ReloadPage) << minute;
}

// A resident desktop runs for days: a browser process that ends now and then (a driver
// reset after a resume) gets its web view made anew each time; only a second end within
// ten minutes of the last remake sends the page to the browser window.
TEST(WebViewRecovery, ABrowserExitLongAfterTheLastRemakeRemakesAgain) {
  using std::chrono::hours;
  using std::chrono::minutes;
  WebViewRecovery days_apart;
  run(days_apart, {{0s, BrowserProcessExited, RecreateController},
                   {hours(26), BrowserProcessExited, RecreateController},
                   {hours(26) + minutes(10), BrowserProcessExited, RecreateController},
                   {hours(80), RenderProcessExited, ReloadPage},
                   {hours(80) + 1s, BrowserProcessExited, RecreateController},
                   // Within ten minutes of the last remake: the remade one failed too.
                   {hours(80) + minutes(9) + 59s, BrowserProcessExited, OpenInBrowserWindow},
                   {hours(200), BrowserProcessExited, None}});
  EXPECT_EQ(days_apart.log_text(RecreateController), "WebView2 的浏览器进程意外退出，重新创建主窗口的网页视图");
  EXPECT_EQ(days_apart.log_text(OpenInBrowserWindow), "WebView2 的浏览器进程再次意外退出，主窗口改在浏览器窗口中打开");
}

TEST(WebViewRecovery, TheBudgetIsTheOneGivenAndTheLogSaysIt) {
  WebViewRecovery recovery({.reloads = 1, .within = 30s});
  run(recovery, {{0s, RenderProcessExited, ReloadPage}, {29s, RenderProcessExited, OpenInBrowserWindowAfterReloads}});
  EXPECT_EQ(recovery.log_text(OpenInBrowserWindowAfterReloads),
            "WebView2 的页面进程在 30 秒内重新载入 1 次后又意外退出，主窗口改在浏览器窗口中打开");
  EXPECT_EQ(recovery.log_text(None), "");
}

}  // namespace
}  // namespace kova::platform::shell

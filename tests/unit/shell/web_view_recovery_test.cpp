// What the desktop does when a process of its web view fails.
#include "platform/shell/web_view_recovery.h"

#include <gtest/gtest.h>

namespace kova::platform::shell {
namespace {

using enum WebViewProcessFailure;
using enum WebViewRecoveryStep;

TEST(WebViewRecovery, ARendererExitReloadsABrowserExitRemakesOnceThenTheBrowserWindowTakesOver) {
  WebViewRecovery recovery;
  const std::pair<WebViewProcessFailure, WebViewRecoveryStep> run[] = {
      {RenderProcessExited, ReloadPage},   {RenderProcessUnresponsive, None}, {Other, None},
      {BrowserProcessExited, RecreateController}, {RenderProcessExited, ReloadPage},
      {BrowserProcessExited, OpenInBrowserWindow},
  };
  for (const auto& [failure, step] : run) EXPECT_EQ(recovery.on_failure(failure), step);
}

}  // namespace
}  // namespace kova::platform::shell

#include "platform/win32/shell/browser_window.h"

#include <windows.h>

#include <optional>

#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_environment.h"

namespace kova::platform::win32 {
namespace {

constexpr const char* kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";

std::optional<std::string> installed_edge() {
  Win32Environment environment;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto folder = environment.get_var(variable);
    if (!folder || folder->empty()) continue;
    const std::string edge = *folder + kEdge;
    if (GetFileAttributesW(wide(edge).c_str()) != INVALID_FILE_ATTRIBUTES) return edge;
  }
  return std::nullopt;
}

}  // namespace

void open_browser_window(const std::string& url) {
  if (auto edge = installed_edge()) {
    if (open_as_signed_in_user(*edge, "--app=" + url) != UserLaunch::Failed) return;
  }
  // The default browser; when there is none the address stays on the start line.
  (void)open_as_signed_in_user(url);
}

}  // namespace kova::platform::win32

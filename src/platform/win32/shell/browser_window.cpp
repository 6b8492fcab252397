#include "platform/win32/shell/browser_window.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_environment.h"

namespace kova::platform::win32 {
namespace {

constexpr const char* kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";

bool start_edge(const std::string& folder, const std::string& url) {
  const std::string edge = folder + kEdge;
  if (GetFileAttributesW(wide(edge).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring command = L"\"" + wide(edge) + L"\" --app=" + wide(url);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(wide(edge).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

void open_browser_window(const std::string& url) {
  Win32Environment environment;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto folder = environment.get_var(variable);
    if (folder && !folder->empty() && start_edge(*folder, url)) return;
  }
  // The default browser; when there is none the address stays on the start line.
  ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kova::platform::win32

#include "platform/win32/shell/instance_names.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_security.h"

namespace kova::platform::win32 {
namespace {

// Empty when the token cannot be read.
std::wstring current_user_sid() {
  Win32Security security;
  auto token = security.open_current_process_token(kTokenQuery);
  if (!token) return {};
  auto sid = security.token_user_sid(*token);
  (void)security.close_token(*token);
  return sid ? wide(*sid) : std::wstring{};
}

}  // namespace

std::wstring instance_mutex_name(const std::string& identifier) {
  return wide("Local\\" + identifier);
}

std::wstring instance_pipe_name(const std::string& identifier) {
  DWORD session = 0;
  const std::wstring user = current_user_sid();
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || user.empty()) return {};
  return L"\\\\.\\pipe\\" + wide(identifier) + L"." + std::to_wstring(session) + L"." + user +
         L".instance";
}

}  // namespace kova::platform::win32

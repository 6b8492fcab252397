#include "platform/win32/shell/instance_names.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring text;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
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

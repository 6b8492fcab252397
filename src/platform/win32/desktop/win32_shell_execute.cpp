#include "platform/win32/desktop/win32_shell_execute.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/desktop/shell_com.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

SysResult<void> Win32ShellExecutor::shell_execute(const std::string& verb, const std::string& file,
                                                  const std::string& parameters, int show) {
  ShellComScope com;
  const std::wstring wide_verb = wide(verb);
  const std::wstring wide_file = file_api_path(file);
  const std::wstring wide_parameters = wide(parameters);
  SetLastError(0);
  HINSTANCE answer =
      ShellExecuteW(nullptr, wide_verb.c_str(), wide_file.c_str(),
                    wide_parameters.empty() ? nullptr : wide_parameters.c_str(), nullptr, show);
  const auto result = reinterpret_cast<INT_PTR>(answer);
  if (result > 32) return {};
  // The SE_ERR_ values below 32 that name a system error are that error's code.
  const DWORD last = GetLastError();
  return sys_fail(last != 0 ? last : static_cast<std::uint32_t>(result));
}

}  // namespace kova::platform::win32

#include "platform/win32/trust/win32_trust.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::int32_t Win32Trust::verify_file(const std::string& path) {
  const std::wstring file = file_api_path(path);
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return static_cast<std::int32_t>(WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
}

}  // namespace kova::platform::win32

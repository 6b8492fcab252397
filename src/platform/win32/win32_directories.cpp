#include "platform/win32/win32_directories.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

SysResult<std::vector<DirectoryEntry>> Win32Directories::list(const std::string& folder) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(file_api_path(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const SysError error = last_error();
    // A folder that exists but is empty still lists "." and ".."; a missing one is
    // reported as the path it is.
    if (error.code == ERROR_FILE_NOT_FOUND) return sys_fail(ERROR_PATH_NOT_FOUND);
    return std::unexpected(error);
  }
  std::vector<DirectoryEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  const SysError ended = last_error();
  FindClose(search);
  if (ended.code != ERROR_NO_MORE_FILES) return std::unexpected(ended);
  return entries;
}

}  // namespace kova::platform::win32

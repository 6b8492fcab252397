// A browser that ends at once: it writes down how it was started (one line, its whole
// command line, appended to "launches.txt" beside it) and loads nothing.
#include <windows.h>

#include <cwchar>

int main() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (!slash) return 1;
  std::wcscpy(slash + 1, L"launches.txt");
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const wchar_t* line = GetCommandLineW();
  char text[4096];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text - 2, nullptr, nullptr);
  if (bytes > 0) {
    text[bytes - 1] = '\n';
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(bytes), &written, nullptr);
  }
  CloseHandle(file);
  return 0;
}

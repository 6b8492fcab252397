#include "platform/win32/win32_command_line.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::vector<std::string> process_arguments() {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!split) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(split[i]));
  LocalFree(split);
  return args;
}

}  // namespace kova::platform::win32

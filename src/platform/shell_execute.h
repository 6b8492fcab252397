#pragma once
// Opening a file the way the Windows shell does (ShellExecuteW): the program the file
// is, or the one registered for it, starts with the given parameters.
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

class ShellExecutor {
 public:
  virtual ~ShellExecutor() = default;
  // ShellExecuteW(no window, verb, file, parameters, no working folder, show), `show`
  // a ShowWindow command (native_windows.h: kShowNormal, ...): a result
  // above 32 is success; otherwise the system's error (GetLastError, or the result
  // itself when the shell left none).
  virtual SysResult<void> shell_execute(const std::string& verb, const std::string& file,
                                        const std::string& parameters, int show) = 0;
};

}  // namespace kova::platform

#pragma once
#include "platform/shell_execute.h"

namespace kova::platform::win32 {

// ShellExecuteW with COM on the calling thread for the call.
class Win32ShellExecutor final : public ShellExecutor {
 public:
  SysResult<void> shell_execute(const std::string& verb, const std::string& file,
                                const std::string& parameters, int show) override;
};

}  // namespace kova::platform::win32

#pragma once
// Short system programs run without a window: powercfg, rundll32, PowerShell.
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/children.h"

namespace kova::tweaks {

// Runs `program` (a file name such as "powercfg" or "rundll32.exe"; no extension
// means ".exe") from the system directory with
// `args`, each passed as one argument, and waits for it. Fails with
// name + " 启动失败: " + system text, or name + " 退出码: " + signed exit code.
Result<void> run_hidden_program(platform::SystemPrograms& programs, const std::string& program,
                                const std::vector<std::string>& args);

// Starts `program` from the system directory and waits: its outcome, or the system
// error that kept it from starting (ERROR_INVALID_NAME for a name that leaves the
// system directory).
platform::SysResult<platform::ChildOutcome> start_system_program(platform::SystemPrograms& programs,
                                                                 const std::string& program,
                                                                 const std::vector<std::string>& args);

// The same run, answering the program's whole outcome (PowerShell queries read its
// standard output).
Result<platform::ChildOutcome> run_system_program(platform::SystemPrograms& programs, const std::string& program,
                                                  const std::vector<std::string>& args);

}  // namespace kova::tweaks

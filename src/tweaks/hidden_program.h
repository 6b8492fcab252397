#pragma once
// Short system programs run without a window: powercfg, rundll32, PowerShell.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/children.h"

namespace kova::tweaks {

// How long a system program may run before it is taken for stuck and ended. PowerShell
// takes seconds to start on a cold machine and its adapter and WMI cmdlets wait on
// drivers; powercfg and rundll32 answer within a second or two.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{60};
inline constexpr std::chrono::seconds kSystemProgramTimeLimit{30};

// The time limit of `program` (a file name or a path below the system directory).
std::chrono::milliseconds system_program_time_limit(const std::string& program);

// Why a run of `name` has no answer: it was ended at its time limit, or not waited
// for because the application is closing; nullopt for a run that ended by itself.
std::optional<std::string> unfinished_run_text(const std::string& name, const platform::ChildOutcome& outcome,
                                               std::chrono::milliseconds time_limit);

// Runs `program` (a file name such as "powercfg" or "rundll32.exe"; no extension
// means ".exe") from the system directory with
// `args`, each passed as one argument, and waits for it. Fails with
// name + " 启动失败: " + system text, or name + " 退出码: " + signed exit code.
Result<void> run_hidden_program(platform::SystemPrograms& programs, const std::string& program,
                                const std::vector<std::string>& args);

// Starts `program` from the system directory and waits, within its time limit and
// until the application's end: its outcome, or the system error that kept it from
// starting (ERROR_INVALID_NAME for a name that leaves the system directory).
platform::SysResult<platform::ChildOutcome> start_system_program(platform::SystemPrograms& programs,
                                                                 const std::string& program,
                                                                 const std::vector<std::string>& args);

// The same run, answering the program's whole outcome (PowerShell queries read its
// standard output); a run ended at its limit or not waited for fails with
// `unfinished_run_text`.
Result<platform::ChildOutcome> run_system_program(platform::SystemPrograms& programs, const std::string& program,
                                                  const std::vector<std::string>& args);

}  // namespace kova::tweaks

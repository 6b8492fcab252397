#include "tweaks/hidden_program.h"

#include "core/text.h"
#include "tweaks/system_tweaks.h"

namespace kova::tweaks {
namespace {

// Only a bare file name (or a path below the system directory such as
// "WindowsPowerShell\v1.0\powershell.exe") may be asked for: a name that climbs out
// or names a drive would run a program from elsewhere.
bool stays_in_system_directory(const std::string& program) {
  if (program.empty() || program.find(':') != std::string::npos || program.front() == '\\' ||
      program.find('/') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (start <= program.size()) {
    const auto end = program.find('\\', start);
    const auto part = program.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// A program asked for without an extension ("powercfg") is its ".exe", as the
// system's own lookup would complete it.
std::string file_name_of(const std::string& program) {
  const auto last = program.find_last_of('\\');
  const auto name = last == std::string::npos ? program : program.substr(last + 1);
  return name.find('.') == std::string::npos ? program + ".exe" : program;
}

}  // namespace

std::chrono::milliseconds system_program_time_limit(const std::string& program) {
  return text::equal_ignoring_ascii_case(file_name_of(program), kPowerShell) ? kPowerShellTimeLimit
                                                                             : kSystemProgramTimeLimit;
}

std::optional<std::string> unfinished_run_text(const std::string& name, const platform::ChildOutcome& outcome,
                                               std::chrono::milliseconds time_limit) {
  if (outcome.killed_at_time_limit)
    return name + " 运行超过 " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
           " 秒仍未结束，已被结束";
  if (outcome.stopped()) return name + " 未等到结束：应用正在退出";
  return std::nullopt;
}

platform::SysResult<platform::ChildOutcome> start_system_program(platform::SystemPrograms& programs,
                                                                 const std::string& program,
                                                                 const std::vector<std::string>& args) {
  if (!stays_in_system_directory(program)) return platform::sys_fail(platform::win32::kInvalidName);
  platform::ChildRequest request;
  request.program = programs.system_directory() + "\\" + file_name_of(program);
  request.args = args;
  request.time_limit = system_program_time_limit(program);
  // Untied: a change to the system it makes is left to finish when this program ends.
  request.tied_to_starter = false;
  return programs.run(request);
}

Result<platform::ChildOutcome> run_system_program(platform::SystemPrograms& programs, const std::string& program,
                                                  const std::vector<std::string>& args) {
  auto outcome = start_system_program(programs, program, args);
  if (!outcome) return fail(program + " 启动失败: " + platform::os_error_text(outcome.error()));
  if (auto unfinished = unfinished_run_text(program, *outcome, system_program_time_limit(program)))
    return fail(std::move(*unfinished));
  return std::move(*outcome);
}

Result<void> run_hidden_program(platform::SystemPrograms& programs, const std::string& program,
                                const std::vector<std::string>& args) {
  auto outcome = run_system_program(programs, program, args);
  if (!outcome) return fail(outcome.error());
  if (outcome->exit_code != 0) return fail(program + " 退出码: " + std::to_string(outcome->exit_code));
  return {};
}

}  // namespace kova::tweaks

/*
 * Plays ShellExecuteW by reading the file, checking that it is a program image naming the one
 * program known here, and recording the run on the machine. No process is started.
 */
#include "platform/sim/desktop/sim_shell_execute.h"

#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {

SysResult<void> SimShellExecutor::shell_execute(const std::string& verb, const std::string& file,
                                                const std::string& parameters, int /*show*/) {
  if (auto code = faults_.check("ShellExecuteW")) return sys_fail(*code);
  // The shell reads the file as any other reader would: a writer's lock keeps it out.
  auto bytes = files_.read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  const auto image = read_sim_image(*bytes);
  if (!image) return sys_fail(win32::kBadExeFormat);
  const json::Value* program = image->resources.find("program");
  if (!program || !program->as_string() || *program->as_string() != kNsisInstallerProgram)
    return sys_fail(win32::kBadExeFormat);
  SimShellRun run{verb, file, parameters, kNsisInstallerProgram, machine_.self_pid(), 0};
  // Reached only after every check has passed, so a failed call leaves no entry in installer_runs.
  machine_.mutate(MachineArea::identity, [&](MachineState& s) { s.installer_runs.push_back(run); });
  return {};
}

}  // namespace kova::platform::sim

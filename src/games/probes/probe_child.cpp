#include "games/probes/probe_child.h"

#include <string>

#include "games/probes/probe_text.h"

namespace kova::games::probes {

namespace {
constexpr std::uint32_t kChildRights = platform::kProcessQueryLimitedInformation | platform::kProcessSetInformation;
constexpr std::uint32_t kChildExitCode = 1;
}  // namespace

// The wait has no limit: the child's own 30 s sleep bounds it should the
// termination fail.
ProbeChild::~ProbeChild() {
  static_cast<void>(processes_->terminate(started_.process, kChildExitCode));
  static_cast<void>(processes_->wait(started_.process, platform::kInfinite));
  static_cast<void>(processes_->close_handle(started_.process));
  static_cast<void>(processes_->close_handle(started_.thread));
}

ChildHandle::~ChildHandle() { static_cast<void>(processes_->close_handle(handle_)); }

Result<std::unique_ptr<ProbeChild>> spawn_probe_child(platform::Platform& p, std::uint32_t creation_flags,
                                                      std::string_view failed) {
  // The process runs elevated: PowerShell comes from the system folder, never from
  // whatever the search path offers under its name.
  platform::ChildRequest request;
  request.program = p.system_programs.system_directory() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  request.args = {"-NoProfile", "-Command", kProbeChildScript};
  request.tied_to_starter = true;
  auto started = p.system_programs.start(request, creation_flags);
  if (!started) return fail(std::string(failed) + system_error_text(started.error()));
  return std::make_unique<ProbeChild>(p.processes, *started);
}

Result<std::unique_ptr<ChildHandle>> open_probe_child(platform::Platform& p, std::uint32_t pid,
                                                      std::string_view failed) {
  auto handle = p.processes.open_process(pid, kChildRights);
  if (!handle) return fail(std::string(failed) + system_error_text(handle.error()));
  return std::make_unique<ChildHandle>(p.processes, *handle);
}

}  // namespace kova::games::probes

#include "app/entry_point.h"

#include "app/command_line.h"
#include "app/desktop_start.h"
#include "app/startup_log.h"

namespace kova::app {

int kova_main(platform::Platform& platform, platform::shell::Shell& shell, const std::vector<std::string>& args) {
  write_startup_checkpoint(platform, "main_enter");
  return run_entry(platform, args, mode_switches(), run_runtime_sidecar_mode,
                   [&shell](platform::Platform& p, const std::vector<std::string>& a) { return run(p, shell, a); });
}

}  // namespace kova::app

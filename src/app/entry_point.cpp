#include "app/entry_point.h"

#include "app/command_line.h"
#include "app/desktop_start.h"
#include "app/startup_log.h"

namespace kova::app {

int kova_main(platform::Platform& platform, const std::vector<std::string>& args) {
  write_startup_checkpoint(platform, "main_enter");
  return run_entry(platform, args, mode_switches(), run_runtime_sidecar_mode, run);
}

}  // namespace kova::app

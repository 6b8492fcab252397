#include "support/measurable_game.h"

#include "platform/sim/machine/sim_control.h"
#include "platform/sim/sim_host.h"
#include "support/sim_test.h"

namespace kova::testing {

std::string install_presentmon(platform::sim::SimHost& host, const std::string& presentmon) {
  platform::sim::SimControl control(host.machine(), &host.faults());
  control.attach_files(&host.platform().files, host.program_files_folder());
  const std::string installed = control.handle(presentmon);
  return platform::sim::is_control_error(installed) ? installed : "";
}

std::string start_measurable_game(platform::sim::SimHost& host, const std::string& frames,
                                  const std::string& presentmon) {
  write_host_file(host.appdata_folder() + "/Brumel/game-library.json",
                  R"({"schema_version": 1, "games": [{"id": "g1", "name": "One", "exe_path": "C:\\Games\\one.exe",
                      "process_name": "one", "enable_prelaunch": false}]})");
  write_host_file(host.host_file("C:\\Games\\one.exe"), "MZ");
  if (std::string failed = install_presentmon(host, presentmon); !failed.empty()) return failed;
  platform::sim::SimControl control(host.machine(), &host.faults());
  const std::string started = control.handle(
      R"({"op": "start", "process": {"exe_name": "one.exe", "image_path": "C:\\Games\\one.exe", "session_id": 1,
          "threads": [{"workload": {"load": 50}}]}, "frames": )" + frames + "}");
  if (platform::sim::is_control_error(started)) return started;
  return "";
}

}  // namespace kova::testing

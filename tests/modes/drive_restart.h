#pragma once
// Stand-ins of the engine and the account run as their own processes on a scratch
// machine, killed at its crash points, and the desktop started on the same machine
// afterwards: its start-up recovery is the restart the tests look behind.
#include <map>
#include <string>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "support/mode_runner.h"

namespace kova::testing {

class DriveRestartTest : public ScratchMachineTest {
 protected:
  struct Driven {
    int exit_code = -1;
    json::Value answers;  // one per step; null when the stand-in died
  };
  // Runs one script of the stand-in `program`; `crash` arms where it dies.
  Driven drive(const char* program, const std::string& script, const std::string& crash = {}) {
    write_host_file(root_ + "/script.json", script);
    (void)std::remove((root_ + "/out.json").c_str());
    std::map<std::string, std::string> env;
    if (!crash.empty()) env["KOVA_SIM_FAULTS"] = crash;
    Driven out;
    out.exit_code = ModeRunner(root_, program).run({root_ + "/script.json", root_ + "/out.json"}, env).exit_code;
    if (host_file_exists(root_ + "/out.json"))
      out.answers = json::parse(read_host_file(root_ + "/out.json")).value_or(json::Value());
    return out;
  }
  // A desktop start on the machine, until its start-up recovery has passed.
  void restart() {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; })) << app.stderr_text();
  }
};

}  // namespace kova::testing

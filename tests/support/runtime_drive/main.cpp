// The governor stand-in: `kova-runtime-drive SCRIPT OUT` runs the script's steps
// against the runtime kinds on the machine of KOVA_SIM_ROOT, on virtual time, and
// writes one answer per step to OUT. A script it cannot run exits 1 with
// {"error": text} in OUT; missing arguments exit 2.
#include <string>

#include "games/games_context.h"
#include "platform/sim/machine/sim_control.h"
#include "support/drive_tool/drive_tool.h"
#include "support/runtime_drive/drive_script.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  return kova::testing::run_drive_tool(
      "kova-runtime-drive", argc, argv,
      [](sim::SimHost& host, kova::storage::AtomicWriter& writer, const kova::json::Value& script) {
        kova::games::GamesProcessState state;
        auto context = kova::games::games_context(host.platform(), writer, state);
        sim::SimControl control(host.machine(), &host.faults());
        return kova::testing::run_drive_script(
            context, [&control](const std::string& request) { return control.handle(request); },
            script);
      });
}

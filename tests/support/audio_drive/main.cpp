// The audio stand-in: `kova-audio-drive SCRIPT OUT` runs the script's engine steps
// (see audio_drive.h) on the machine of KOVA_SIM_ROOT on the scheduler clock (virtual
// time its threads share) and writes one answer per step to OUT.
#include <string>

#include "platform/sim/machine/sim_control.h"
#include "support/audio_drive/audio_drive.h"
#include "support/drive_tool/drive_tool.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  return kova::testing::run_drive_tool(
      "kova-audio-drive", argc, argv,
      [](sim::SimHost& host, kova::storage::AtomicWriter&, const kova::json::Value& script) {
        auto member = host.waits().join_clock("kova-audio-drive");
        sim::SimControl control(host.machine(), &host.faults());
        control.attach_drive(host.root());
        kova::testing::AudioDrive drive(host.platform(), [&control](const std::string& r) { return control.handle(r); });
        drive.set_played_reader([&host](const std::string& id) { return kova::testing::played_json(host.audio().played(id)); });
        return drive.run_script(script);
      },
      /*scheduler_time=*/true);
}

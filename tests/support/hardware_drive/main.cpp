// The hardware stand-in: `kova-hardware-drive SCRIPT OUT` runs the script's steps (see
// hardware_drive.h) on the machine of KOVA_SIM_ROOT and writes one answer per step
// to OUT.
#include <string>

#include "platform/sim/machine/sim_control.h"
#include "support/drive_tool/drive_tool.h"
#include "support/hardware_drive/hardware_drive.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  return kova::testing::run_drive_tool(
      "kova-hardware-drive", argc, argv,
      [](sim::SimHost& host, kova::storage::AtomicWriter&, const kova::json::Value& script) {
        kova::tuning::HardwareWriteLock lock;
        sim::SimControl control(host.machine(), &host.faults());
        kova::testing::HardwareDrive drive{
            host.platform(), lock, [&control](const std::string& r) { return control.handle(r); }};
        return kova::testing::run_hardware_script(drive, script);
      });
}

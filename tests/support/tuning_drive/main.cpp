// The tuning stand-in: `kova-tuning-drive SCRIPT OUT` runs the script's steps against
// the tuning code on the machine of KOVA_SIM_ROOT and writes one answer per step to
// OUT (see drive_script.h).
#include <string>

#include "platform/sim/machine/sim_control.h"
#include "support/drive_tool/drive_tool.h"
#include "support/tuning_drive/drive_script.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  return kova::testing::run_drive_tool(
      "kova-tuning-drive", argc, argv,
      [](sim::SimHost& host, kova::storage::AtomicWriter& writer, const kova::json::Value& script) {
        kova::tuning::HardwareWriteLock lock;
        sim::SimControl control(host.machine(), &host.faults());
        kova::testing::TuningDrive drive{
            host.platform(), writer, lock,
            [&control](const std::string& r) { return control.handle(r); }};
        return kova::testing::run_tuning_drive_script(drive, script);
      });
}

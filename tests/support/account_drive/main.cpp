// The account stand-in: `kova-account-drive SCRIPT OUT` runs the script's steps (see
// account_drive.h) on the machine of KOVA_SIM_ROOT and writes one answer per step to
// OUT.
#include <string>

#include "platform/sim/machine/sim_control.h"
#include "support/account_drive/account_drive.h"
#include "support/drive_tool/drive_tool.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  return kova::testing::run_drive_tool(
      "kova-account-drive", argc, argv,
      [](sim::SimHost& host, kova::storage::AtomicWriter&, const kova::json::Value& script) {
        sim::SimControl control(host.machine(), &host.faults());
        kova::testing::AccountDrive drive{host.platform(), [&control](const std::string& r) { return control.handle(r); }};
        return kova::testing::run_account_script(drive, script);
      });
}

// The tuning stand-in: `kova-tuning-drive SCRIPT OUT` runs the script's steps against
// the tuning code on the machine of KOVA_SIM_ROOT and writes one answer per step to
// OUT (see drive_script.h).
#include "support/drive_tool/drive_tool.h"
#include "support/tuning_drive/drive_script.h"

int main(int argc, char** argv) {
  return kova::testing::run_drive_tool(
      "kova-tuning-drive", argc, argv,
      [](kova::platform::sim::SimHost& host, kova::storage::AtomicWriter&,
         const kova::json::Value& script) {
        return kova::testing::run_tuning_drive_script(host.platform(), script);
      });
}

// The hardware stand-in: `kova-hardware-drive SCRIPT OUT` runs the script's steps (see
// hardware_drive.h) on the machine of KOVA_SIM_ROOT, on virtual time, and writes one
// answer per step to OUT. A script it cannot run exits 1 with {"error": text} in OUT;
// missing arguments exit 2.
#include <cstdio>
#include <string>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/hardware_drive/hardware_drive.h"

int main(int argc, char** argv) {
  namespace sim = kova::platform::sim;
  if (argc != 3) {
    std::fputs("usage: kova-hardware-drive SCRIPT OUT\n", stderr);
    return 2;
  }
  auto host = sim::SimHost::open_from_process_environment(/*virtual_time=*/true);
  if (!host) {
    std::fprintf(stderr, "kova-hardware-drive: %s\n", host.error().message.c_str());
    return 1;
  }
  kova::platform::Platform& p = (*host)->platform();
  kova::storage::AtomicWriter writer(p.files, p.directories, p.random);
  kova::tuning::HardwareWriteLock lock;
  sim::SimControl control((*host)->machine(), &(*host)->faults());
  kova::testing::HardwareDrive drive{
      p, lock, [&control](const std::string& r) { return control.handle(r); }};

  auto finish = [&](const kova::json::Value& out, int code) {
    auto written = writer.write_text(argv[2], kova::json::write_pretty(out));
    (*host)->end_process();
    if (!written) {
      std::fprintf(stderr, "kova-hardware-drive: %s\n", written.error().message.c_str());
      return 1;
    }
    return code;
  };
  auto text = p.files.read_file(argv[1]);
  if (!text)
    return finish(
        kova::json::Value::object({{"error", kova::platform::os_error_text(text.error())}}), 1);
  auto script = kova::json::parse(*text);
  if (!script) return finish(kova::json::Value::object({{"error", script.error().message}}), 1);
  auto answers = kova::testing::run_hardware_script(drive, *script);
  if (!answers) return finish(kova::json::Value::object({{"error", answers.error().message}}), 1);
  return finish(*answers, 0);
}

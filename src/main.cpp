// The executable's entry: attach to the machine it runs on, then hand over to the
// application's entry point.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry_point.h"
#include "platform/shell/loopback_shell.h"
#include "platform/sim/sim_host.h"

int main(int argc, char** argv) {
  auto host = kova::platform::sim::SimHost::open_from_process_environment();
  if (!host) {
    const std::string line = "kova: " + host.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  // The Linux desktop draws no notification area: the tray reports on standard error.
  (*host)->tray().set_log([](const std::string& line) {
    const std::string out = "kova: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  });
  // The desktop shell serves the front end on a loopback port; a second start finds
  // the first through its socket in the machine's run folder.
  kova::platform::shell::LoopbackOptions options;
  options.instance_folder = (*host)->root() + "/run";
  kova::platform::shell::LoopbackShell shell((*host)->platform().random, options);
  const int code = kova::app::kova_main((*host)->platform(), shell, args);
  (*host)->end_process();
  // The process ends here as a Windows process does: the resident threads, which
  // have no stop request, end with it instead of outliving the machine they use.
  std::fflush(nullptr);
  std::_Exit(code);
}

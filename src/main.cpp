// The executable's entry: attach to the machine it runs on, then hand over to the
// application's entry point.
#include <cstdio>
#include <string>
#include <vector>

#include "app/entry_point.h"
#include "platform/shell/core_shell.h"
#include "platform/sim/sim_host.h"

int main(int argc, char** argv) {
  auto host = kova::platform::sim::SimHost::open_from_process_environment();
  if (!host) {
    const std::string line = "kova: " + host.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  kova::platform::shell::CoreShell shell;
  return kova::app::kova_main((*host)->platform(), shell, args);
}

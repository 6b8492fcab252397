// The PresentMon console of the simulated machine, run for the console's path.
#include <string>
#include <vector>

#include "platform/sim/presentmon/sim_presentmon_console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kova::platform::sim::run_sim_presentmon_console(args);
}

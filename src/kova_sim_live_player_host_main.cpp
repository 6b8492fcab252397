// The live-player component's host of the simulated machine, run for its image's path.
#include <string>
#include <vector>

#include "platform/sim/live_player/sim_live_player_host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kova::platform::sim::run_sim_live_player_host(args);
}

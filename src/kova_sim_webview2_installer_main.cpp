// Microsoft's WebView2 installer of the simulated machine, run for its image's path.
#include <string>
#include <vector>

#include "platform/sim/live_player/sim_webview2_installer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kova::platform::sim::run_sim_webview2_installer(args);
}

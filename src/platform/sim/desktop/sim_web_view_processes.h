#pragma once
// The WebView2 runtime's processes on the simulated machine: the first controller of
// a window starts a browser process "msedgewebview2.exe" under the running program,
// with its GPU, renderer and utility children. Under the Low memory target the
// children give up most of their private working set; under Normal they grow back.
#include <cstdint>
#include <string>

#include "platform/web_view.h"

namespace kova::platform::sim {

class SimMachine;

inline constexpr const char* kWebViewExeName = "msedgewebview2.exe";

class SimWebViewProcesses {
 public:
  explicit SimWebViewProcesses(SimMachine& machine) : machine_(machine) {}
  // Starts the window's process tree unless the running program already has one.
  void ensure_tree(const std::string& window_label);
  void apply_level(const std::string& window_label, MemoryUsageTargetLevel level);

 private:
  SimMachine& machine_;
};

}  // namespace kova::platform::sim

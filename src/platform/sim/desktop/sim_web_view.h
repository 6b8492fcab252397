#pragma once
// The web views of the simulated desktop: each window's controller keeps what was
// set and reads it back, and the tests decide how the runtime behaves (an older
// runtime without the memory-target interface, a read-back that disagrees, calls
// that fail with an HRESULT through the FaultPlan, DevTools calls that complete at
// once, later, or never).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/desktop/sim_web_view_processes.h"
#include "platform/web_view.h"

namespace kova::platform::sim {

enum class MemoryInterface { Available, Missing, NullPointer };
enum class DevToolsAnswer { AtOnce, Held };

struct SimWebViewState {
  bool visible = true;
  MemoryUsageTargetLevel level = MemoryUsageTargetLevel::Normal;
  MemoryInterface memory_interface = MemoryInterface::Available;
  // What get_MemoryUsageTargetLevel answers instead of the level set.
  std::optional<MemoryUsageTargetLevel> level_read_back;
  // What get_IsVisible answers after a put (a controller that ignores the put).
  std::optional<bool> visible_read_back;
  DevToolsAnswer devtools_answer = DevToolsAnswer::AtOnce;
  int put_is_visible_calls = 0;
  int put_level_calls = 0;
};

struct SimDevToolsCall {
  std::string method;
  std::string params_json;
};

class SimWebViews final : public WebViews {
 public:
  explicit SimWebViews(FaultPlan& faults) : faults_(faults) {}
  std::shared_ptr<WebViewController> controller(const std::string& window_label) override;

  // Test API.
  SimWebViewState state(const std::string& label);
  void change(const std::string& label, const std::function<void(SimWebViewState&)>& edit);
  std::vector<SimDevToolsCall> devtools_calls();
  // Answers the oldest held DevTools call; false when none is held.
  bool complete_held_call(std::uint32_t hresult, const std::string& result_json = "{}");
  // The runtime's processes follow the web views on the machine from now on.
  void attach_processes(SimWebViewProcesses* processes) { processes_ = processes; }

 private:
  class Controller;
  class Core;
  class MemoryTarget;
  friend class Controller;
  friend class Core;
  friend class MemoryTarget;
  std::optional<ComError> fault(const char* operation);

  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, SimWebViewState> views_;
  std::vector<SimDevToolsCall> calls_;
  std::vector<DevToolsCompletion> held_;
  SimWebViewProcesses* processes_ = nullptr;
};

}  // namespace kova::platform::sim

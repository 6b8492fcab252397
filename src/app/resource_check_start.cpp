/*
 * Starts the resource acceptance run when either check argument is on the command line, and
 * otherwise reports success without touching any state.
 */
#include "app/resource_check_start.h"

#include <algorithm>

#include "app/resource_shell_bridge.h"
#include "measure/resource/resource_acceptance.h"

namespace kova::app {

Result<void> start_resource_check(platform::shell::AppHandle& app, DesktopServices& services) {
  const auto& args = app.args();
  const bool asked = std::find(args.begin(), args.end(), measure::kResourceCheckGameArg) != args.end() ||
                     std::find(args.begin(), args.end(), measure::kResourceCheckDesktopArg) != args.end();
  if (!asked) return {};
  auto baseline = app.state<measure::ResourceBaselineState>();
  auto returns = app.state<measure::WindowReturnState>();
  // Both states must be registered before this step, but they are looked up only for a requested
  // check, so an ordinary start never fails here.
  if (!baseline || !returns) return fail("资源测量状态未注册");
  return measure::start_resource_check_mode(
      app.args(), {services.platform, make_resource_shell(app, services.platform), services.resident_state,
                   std::move(baseline), std::move(returns)});
}

}  // namespace kova::app

#include "app/startup_recovery_steps.h"

#include "tweaks/measured/timer_precision.h"

namespace kova::app {

std::vector<RecoveryStep> startup_recovery_steps(std::shared_ptr<ProcessServices> services) {
  return {
      {"计时器精度启动重应用失败: ", nullptr,
       [services]() -> Result<void> {
         auto reapplied = tweaks::reapply_timer_at_startup(services->tweaks);
         if (!reapplied) return std::unexpected(reapplied.error());
         return {};
       }},
  };
}

}  // namespace kova::app

#include "platform/shell/core_stop_signals.h"

namespace kova::platform::shell {

Result<std::unique_ptr<StopSignalSubscription>> subscribe_stop_signals(const std::shared_ptr<ShellCore>& core) {
  std::weak_ptr<ShellCore> weak = core;
  return StopSignalSubscription::subscribe(
      [weak](QuitCause cause) {
        if (auto alive = weak.lock()) alive->deliver_quit_request(cause);
      },
      [weak] {
        auto alive = weak.lock();
        return alive && alive->has_unfinished_work();
      });
}

}  // namespace kova::platform::shell

#pragma once
// What the account operations reach of the running application: the platform, the
// component settings that hold the account service's address, and the live-player
// host's stop (empty while the live-player component is not part of the application).
#include <functional>
#include <memory>
#include <stop_token>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::account {

struct AccountApp {
  platform::Platform& platform;
  // The object of all component sections ("account", ...).
  json::Value settings;
  std::function<Result<void>()> stop_live_player_host;
  // The process's ending: every request to the account service stops at it, except
  // the exit's own session release, which is made after it.
  std::stop_token ending = {};
  // The account state's mark of the exit's release (AccountState::leaving), which ends
  // the same requests; null where the state is not at hand.
  std::shared_ptr<const platform::HttpCancel> leaving = nullptr;
};

}  // namespace kova::account

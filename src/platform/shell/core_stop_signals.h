#pragma once
// The system's stop requests for one application: each becomes the core's quit
// request, and the core's unfinished-work query says whether the system's end is
// held up meanwhile. The subscription holds the core weakly.
#include <memory>

#include "platform/shell/shell_core.h"
#include "platform/shell/stop_signals.h"

namespace kova::platform::shell {

Result<std::unique_ptr<StopSignalSubscription>> subscribe_stop_signals(const std::shared_ptr<ShellCore>& core);

}  // namespace kova::platform::shell

#pragma once
// Starting the automatic memory cleanup's thread with the resident services, once per
// process.
#include <functional>
#include <memory>
#include <string_view>

#include "app/resident_services.h"

namespace kova::app {

struct ProcessServices;
class ShellThreads;

// Starts "brumel-memory-auto" unless it already runs in this process; a failed start
// may be tried again. The thread checks until `threads` end.
Result<void> start_memory_auto_cleanup(std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
                                       std::function<void(std::string_view)> error_line);

// The resident hook that starts the background work of the runtime: the governor
// (its journal recovery, then "brumel-governor"), then the automatic memory cleanup.
// A governor that cannot start leaves the memory cleanup unstarted.
std::function<Result<void>(platform::shell::AppHandle&, ResidentTickCallback)> runtime_background_hook(
    std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
    std::shared_ptr<games::resident::ResidentState> resident, std::function<void(std::string_view)> error_line);

}  // namespace kova::app

#pragma once
// The governor's commands.
#include <memory>
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::config {
class PickedPaths;
}

namespace kova::ipc {

// process_lasso_close: runs on the blocking pool (it waits up to 1.5 s for the
// closed components to go). governor_shadow_export {exportDir?}: on the pool, the
// written file's path; a given folder must be one the folder dialog returned in this
// run (`picked_folders`).
std::vector<app::CommandSpec> governor_commands(app::ProcessServices& services,
                                                std::shared_ptr<const config::PickedPaths> picked_folders);

}  // namespace kova::ipc

#pragma once
// The long-frame diagnostic commands: one diagnostic of a library game through the
// runtime sidecar, and the export of a report the page holds to a file the user
// picked in the save dialog during this run.
#include <memory>
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::config {
class PickedPaths;
}

namespace kova::ipc {

std::vector<app::CommandSpec> presentmon_diagnostic_commands(
    app::ProcessServices& services, std::shared_ptr<const config::PickedPaths> picked);

}  // namespace kova::ipc

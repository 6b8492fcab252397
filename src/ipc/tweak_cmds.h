#pragma once
// The tweak commands of the page: probe, apply, revert, disable, the snapshot
// listing, the status list and the one-click apply.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> tweak_commands(app::ProcessServices& services);

}  // namespace kova::ipc

#pragma once
// `live_player_uninstall`: the install folder removed while no host runs, the folder
// exactly where it belongs and the pending-backup rule allowing it. The host is never
// terminated; backups, the archive folder and any staged package stay.
#include <functional>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "storage/temporary_sweep.h"
#include "update/component_install.h"
#include "update/live_player_state.h"

namespace kova::update {

struct ComponentUninstallContext {
  platform::Environment& environment;
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  std::optional<storage::WriterIdentity> writer_identity;
  // Takes the operation gate for a component uninstall, or the gate's refusal.
  std::function<Result<GateRelease>()> take_gate;
};

Result<void> uninstall_component(const ComponentUninstallContext& context, LivePlayerState& live_player);

}  // namespace kova::update

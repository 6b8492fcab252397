#pragma once
// The last start-up step: what writers that have ended left behind (temporaries,
// probe files, staged downloads, the staging folders of recording copies, the component
// install's staging and backup folders) in every folder this program writes into,
// the folders the user picked that a save was writing into among them.
#include "core/result.h"
#include "platform/platform.h"

namespace kova::app {

// Sweeps every folder it can resolve; a folder that cannot be resolved has nothing of
// ours in it, except the data folder, whose absence is reported. The first failure is
// the answer, after every folder was swept.
Result<void> sweep_ended_writers(platform::Platform& platform);

}  // namespace kova::app

#pragma once
// What ended writers left in the engine's folders (a crash's temporaries, a copy's
// staging folder, a location change's note), removed as the other owned operations
// act: every listing, look and removal by name in folders held from the drive down.
// A listing never descends a link, and a link among the leftovers goes as the link.
// A writer counts as ended by the start-up sweep's rules (storage/temporary_sweep.h).
#include <span>
#include <string_view>

#include "engine/checked_path.h"
#include "platform/processes.h"

namespace kova::audio {

// The temporaries of ended writers in `folder` and in the folders below it, down to
// `depth` levels. A missing folder has nothing to sweep; one refusal does not keep the
// other leftovers: the first is the answer.
EngineResult<void> remove_ended_temporaries(platform::FileSystem& files,
                                            platform::Processes& processes,
                                            const CheckedPath& folder, int depth);

// Every entry directly in `folder` named from one of `prefixes` by tagged_prefix whose
// writer has ended, a folder with all it holds. One a running program holds open stays
// for a later start.
EngineResult<void> remove_ended_entries(platform::FileSystem& files, platform::Processes& processes,
                                        const CheckedPath& folder,
                                        std::span<const std::string_view> prefixes);

}  // namespace kova::audio

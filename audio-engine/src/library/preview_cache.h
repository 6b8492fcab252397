#pragma once
// Fresh names for rendered previews. A player may still be playing the previous
// preview, so none is ever overwritten: each call names a new "preview-<uuid>.wav" in
// the source's derived folder and first prunes the older previews to the newest
// three. Previews that cannot go (still open) are left; past seven of them no new
// name is handed out, so the folder cannot grow without bound.
#include <cstdint>
#include <string>

#include "engine/engine_error.h"
#include "library/library.h"
#include "platform/random.h"

namespace kova::audio {

// The path of the new preview (not created). `size` is the audio the caller is
// about to write.
EngineResult<std::string> prepare_preview_file(LibraryServices services, platform::Random& random,
                                               const std::string& base, const std::string& key, std::uint64_t size);

}  // namespace kova::audio

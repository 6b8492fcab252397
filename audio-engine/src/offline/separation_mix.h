#pragma once
// The B side of the A/B comparison: the four stems of a separation mixed again with
// category gains (or one stem alone), refused rather than clipped, written as a
// float WAV preview in the source's derived folder and committed atomically. A is
// never touched: it stays the recording itself.
#include <atomic>
#include <optional>
#include <string>

#include "engine/engine_error.h"
#include "library/library.h"
#include "offline/separation_result.h"
#include "platform/random.h"

namespace kova::audio {

// The path of the committed B preview. Gains are in dB: footsteps −6..12, gunfire
// and ambient −6..6; the residual stays at unity. `solo` is "footsteps", "gunfire",
// "ambient" or "residual".
EngineResult<std::string> remix_separated_stems(LibraryServices services, platform::Random& random,
                                                const std::string& base, const SeparationResult& result,
                                                double footsteps_db, double gunfire_db, double ambient_db,
                                                const std::atomic<bool>& cancel,
                                                const std::optional<std::string>& solo);

}  // namespace kova::audio

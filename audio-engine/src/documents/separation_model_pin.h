#pragma once
// The SHA-256 of the footsteps-only reference separation checkpoint
// ("audiosep-reference-balanced-v1"), 64 lower-case hexadecimal digits. Presets that
// name this model may give no category but footsteps a gain of its own, and the
// model availability report names the same digest: both read this one constant,
// generated from the checked-in pins.
#include <string_view>

#include "offline/semantic_pins.h"

namespace kova::audio {

inline constexpr std::string_view kAudioSepReferenceModelSha256 = kAudioSepCheckpointSha256;

}  // namespace kova::audio

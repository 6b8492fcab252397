#pragma once
// The SHA-256 of the footsteps-only reference separation checkpoint
// ("audiosep-reference-balanced-v1"), 64 lower-case hexadecimal digits. Presets that
// name this model may give no category but footsteps a gain of its own, and the
// model availability report names the same digest: both read this one constant.
#include <string_view>

namespace kova::audio {

inline constexpr std::string_view kAudioSepReferenceModelSha256 =
    "5c3ab1e0d2f94a6b8e7c0d1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d";

}  // namespace kova::audio

#pragma once
// What a program playing into an endpoint sounds like: the stereo samples of its
// signal at the endpoint's frame `first` onwards, added into `mix` (interleaved,
// two samples a frame). A frame index is a position on the endpoint's sample clock, so
// the same frames always sound the same.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/audio/sim_audio_state.h"

namespace kova::platform::sim {

// A WAV file's samples as stereo floats (mono doubled); empty when the file is not a
// 16-bit PCM or 32-bit float WAV of one or two channels.
std::vector<float> wav_file_samples(const std::string& bytes);

// `wav` holds the samples of the playback's file when its signal is "wav".
void add_playback_signal(const SimAudioPlayback& playback, std::uint32_t sample_rate, std::uint64_t first,
                         std::span<float> mix, const std::vector<float>& wav);

}  // namespace kova::platform::sim

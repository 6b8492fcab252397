#pragma once
// Sources for the offline tests: sample builders, sound files written by libsndfile
// (WAV in every form, FLAC, MP3 with its LAME/Info frame), and the few byte-level
// changes a test makes to them (a header that declares more, the Info frame taken out).
#include <cstdint>
#include <string>
#include <vector>

namespace kova::testing {

// `frames` frames of silence.
std::vector<float> silence(std::size_t frames, int channels);
// A sine of `amplitude` on every channel.
std::vector<float> sine(std::size_t frames, int channels, int rate, double hz, float amplitude);
// Frame i holds i / frames − 0.5 on the first channel and its negation on the second.
std::vector<float> ramp(std::size_t frames, int channels);

// Writes interleaved samples as a sound file (libsndfile: SF_FORMAT_* major | subtype).
void write_sound(const std::string& host_path, int format, int channels, int rate,
                 const std::vector<float>& samples);
struct ReadSound {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};
// A sound file read back whole by libsndfile (a second reader beside the engine's).
ReadSound read_sound(const std::string& host_path);
// A 16-bit PCM WAV header whose data chunk declares `frames` frames, followed by only
// `present_frames` frames of silence.
std::string wav_declaring(std::uint64_t frames, std::uint64_t present_frames, int channels, int rate);
// The MP3 without its first frame (libsndfile's LAME/Info frame).
std::string without_info_frame(const std::string& mp3);

}  // namespace kova::testing

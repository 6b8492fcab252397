// The parity sound files: a tone whose pitch and level move (every sample differs
// from its neighbours, so a decoder that drops, repeats or rounds shows), and one
// second of quiet noise with two bursts the candidate analysis finds.
#include "parity/media_fixtures.h"
#include "parity/parity_golden.h"
#include "unit/audio/offline/sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kova::parity {
namespace {

std::vector<float> moving_tone(int rate, int frames) {
  std::vector<float> samples;
  double phase = 0;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 2 * M_PI * (220 + 660 * t) / rate;
    const double level = 0.2 + 0.6 * t;
    samples.push_back(static_cast<float>(level * std::sin(phase)));
    samples.push_back(static_cast<float>(level * std::sin(1.5 * phase + 0.3)));
  }
  return samples;
}

std::vector<float> bursts(int rate) {
  std::vector<float> samples(static_cast<std::size_t>(rate), 0.0f);
  std::uint32_t noise = 12345;
  for (float& s : samples) {
    noise = noise * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<std::int32_t>(noise >> 16) - 32768) / 32768.0f * 0.002f;
  }
  // A square burst (footsteps) at 0.25 s, a jumping level (gunfire) at 0.6 s.
  for (int i = 0; i < 60; ++i) samples[static_cast<std::size_t>(rate / 4 + i)] = (i / 4) % 2 ? -0.5f : 0.5f;
  for (int i = 0; i < 60; ++i) samples[static_cast<std::size_t>(rate * 6 / 10 + i)] = i % 2 ? 0.0f : 0.8f;
  return samples;
}

}  // namespace

void write_media_fixtures(const std::string& folder) {
  const auto tone = moving_tone(44100, 11025);
  testing::write_sound(folder + "/tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, tone);
  testing::write_sound(folder + "/tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, tone);
  testing::write_sound(folder + "/tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, tone);
  testing::write_sound(folder + "/bursts.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, bursts(48000));
}

}  // namespace kova::parity

namespace {

// The golden update writes the inputs before any case reads them.
class WriteMediaFixtures : public ::testing::Environment {
 public:
  void SetUp() override {
    if (kova::parity::updating_golden()) kova::parity::write_media_fixtures(kova::parity::fixture_folder());
  }
};
[[maybe_unused]] ::testing::Environment* const kWriteMediaFixtures =
    ::testing::AddGlobalTestEnvironment(new WriteMediaFixtures);

}  // namespace

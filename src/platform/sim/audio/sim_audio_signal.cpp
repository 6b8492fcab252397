/*
 * Turns a playback's description into stereo samples and decodes the WAV files such playbacks
 * loop. Each sample is computed from its absolute frame number alone, with no state kept between
 * calls, so a stretch of sound comes out the same however it is split into periods.
 */
#include "platform/sim/audio/sim_audio_signal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kova::platform::sim {
namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// A stateless generator: the same seed and frame always give the same value.
float noise_at(std::uint64_t seed, std::uint64_t frame, int channel) {
  // Each frame and channel gets its own input: frame 5 adds 11 and 12, frame 6 starts at 13.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + frame * 2 + static_cast<std::uint64_t>(channel) + 1;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return static_cast<float>(static_cast<double>(x >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0);
}

}  // namespace

std::vector<float> wav_file_samples(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return {};
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    // A chunk that claims more bytes than the file has rejects the whole file.
    if (body + size > b.size()) return {};
    if (b.compare(at, 4, "fmt ") == 0 && size >= 16) {
      tag = le16(b, body);
      channels = le16(b, body + 2);
      bits = le16(b, body + 14);
      // An extensible header keeps the real format tag in the first two bytes of its sub-format
      // GUID, 24 bytes into the chunk.
      if (tag == 0xFFFE && size >= 40) tag = le16(b, body + 24);
    } else if (b.compare(at, 4, "data") == 0) {
      // Channels is still 0 if the data chunk comes before the format chunk, so such a file is
      // rejected here.
      if (channels < 1 || channels > 2) return {};
      const bool f32 = tag == 3 && bits == 32, pcm16 = tag == 1 && bits == 16;
      if (!f32 && !pcm16) return {};
      // Division drops a partial last frame: 10 bytes of 16-bit stereo give 2 frames.
      const std::size_t bytes = bits / 8, frames = size / (bytes * channels);
      std::vector<float> out(frames * 2);
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
          const std::size_t pos = body + (f * channels + (channels == 2 ? c : 0)) * bytes;
          float v = 0;
          if (f32) {
            const std::uint32_t raw = le32(b, pos);
            std::memcpy(&v, &raw, 4);
          } else {
            v = static_cast<float>(static_cast<std::int16_t>(le16(b, pos))) / 32768.0f;
          }
          out[f * 2 + c] = v;
        }
      }
      return out;
    }
    // Chunks are padded to even length, so a body of 5 bytes takes 6.
    at = body + size + (size & 1);
  }
  return {};
}

void add_playback_signal(const SimAudioPlayback& p, std::uint32_t rate, std::uint64_t first, std::span<float> mix,
                         const std::vector<float>& wav) {
  const std::size_t frames = mix.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t n = first + i;
    float left = 0, right = 0;
    if (p.signal == "sine") {
      // The phase from the frame's place in one cycle keeps the value exact over hours.
      const double cycle = static_cast<double>(rate) / p.frequency_hz;
      // At 48000 Hz a 1000 Hz tone has a cycle of 48 frames, so frame 100 has phase 4 / 48.
      const double phase = std::fmod(static_cast<double>(n), cycle) / cycle;
      left = right = static_cast<float>(p.amplitude * std::sin(2.0 * std::numbers::pi * phase));
    } else if (p.signal == "noise") {
      left = static_cast<float>(p.amplitude) * noise_at(p.seed, n, 0);
      right = static_cast<float>(p.amplitude) * noise_at(p.seed, n, 1);
    } else if (p.signal == "nan") {
      left = right = std::numeric_limits<float>::quiet_NaN();
    } else if (p.signal == "wav" && !wav.empty()) {
      const std::size_t f = static_cast<std::size_t>(n % (wav.size() / 2));
      left = wav[f * 2];
      right = wav[f * 2 + 1];
    }
    mix[i * 2] += left;
    mix[i * 2 + 1] += right;
  }
}

}  // namespace kova::platform::sim

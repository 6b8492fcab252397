/*
 * Builds interleaved float samples, carries them to and from sound files through libsndfile, and
 * makes or cuts files at byte level. The builders return frames times channels values, the layout
 * that write_sound takes and read_sound gives back, so a test can compare samples directly.
 * Failures are reported as gtest failures in the running test, not through return values.
 */
#include "unit/audio/offline/sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace kova::testing {

std::vector<float> silence(std::size_t frames, int channels) { return std::vector<float>(frames * channels, 0.0f); }

std::vector<float> sine(std::size_t frames, int channels, int rate, double hz, float amplitude) {
  std::vector<float> out(frames * channels);
  // The phase is computed in double and narrowed only at the end, so long signals keep their
  // accuracy.
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return out;
}

std::vector<float> ramp(std::size_t frames, int channels) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    // Four frames give -0.5, -0.25, 0 and 0.25; 0.5 itself is not reached.
    const float v = static_cast<float>(i) / static_cast<float>(frames) - 0.5f;
    out[i * channels] = v;
    // Channels after the second stay at 0.
    if (channels > 1) out[i * channels + 1] = -v;
  }
  return out;
}

void write_sound(const std::string& host_path, int format, int channels, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(host_path.c_str(), SFM_WRITE, &info);
  // A fatal check returns from this function only; the calling test goes on.
  ASSERT_NE(file, nullptr) << host_path << ": " << sf_strerror(nullptr);
  // Samples go out as they are: no clipping, no normalisation.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // Whole frames only: samples left over from an incomplete last frame are not written.
  const auto frames = static_cast<sf_count_t>(samples.size() / channels);
  EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

ReadSound read_sound(const std::string& host_path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(host_path.c_str(), SFM_READ, &info);
  ReadSound out;
  EXPECT_NE(file, nullptr) << host_path << ": " << sf_strerror(nullptr);
  // The check above does not return, so a file that cannot be opened yields an empty result with 0
  // channels.
  if (!file) return out;
  out.channels = info.channels;
  out.rate = info.samplerate;
  out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_float(file, out.samples.data(), info.frames), info.frames);
  sf_close(file);
  return out;
}

std::string wav_declaring(std::uint64_t frames, std::uint64_t present_frames, int channels, int rate) {
  std::string out;
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto block = static_cast<std::uint16_t>(2 * channels);
  // The size field has 32 bits. 2^30 stereo frames of 4 bytes would need 2^32, so larger sizes are
  // capped just below that.
  const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * block, 0xFFFFFFF0u));
  out += "RIFF";
  put32(36 + data);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(static_cast<std::uint16_t>(channels));
  put32(static_cast<std::uint32_t>(rate));
  put32(static_cast<std::uint32_t>(rate) * block);
  put16(block);
  put16(16);
  out += "data";
  put32(data);
  out.append(present_frames * block, '\0');
  return out;
}

std::string without_info_frame(const std::string& mp3) {
  // MPEG-1 Layer III: 144 × bitrate / rate bytes, plus the padding slot.
  static constexpr int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kRates[] = {44100, 48000, 32000, 0};
  // Plain char may be signed, and 0xFF would then compare as -1.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(mp3[i]); };
  // Anything that does not start with an MPEG-1 Layer III frame header is returned unchanged. The
  // mask ignores the CRC bit.
  if (mp3.size() < 4 || b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) return mp3;
  const int bitrate = kBitrates[b(2) >> 4] * 1000;
  const int rate = kRates[(b(2) >> 2) & 3];
  // At 128 kbit/s and 44100 Hz this is 417 bytes, or 418 with padding.
  const std::size_t length = static_cast<std::size_t>(144 * bitrate / rate + ((b(2) >> 1) & 1));
  return mp3.substr(length);
}

}  // namespace kova::testing

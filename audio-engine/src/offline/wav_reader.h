#pragma once
// Our own RIFF WAVE reader: chunks in any order before "data" (odd sizes padded),
// PCM of 8 (offset 128 removed), 16, 24 and 32 bits scaled by 2^(bits−1), IEEE
// float of 32 and 64 bits, and WAVE_FORMAT_EXTENSIBLE over those. The declared
// frame count is the data chunk's size over the block alignment, whatever the file
// then holds, so a truncated file shows as fewer frames than declared. Packets are
// 4,096 frames.
#include <cstdint>
#include <memory>

#include "offline/media_decoder.h"

namespace kova::audio {

inline constexpr std::uint32_t kWavPacketFrames = 4096;

struct WavSourceFormat {
  std::uint16_t tag = 0;  // 1 PCM, 3 IEEE float (an extensible file's subformat)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint64_t data_bytes = 0;
  bool is_float32() const { return tag == 3 && bits == 32; }
};

// A WAV stream read as its own format (the stems' readers check it) and its packets.
struct WavStream {
  WavSourceFormat format;
  std::unique_ptr<MediaDecoder> decoder;
};
Result<WavStream> open_wav_stream(ByteSource& source);

}  // namespace kova::audio

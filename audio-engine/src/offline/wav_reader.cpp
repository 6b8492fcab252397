/*
 * Walks a RIFF WAVE header chunk by chunk until the data chunk, then decodes that chunk's bytes to
 * interleaved floats in packets. The header walk and the decoder share one stream buffer, which
 * passes to the decoder standing at the first data byte. The format taken from the fmt chunk is
 * checked before any decoder exists, so decoding relies on a known sample width and a block
 * alignment that is not zero.
 */
#include "offline/wav_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "offline/stream_buffer.h"

namespace kova::audio {
namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// A fmt chunk holds at most a few dozen bytes; a larger claim is no WAV to decode.
constexpr std::uint32_t kFmtChunkLimit = 1024;
// Far beyond any speaker layout; it keeps one packet's buffer small.
constexpr std::uint16_t kWavChannelLimit = 64;

// The casts to unsigned char keep bytes of 0x80 and above from being sign-extended into the high
// bits.
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t le32(const char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }

std::string unsupported_tag(std::uint16_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", tag);
  return std::string("WAV 编码 0x") + text + " 不受支持（只解码 PCM 与 IEEE 浮点）";
}

// Checks the fields that decoding divides by or sizes its buffers with. The data size stays 0 here
// and is filled in when the data chunk is found.
Result<WavSourceFormat> parse_fmt(const std::string& chunk) {
  if (chunk.size() < 16) return fail("WAV fmt 块过短");
  WavSourceFormat f;
  f.tag = le16(chunk.data());
  f.channels = le16(chunk.data() + 2);
  f.sample_rate = le32(chunk.data() + 4);
  f.block_align = le16(chunk.data() + 12);
  f.bits = le16(chunk.data() + 14);
  if (f.tag == kTagExtensible) {
    if (chunk.size() < 40) return fail("WAV 扩展 fmt 块过短");
    // The subformat identifier starts at byte 24, and its first two bytes carry the plain tag, so
    // the checks below treat both header forms alike.
    f.tag = le16(chunk.data() + 24);
  }
  const bool pcm = f.tag == kTagPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool floating = f.tag == kTagFloat && (f.bits == 32 || f.bits == 64);
  if (f.tag != kTagPcm && f.tag != kTagFloat) return fail(unsupported_tag(f.tag));
  if (!pcm && !floating) return fail("WAV 位深 " + std::to_string(f.bits) + " 不受支持");
  // Stereo 24-bit needs 2 × 3 = 6 bytes per frame. Refusing zero channels here also keeps
  // block_align above zero for the frame count's division.
  if (f.channels == 0 || f.block_align != f.channels * (f.bits / 8)) return fail("WAV 块对齐与声道、位深不符");
  if (f.channels > kWavChannelLimit) return fail("WAV 声道数 " + std::to_string(f.channels) + " 超出解码上限");
  return f;
}

class WavDecoder final : public MediaDecoder {
 public:
  WavDecoder(std::unique_ptr<StreamBuffer> stream, WavSourceFormat format)
      : stream_(std::move(stream)), format_(format), remaining_(format.data_bytes) {}

  std::optional<MediaTrack> default_track() const override {
    return MediaTrack{.id = 0,
                      .audio_parameters = true,
                      .sample_rate = format_.sample_rate,
                      .channels = format_.channels,
                      .declared_frames = format_.data_bytes / format_.block_align};
  }

  // Appends to `samples` and leaves what is already there, so a caller that wants one packet alone
  // clears the vector first. An empty optional means the end.
  Result<std::optional<DecodedPacket>> next_packet(std::vector<float>& samples) override {
    // For 16-bit stereo a full packet is 4,096 × 4 = 16,384 bytes; 20,000 data bytes give that
    // packet and then one of 3,616 bytes, or 904 frames.
    const std::uint64_t want = std::min<std::uint64_t>(remaining_, std::uint64_t{kWavPacketFrames} * format_.block_align);
    if (want == 0) return std::nullopt;
    bytes_.resize(want);
    auto got = stream_->read(bytes_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      remaining_ = 0;
      return std::nullopt;
    }
    // The stream buffer returns fewer bytes only at the end of the stream, so a short read makes
    // this the last packet, whatever size was declared.
    remaining_ = *got < want ? 0 : remaining_ - want;
    const std::size_t width = format_.bits / 8;
    // Counts samples over all channels, not frames; the division drops the bytes of a sample cut
    // off at the end.
    const std::size_t count = *got / width;
    const std::size_t at = samples.size();
    samples.resize(at + count);
    convert(bytes_.data(), count, samples.data() + at);
    return DecodedPacket{0, format_.sample_rate, format_.channels, count};
  }

 private:
  // One loop per sample form, so none of them tests the form per sample.
  void convert(const char* in, std::size_t count, float* out) const {
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    switch (format_.bits) {
      case 8:
        for (std::size_t i = 0; i < count; ++i) out[i] = (static_cast<float>(b[i]) - 128.0f) / 128.0f;
        return;
      case 16:
        for (std::size_t i = 0; i < count; ++i) {
          std::int16_t v;
          std::memcpy(&v, in + 2 * i, 2);
          out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
        return;
      case 24:
        for (std::size_t i = 0; i < count; ++i) {
          const unsigned char* p = b + 3 * i;
          // The three bytes go into the top of a 32-bit word, so the shift back down by 8 carries
          // the sign along: FF FF FF becomes 0xFFFFFF00 and then −1.
          const auto v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                   (static_cast<std::uint32_t>(p[1]) << 16) |
                                                   (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
          out[i] = static_cast<float>(v) / 8388608.0f;
        }
        return;
      case 32:
        if (format_.tag == kTagFloat) {
          std::memcpy(out, in, count * 4);
          return;
        }
        for (std::size_t i = 0; i < count; ++i) {
          std::int32_t v;
          std::memcpy(&v, in + 4 * i, 4);
          // A float cannot hold every 32-bit integer; scaling in double is exact, which leaves the
          // cast as the single rounding step.
          out[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        return;
      case 64:
        for (std::size_t i = 0; i < count; ++i) {
          double d;
          std::memcpy(&d, in + 8 * i, 8);
          out[i] = static_cast<float>(d);
        }
        return;
    }
  }

  std::unique_ptr<StreamBuffer> stream_;
  WavSourceFormat format_;
  std::uint64_t remaining_;
  std::vector<char> bytes_;
};

}  // namespace

Result<std::unique_ptr<MediaDecoder>> open_wav_decoder(ByteSource& source) {
  auto opened = open_wav_stream(source);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->decoder);
}

Result<WavStream> open_wav_stream(ByteSource& source) {
  // On the heap because the decoder takes it over and reads on from it; the buffer may already
  // hold audio bytes that were read along with the header.
  auto stream = std::make_unique<StreamBuffer>(source);
  std::array<char, 12> riff{};
  auto got = stream->read(riff);
  if (!got) return std::unexpected(got.error());
  if (*got < 12 || std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return fail("不是 RIFF WAVE 文件");
  std::optional<WavSourceFormat> format;
  while (true) {
    std::array<char, 8> header{};
    auto head = stream->read(header);
    if (!head) return std::unexpected(head.error());
    // The text names the chunk still awaited: data once a fmt chunk has been parsed, fmt before
    // that.
    if (*head < 8) return fail(format ? "WAV 缺少 data 块" : "WAV 缺少 fmt 块");
    const std::uint32_t size = le32(header.data() + 4);
    const bool odd = (size & 1) != 0;
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      if (size > kFmtChunkLimit) return fail("WAV fmt 块过大");
      std::string chunk(size, '\0');
      auto body = stream->read(chunk);
      if (!body) return std::unexpected(body.error());
      if (*body < size) return fail("WAV fmt 块不完整");
      auto parsed = parse_fmt(chunk);
      if (!parsed) return std::unexpected(parsed.error());
      format = *parsed;
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!format) return fail("WAV data 块位于 fmt 块之前");
      // The declared size is taken as it stands and becomes the decoder's limit; the source is not
      // asked whether it holds that much.
      format->data_bytes = size;
      return WavStream{*format, std::make_unique<WavDecoder>(std::move(stream), *format)};
    } else {
      auto passed = stream->skip(size);
      if (!passed) return std::unexpected(passed.error());
      if (*passed < size) return fail(format ? "WAV 缺少 data 块" : "WAV 缺少 fmt 块");
    }
    if (odd) {
      // The pad byte is not counted in the chunk's size; leaving it would shift each later header
      // by one byte. If it is missing at the end of the file, the next header read reports that.
      auto pad = stream->skip(1);
      if (!pad) return std::unexpected(pad.error());
    }
  }
}

}  // namespace kova::audio

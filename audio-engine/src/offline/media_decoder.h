#pragma once
// What the offline tools need of a decoder: a probe of a byte stream with the kind
// its extension names, the stream's default audio track (its rate, channels and the
// frame count it declares, if any), and its packets in order, each decoded into
// interleaved 32-bit floats on the full scale −1 to +1. Every failure is the
// decoder's own text. WAV is our own reader (it keeps a truncated file's declared
// count), FLAC is libFLAC, MP3 is libmpg123.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::audio {

// Every read of a source and every stream buffer is this size.
inline constexpr std::size_t kMediaReadBytes = 64 * 1024;

// Where a decoder takes its bytes from: one read of up to the buffer's size, 0 at
// the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(std::span<char> into) = 0;
};

struct MediaTrack {
  std::uint32_t id = 0;
  // False for a track that carries no audio codec parameters at all.
  bool audio_parameters = true;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint64_t> declared_frames;
  // The bit rate the stream's first frame names, where the stream declares no length
  // (an MP3 without its encoder's tag): with the source's size, how much room its
  // samples will take; never a count to check.
  std::optional<std::uint32_t> bits_per_second;
};

// One decoded packet; its samples went to the caller's buffer.
struct DecodedPacket {
  std::uint32_t track_id = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::size_t samples = 0;
};

class MediaDecoder {
 public:
  virtual ~MediaDecoder() = default;
  // The default audio track; nullopt when the stream has none.
  virtual std::optional<MediaTrack> default_track() const = 0;
  // Reads and decodes the next packet, appending its samples (frame by frame) to
  // `samples`, whose earlier contents stay: a caller that keeps the whole stream
  // decodes straight into it. The packet counts only the samples it appended;
  // nullopt at the end of the stream, with nothing appended.
  virtual Result<std::optional<DecodedPacket>> next_packet(std::vector<float>& samples) = 0;
};

// Probes `source` as the kind `hint` names ("wav", "flac" or "mp3") and makes the
// decoder of its track.
using MediaProbe =
    std::function<Result<std::unique_ptr<MediaDecoder>>(ByteSource& source, std::string_view hint)>;
Result<std::unique_ptr<MediaDecoder>> probe_media(ByteSource& source, std::string_view hint);

Result<std::unique_ptr<MediaDecoder>> open_wav_decoder(ByteSource& source);
Result<std::unique_ptr<MediaDecoder>> open_flac_decoder(ByteSource& source);
Result<std::unique_ptr<MediaDecoder>> open_mp3_decoder(ByteSource& source);

}  // namespace kova::audio

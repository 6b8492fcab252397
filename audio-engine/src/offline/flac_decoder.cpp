// FLAC through libFLAC's stream decoder, fed in 64 KiB reads. STREAMINFO names the
// track (a total of 0 declares no count). Every error the decoder reports (lost
// sync, a bad header, a CRC mismatch) fails the packet with libFLAC's text, where
// libFLAC itself would go on with a frame of silence. Only the frame that the end of
// the file cut short ends the stream quietly: what it reports once every byte has
// been read is the cut, not damage (a cut file then shows as fewer frames than
// STREAMINFO declares).
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <string>

#include "offline/media_decoder.h"

namespace kova::audio {
namespace {

// `out` needs room for 2 * frames floats and must not overlap the inputs: __restrict promises that
// to the compiler, which may then reorder loads and stores.
void interleave_stereo(const FLAC__int32* __restrict left, const FLAC__int32* __restrict right, unsigned frames,
                       float scale, float* __restrict out) {
  for (unsigned i = 0; i < frames; ++i) {
    out[2 * static_cast<std::size_t>(i)] = static_cast<float>(left[i]) * scale;
    out[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right[i]) * scale;
  }
}

// Turns libFLAC's callbacks into a decoder the caller pulls from. The static callbacks receive
// this object as `self_pointer` and leave their results in its members, which open and next_packet
// inspect after each libFLAC call. libFLAC keeps that address, so the object must stay where it is
// and is not copyable.
class FlacDecoder final : public MediaDecoder {
 public:
  explicit FlacDecoder(ByteSource& source) : source_(source), decoder_(FLAC__stream_decoder_new()) {}
  ~FlacDecoder() override {
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
  }
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;

  // Must succeed before next_packet is called. It reads only as far as the end of the metadata, so
  // the track is known before any audio is decoded.
  Result<void> open() {
    if (!decoder_) return fail("FLAC 解码器无法创建");
    // The four null callbacks are seek, tell, length and eof: the source is only read forward.
    const auto init = FLAC__stream_decoder_init_stream(decoder_, &FlacDecoder::on_read, nullptr, nullptr, nullptr,
                                                       nullptr, &FlacDecoder::on_write, &FlacDecoder::on_metadata,
                                                       &FlacDecoder::on_error, this);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) return fail(FLAC__StreamDecoderInitStatusString[init]);
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || failure_) return failed();
    if (!track_) return fail("FLAC 流缺少 STREAMINFO");
    return {};
  }

  std::optional<MediaTrack> default_track() const override { return track_; }

  // Appends one FLAC frame to `samples`. A single libFLAC step may yield no audio, so it loops
  // until on_write has run, the stream ends or something fails.
  Result<std::optional<DecodedPacket>> next_packet(std::vector<float>& samples) override {
    out_ = &samples;
    written_ = false;
    while (!written_) {
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) return std::nullopt;
      const bool ok = FLAC__stream_decoder_process_single(decoder_);
      // Tested before `ok`, because an error callback can fire although the step succeeds, and
      // because a read error's own text says more than the decoder's state.
      if (failure_) return failed();
      if (!ok) {
        if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) return std::nullopt;
        return fail(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
      }
    }
    return packet_;
  }

 private:
  std::unexpected<Error> failed() {
    return fail(failure_ ? *failure_ : FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
  }

  static FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* self_pointer) {
    auto& self = *static_cast<FlacDecoder*>(self_pointer);
    const std::size_t room = std::min(*bytes, kMediaReadBytes);
    auto got = self.source_.read(std::span<char>(reinterpret_cast<char*>(buffer), room));
    if (!got) {
      self.failure_ = got.error().message;
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = *got;
    // Set only by an empty read, when every byte has been handed over; from then on on_error
    // ignores reports.
    if (*got == 0) self.source_ended_ = true;
    return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* self_pointer) {
    auto& self = *static_cast<FlacDecoder*>(self_pointer);
    const unsigned channels = frame->header.channels;
    const unsigned frames = frame->header.blocksize;
    // Maps full scale to -1..1: at 16 bits the factor is 1/32768, so -32768 becomes -1.0 and 16384
    // becomes 0.5. The shift is unsigned because 32-bit samples need 1 << 31.
    const float scale = 1.0f / static_cast<float>(1u << (frame->header.bits_per_sample - 1));
    std::vector<float>& samples = *self.out_;
    const std::size_t count = static_cast<std::size_t>(channels) * frames;
    const std::size_t at = samples.size();
    // Appends after what the caller already holds. The write pointer is taken after the resize,
    // which may move the storage.
    samples.resize(at + count);
    float* out = samples.data() + at;
    if (channels == 2) {
      // Both channels in one pass over the frames, written in order.
      interleave_stereo(buffer[0], buffer[1], frames, scale, out);
    } else {
      for (unsigned c = 0; c < channels; ++c) {
        const FLAC__int32* in = buffer[c];
        // libFLAC delivers one array per channel; with 6 channels, frame 2 of channel 1 lands at 2
        // * 6 + 1 = 13.
        for (unsigned i = 0; i < frames; ++i) out[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(in[i]) * scale;
      }
    }
    // Carries this frame's own rate and channel count, so a caller can notice a change mid-stream.
    // `count` covers all channels together.
    self.packet_ = DecodedPacket{0, frame->header.sample_rate, channels, count};
    self.written_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self_pointer) {
    auto& self = *static_cast<FlacDecoder*>(self_pointer);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    self.track_ = MediaTrack{.id = 0,
                             .audio_parameters = true,
                             .sample_rate = info.sample_rate,
                             .channels = info.channels,
                             .declared_frames = info.total_samples == 0
                                                    ? std::nullopt
                                                    : std::optional<std::uint64_t>(info.total_samples)};
  }

  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self_pointer) {
    auto& self = *static_cast<FlacDecoder*>(self_pointer);
    if (self.source_ended_) return;
    // The first error is kept, since later ones may only follow from it. This callback can't stop
    // libFLAC, so the callers test failure_ themselves.
    if (!self.failure_) self.failure_ = std::string("FLAC: ") + FLAC__StreamDecoderErrorStatusString[status];
  }

  // Borrowed: the source must outlive the decoder.
  ByteSource& source_;
  FLAC__StreamDecoder* decoder_;
  std::optional<MediaTrack> track_;
  std::optional<std::string> failure_;
  // The caller's buffer, set anew by each next_packet and used only by on_write during that call.
  std::vector<float>* out_ = nullptr;
  DecodedPacket packet_;
  bool written_ = false;
  bool source_ended_ = false;
};

}  // namespace

// The decoder is on the heap before open registers its address with libFLAC, so handing over the
// pointer leaves that address valid.
Result<std::unique_ptr<MediaDecoder>> open_flac_decoder(ByteSource& source) {
  auto decoder = std::make_unique<FlacDecoder>(source);
  if (auto opened = decoder->open(); !opened) return std::unexpected(opened.error());
  return decoder;
}

}  // namespace kova::audio

// MP3 through libmpg123 in feed mode, 64 KiB at a time: float32 output forced for
// every rate, quiet, and no resync over damaged data (a damaged frame fails instead
// of being skipped). The track declares a frame count only when a LAME/Info tag
// makes it exact (its encoder delay is known), so a plain MP3 declares none.
#include <mpg123.h>

#include <array>
#include <mutex>

#include "offline/media_decoder.h"

namespace kova::audio {
namespace {

class Mp3Decoder final : public MediaDecoder {
 public:
  explicit Mp3Decoder(ByteSource& source) : source_(source) {}
  ~Mp3Decoder() override {
    if (handle_) mpg123_delete(handle_);
  }
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  Result<void> open() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) return fail(mpg123_plain_strerror(error));
    if (mpg123_param(handle_, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC | MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_format_none(handle_) != MPG123_OK)
      return fail(mpg123_strerror(handle_));
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
      if (mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return fail(mpg123_strerror(handle_));
    if (mpg123_open_feed(handle_) != MPG123_OK) return fail(mpg123_strerror(handle_));
    // The first frame's format names the track; its audio is the first packet.
    auto first = decode_next();
    if (!first) return std::unexpected(first.error());
    if (!*first) return fail("没有找到 MPEG 音频帧");
    pending_ = true;
    long delay = -1;
    double unused = 0;
    track_ = MediaTrack{.id = 0, .audio_parameters = true, .sample_rate = rate_, .channels = channels_};
    if (mpg123_getstate(handle_, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0) {
      const off_t length = mpg123_length(handle_);
      if (length >= 0) track_->declared_frames = static_cast<std::uint64_t>(length);
    }
    mpg123_frameinfo2 frame{};
    if (!track_->declared_frames && mpg123_info(handle_, &frame) == MPG123_OK && frame.bitrate > 0)
      track_->bits_per_second = static_cast<std::uint32_t>(frame.bitrate) * 1000u;
    return {};
  }

  std::optional<MediaTrack> default_track() const override { return track_; }

  Result<std::optional<DecodedPacket>> next_packet(std::vector<float>& samples) override {
    if (!pending_) {
      auto next = decode_next();
      if (!next) return std::unexpected(next.error());
      if (!*next) return std::nullopt;
    }
    pending_ = false;
    // libmpg123 decoded the frame as floats into its own buffer: one copy onto the end.
    const std::size_t count = bytes_ / sizeof(float);
    const auto* decoded = reinterpret_cast<const float*>(audio_);
    samples.insert(samples.end(), decoded, decoded + count);
    return DecodedPacket{0, rate_, channels_, count};
  }

 private:
  // Decodes up to the next frame with audio; false at the end of the stream.
  Result<bool> decode_next() {
    while (true) {
      off_t frame = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      const int status = mpg123_decode_frame(handle_, &frame, &audio, &bytes);
      if (status == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) return fail(mpg123_strerror(handle_));
        rate_ = static_cast<std::uint32_t>(rate);
        channels_ = static_cast<std::uint32_t>(channels);
        continue;
      }
      if (status == MPG123_OK) {
        if (bytes == 0) continue;
        audio_ = audio;
        bytes_ = bytes;
        return true;
      }
      if (status == MPG123_DONE) return false;
      if (status != MPG123_NEED_MORE) return fail(mpg123_strerror(handle_));
      if (ended_) return false;
      auto got = source_.read(input_);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) {
        ended_ = true;
        continue;
      }
      if (mpg123_feed(handle_, reinterpret_cast<const unsigned char*>(input_.data()), *got) != MPG123_OK)
        return fail(mpg123_strerror(handle_));
    }
  }

  ByteSource& source_;
  mpg123_handle* handle_ = nullptr;
  std::optional<MediaTrack> track_;
  std::array<char, kMediaReadBytes> input_{};
  unsigned char* audio_ = nullptr;
  std::size_t bytes_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<MediaDecoder>> open_mp3_decoder(ByteSource& source) {
  auto decoder = std::make_unique<Mp3Decoder>(source);
  if (auto opened = decoder->open(); !opened) return std::unexpected(opened.error());
  return decoder;
}

}  // namespace kova::audio

/*
 * Opens a source, hashes its bytes and runs its decoded packets through the caller's steps under
 * fixed limits. Opening leaves the handle at the start of the file, which hashing relies on
 * because it reads from the current position to the end. The packet scan works on a decoder and
 * hands samples on as they come, so it holds one packet at a time. Both long loops look at the
 * cancel flag on every round.
 */
#include "offline/source_reading.h"

#include <vector>

#include "core/text.h"
#include "offline/media.h"
#include "storage/sha256.h"

namespace kova::audio {
namespace {

constexpr const char* kUnsupportedChannels = "不自行下混 5.1/7.1 或其他多声道音频";
constexpr const char* kUnsupportedRate = "采样率不在 8–192 kHz 支持范围";
constexpr const char* kFormatChanged = "音轨中途改变采样率或声道，拒绝静默转换";
constexpr const char* kPacketTooLarge = "解码包超过资源上限";
constexpr const char* kDurationLimit = "离线来源超过首阶段 30 分钟上限";

bool rate_supported(std::uint32_t rate) { return rate >= 8000 && rate <= 192000; }

}  // namespace

// A platform error becomes plain text here, and a read of 0 bytes is passed on as a success.
Result<std::size_t> FileByteSource::read(std::span<char> into) {
  auto got = files_.read(file_, into);
  if (!got) return fail(platform::os_error_text(got.error()));
  return *got;
}

EngineResult<OpenedSource> open_source(platform::FileSystem& files, const SourceFile& source) {
  auto opened = source.held ? files.duplicate(*source.held) : files.open_read_shared(source.path);
  if (!opened) return engine_fail(engine_error_from_io(opened.error()));
  OpenedSource out{std::make_unique<OpenFile>(files, *opened), {}};
  // A duplicate shares the held handle's position.
  if (source.held)
    if (auto start = files.seek(*opened, 0, platform::SeekFrom::begin); !start)
      return engine_fail(engine_error_from_io(start.error()));
  auto metadata = source_metadata(files, *out.file);
  if (!metadata) return std::unexpected(metadata.error());
  out.metadata = *metadata;
  return out;
}

// Both size and last write time must match; a difference in either one means the source has
// changed.
bool same_source_state(const platform::FileMetadata& before, const platform::FileMetadata& after) {
  return after.size == before.size && after.last_write_filetime == before.last_write_filetime;
}

// Asks the open handle rather than the path, so the answer is about the file being read even if
// its name now leads elsewhere.
EngineResult<platform::FileMetadata> source_metadata(platform::FileSystem& files, const OpenFile& file) {
  auto metadata = files.handle_metadata(file.handle());
  if (!metadata) return engine_fail(engine_error_from_io(metadata.error()));
  return *metadata;
}

// The caller supplies the error for a cancel and the text for an oversized source. The result
// pairs the lower case digest with the number of bytes actually read, and the handle is left at
// the end of the file.
EngineResult<HashedSource> hash_open_source(platform::FileSystem& files, const OpenFile& file,
                                            const std::atomic<bool>& cancel, const EngineError& cancelled,
                                            std::optional<std::uint64_t> running_limit, std::string_view over_limit) {
  storage::Sha256Stream sha;
  std::vector<char> buffer(kMediaReadBytes);
  std::uint64_t total = 0;
  while (true) {
    if (cancel_requested(cancel)) return engine_fail(cancelled);
    auto got = files.read(file.handle(), buffer);
    if (!got) return engine_fail(engine_error_from_io(got.error()));
    if (*got == 0) break;
    total += *got;
    // Checked before the block is hashed, and a total equal to the limit passes. With a limit of
    // 10, reads of 6 and 6 fail at 12. Without a limit the file is read to its end.
    if (running_limit && total > *running_limit) return engine_fail("source_size", std::string(over_limit));
    sha.update(std::string_view(buffer.data(), *got));
  }
  return HashedSource{text::ascii_lower(sha.final_upper_hex()), total};
}

bool is_source_sized(const platform::FileMetadata& metadata) {
  return !metadata.is_directory && !metadata.is_symlink && metadata.size >= 1 && metadata.size <= kSourceByteLimit;
}

EngineError decode_error(const Error& error) { return EngineError{error.message, "decode_error"}; }

// The fold step must be set; the first-packet and after-packet steps may be empty. The
// first-packet step runs before any fold, so it can prepare for the rate and channels. A track
// that yields no packets succeeds without any step being called.
EngineResult<ScanOutcome> scan_source_packets(MediaDecoder& decoder, const ScanTexts& texts,
                                              const std::atomic<bool>& cancel, const ScanSteps& steps) {
  const auto track = decoder.default_track();
  if (!track) return engine_fail("no_audio_track", std::string(texts.no_track));
  if (!track->audio_parameters) return engine_fail("no_audio_track", "缺少音轨参数");
  // A declared length is only the header's word: the limit applies to what decodes,
  // and a length that decodes short is a truncated file, whatever it claimed.
  ScanOutcome out{.track = *track};
  std::vector<float> scratch;
  bool first = true;
  while (true) {
    if (cancel_requested(cancel)) return engine_fail("cancelled", std::string(texts.cancelled));
    // Clearing keeps the capacity, so later packets can reuse the same memory.
    scratch.clear();
    auto packet = decoder.next_packet(scratch);
    if (!packet) return engine_fail(decode_error(packet.error()));
    if (!*packet) break;
    const DecodedPacket& p = **packet;
    // Packets of other tracks are skipped before any check, so a surround track beside the default
    // one does not fail the scan.
    if (p.track_id != track->id) continue;
    // This also rules out 0 channels before the division below.
    if (p.channels != 1 && p.channels != 2) return engine_fail("unsupported_channels", kUnsupportedChannels);
    if (first) {
      if (!rate_supported(p.sample_rate)) return engine_fail("unsupported_rate", kUnsupportedRate);
      out.sample_rate = p.sample_rate;
      out.channels = p.channels;
      if (steps.first_packet) steps.first_packet(*track, p.sample_rate, p.channels);
      first = false;
    }
    // Later packets must equal the first in both values, which is why the supported rate is tested
    // only once.
    if (p.sample_rate != out.sample_rate || p.channels != out.channels)
      return engine_fail("format_changed", kFormatChanged);
    if (p.samples > kPacketSampleLimit) return engine_fail("packet_too_large", kPacketTooLarge);
    const std::uint64_t limit = std::uint64_t{out.sample_rate} * kSourceSecondsLimit;
    // Division drops an incomplete last frame: 2049 stereo samples are 1024 frames. The cap below
    // then works on frames: with a limit of 1000 and 990 done, a packet of 64 is cut to 11, which
    // brings the total to 1001 and fails.
    std::uint64_t whole = p.samples / p.channels;
    // One frame past the limit is folded before the limit fails, as frame by frame.
    whole = std::min<std::uint64_t>(whole, limit + 1 - std::min(out.frames, limit));
    // A packet without a whole frame is not folded, yet the after-packet step still runs for it.
    if (whole > 0) {
      if (auto folded = steps.fold(std::span<const float>(scratch.data(), whole * p.channels), p.channels); !folded)
        return std::unexpected(folded.error());
    }
    out.frames += whole;
    // Exactly the limit is accepted. Failing here keeps the running total from ever passing the
    // limit by more than one frame.
    if (out.frames > limit) return engine_fail("duration_limit", kDurationLimit);
    if (steps.after_packet) steps.after_packet(out.frames);
  }
  return out;
}

}  // namespace kova::audio

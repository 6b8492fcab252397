#pragma once
// The steps the offline readers share: a source opened with read-only sharing, its
// hash pass in 64 KiB reads, its decoder fed through the open handle, and the packet
// loop of the summary and the analysis (channels, rate, format changes, packet size
// and the 30-minute limit checked the same way for both).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine_error.h"
#include "engine/open_file.h"
#include "offline/media_decoder.h"
#include "offline/source_file.h"
#include "platform/files.h"

namespace kova::audio {

// The decoder's bytes, read through the open handle.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(platform::FileSystem& files, platform::FileHandle file) : files_(files), file_(file) {}
  Result<std::size_t> read(std::span<char> into) override;

 private:
  platform::FileSystem& files_;
  platform::FileHandle file_;
};

inline bool cancel_requested(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

struct OpenedSource {
  std::unique_ptr<OpenFile> file;
  platform::FileMetadata metadata;  // read through the handle at the open
};
// Opens the source for reading, sharing it with readers only (a held one through a
// duplicate of its handle, at its start), and reads its metadata through the handle
// ("io_error" for either).
EngineResult<OpenedSource> open_source(platform::FileSystem& files, const SourceFile& source);
// The open file's own metadata ("io_error" on failure).
EngineResult<platform::FileMetadata> source_metadata(platform::FileSystem& files, const OpenFile& file);
// Whether the size and the last-write time are those read before.
bool same_source_state(const platform::FileMetadata& before, const platform::FileMetadata& after);

struct HashedSource {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};
// Reads the open file from where it stands to its end in 64 KiB pieces, feeding
// SHA-256: `cancelled` before a read when the flag is set, "io_error" for a failed
// read, and with a `running_limit` "source_size" `over_limit` once more was read.
EngineResult<HashedSource> hash_open_source(platform::FileSystem& files, const OpenFile& file,
                                            const std::atomic<bool>& cancel, const EngineError& cancelled,
                                            std::optional<std::uint64_t> running_limit = std::nullopt,
                                            std::string_view over_limit = {});

// Whether the metadata names a plain file of 1 byte to 2 GiB.
bool is_source_sized(const platform::FileMetadata& metadata);

// A decoder's failure as "decode_error" with its own text.
EngineError decode_error(const Error& error);

struct ScanTexts {
  std::string_view no_track;   // "no_audio_track" when the stream has no default track
  std::string_view cancelled;  // "cancelled" before a packet
};
struct ScanOutcome {
  MediaTrack track;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
};
struct ScanSteps {
  // At the first decoded packet, after its rate passed.
  std::function<void(const MediaTrack& track, std::uint32_t rate, std::uint32_t channels)> first_packet;
  // Each packet's whole frames, interleaved, as far as the 30-minute limit lets one
  // frame past it through.
  std::function<EngineResult<void>(std::span<const float> frames, std::uint32_t channels)> fold;
  // After each packet, with the frames folded so far.
  std::function<void(std::uint64_t frames)> after_packet;
};
// The packet loop of the summary and the analysis: a track that declares more than
// 30 minutes fails before its first packet, a track without one at the frame past them.
EngineResult<ScanOutcome> scan_source_packets(MediaDecoder& decoder, const ScanTexts& texts,
                                              const std::atomic<bool>& cancel, const ScanSteps& steps);

}  // namespace kova::audio

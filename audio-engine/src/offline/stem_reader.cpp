/*
 * Serves a WAV file's samples singly or in blocks from one decoded packet at a time. Opening a
 * reader takes the file handle, parses the header through it and leaves the decoder at the first
 * data byte. After that, a used-up packet is replaced by refill, which also reports the end and
 * read errors.
 */
#include "offline/stem_reader.h"

#include <algorithm>

#include "engine/owned_paths.h"

namespace kova::audio {

bool StemReader::holds(std::uint64_t channels, std::uint32_t sample_rate, std::uint64_t frames) const {
  if (!format_.is_float32() || format_.channels != channels || format_.sample_rate != sample_rate) return false;
  // channels × frames × 4 without overflow: the declared bytes over the frame size.
  const std::uint64_t frame_bytes = std::uint64_t{format_.channels} * 4;
  // Stereo frames take 8 bytes, so 80,000 declared bytes hold 10,000 frames, while 80,004 fail on
  // the remainder. This tests the declared size, so a truncated file can pass and ends early when
  // read.
  return format_.data_bytes % frame_bytes == 0 && format_.data_bytes / frame_bytes == frames;
}

std::size_t StemReader::read_block(std::span<float> out, StemRead& status) {
  std::size_t filled = 0;
  status = StemRead::sample;
  while (filled < out.size()) {
    if (at_ == samples_.size()) {
      float first = 0;
      // refill hands out the new packet's first sample itself and leaves at_ at 1, so that sample
      // is stored here and the next turn copies the rest in bulk.
      status = refill(first);
      if (status != StemRead::sample) break;
      out[filled++] = first;
      continue;
    }
    const std::size_t take = std::min(out.size() - filled, samples_.size() - at_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), take, out.begin() + static_cast<std::ptrdiff_t>(filled));
    at_ += take;
    filled += take;
  }
  return filled;
}

StemRead StemReader::refill(float& out) {
  while (true) {
    // The decoder appends to the vector, so the used packet has to go first.
    samples_.clear();
    auto packet = decoder_->next_packet(samples_);
    if (!packet) {
      error_ = packet.error().message;
      // Empty samples with at_ at 0 send the next call back here instead of to stale data.
      samples_.clear();
      at_ = 0;
      return StemRead::error;
    }
    at_ = 0;
    if (!*packet) {
      samples_.clear();
      return StemRead::end;
    }
    // A packet can decode to no samples, as when a truncated file ends inside one; the loop then
    // asks again.
    if (!samples_.empty()) break;
  }
  out = samples_[at_++];
  return StemRead::sample;
}

EngineResult<std::unique_ptr<StemReader>> open_stem_reader(platform::FileSystem& files, const std::string& path,
                                                           std::string_view code) {
  auto handle = open_owned_for_reading(files, path);
  if (!handle) return engine_fail(std::string(code), handle.error().message);
  // The decoder keeps a reference to the reader's bytes_, so the reader is built on the heap first
  // and its address stays the same when the pointer is returned.
  std::unique_ptr<StemReader> reader(new StemReader(files, *handle));
  auto stream = open_wav_stream(reader->bytes_);
  if (!stream) return engine_fail(std::string(code), stream.error().message);
  reader->format_ = stream->format;
  reader->decoder_ = std::move(stream->decoder);
  return reader;
}

EngineResult<std::unique_ptr<StemReader>> open_derived_stem_reader(platform::FileSystem& files,
                                                                   const std::string& path) {
  return open_stem_reader(files, path, "derived_read");
}

EngineResult<std::unique_ptr<StemReader>> open_model_stem_reader(platform::FileSystem& files,
                                                                 const CheckedPath& job_folder,
                                                                 std::string_view name) {
  auto path = join_safe_entry(files, job_folder, name);
  if (!path) return std::unexpected(path.error());
  return open_stem_reader(files, path->text(), "model_output");
}

}  // namespace kova::audio

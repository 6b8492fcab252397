#pragma once
// A stem (or any 32-bit float WAV the engine wrote) read one sample at a time
// through our own RIFF reader, with the file open for reading and shared with
// readers only, so nobody rewrites it underneath. Memory is one packet, whatever the
// file's length.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checked_path.h"
#include "engine/open_file.h"
#include "offline/source_reading.h"
#include "offline/wav_reader.h"

namespace kova::audio {

enum class StemRead { sample, end, error };

class StemReader {
 public:
  const WavSourceFormat& format() const { return format_; }
  // Whether the file is 32-bit float with this layout and declares exactly
  // channels × frames samples.
  bool holds(std::uint64_t channels, std::uint32_t sample_rate, std::uint64_t frames) const;
  // The next interleaved sample; after `error` the reader's text is in error().
  StemRead next(float& out) {
    if (at_ < samples_.size()) {
      out = samples_[at_++];
      return StemRead::sample;
    }
    return refill(out);
  }
  // Up to `out.size()` next samples; fewer only at the end or at a read error
  // (`status` then says which, and error() holds the reader's text).
  std::size_t read_block(std::span<float> out, StemRead& status);
  const std::string& error() const { return error_; }

 private:
  friend EngineResult<std::unique_ptr<StemReader>> open_stem_reader(platform::FileSystem& files,
                                                                    const std::string& path,
                                                                    std::string_view code);
  StemReader(platform::FileSystem& files, platform::FileHandle handle) : file_(files, handle), bytes_(files, handle) {}
  StemRead refill(float& out);

  OpenFile file_;
  FileByteSource bytes_;
  WavSourceFormat format_;
  std::unique_ptr<MediaDecoder> decoder_;
  std::vector<float> samples_;
  std::size_t at_ = 0;
  std::string error_;
};

// Opens `path` as a WAV reader; an open or header failure is `code` with the
// system's or the reader's text.
EngineResult<std::unique_ptr<StemReader>> open_stem_reader(platform::FileSystem& files, const std::string& path,
                                                           std::string_view code);
// The remix's stems, opened at their stored paths ("derived_read").
EngineResult<std::unique_ptr<StemReader>> open_derived_stem_reader(platform::FileSystem& files,
                                                                   const std::string& path);
// A worker's stem in its job folder, the name joined by the path rule ("model_output").
EngineResult<std::unique_ptr<StemReader>> open_model_stem_reader(platform::FileSystem& files,
                                                                 const CheckedPath& job_folder,
                                                                 std::string_view name);

}  // namespace kova::audio

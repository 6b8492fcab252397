#pragma once
// A derived 32-bit float WAV file written the way every derived file is: whole into
// the target's "wav.partial" companion, finalised, then committed over the target by
// `write_derived_stems`. The temporary file goes when the writer does, whatever path
// leaves it, so a failed render leaves the previous file and nothing else.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/checked_path.h"
#include "recording/wav.h"
#include "separation/derived_files.h"

namespace kova::audio {

class DerivedWavWriter {
 public:
  // Creates the temporary file of `target` and the writer on it; a failure to create
  // or write it is `code` with the system's text.
  static EngineResult<std::unique_ptr<DerivedWavWriter>> create(platform::FileSystem& files,
                                                                const std::string& target, WavFormat format,
                                                                std::string_view code);
  EngineResult<void> append(std::span<const float> samples);
  // Finalises the file: everything appended must be on disk.
  EngineResult<void> finish();
  // Commits the file over the target (finishing it first if need be); the target's path.
  EngineResult<std::string> commit();

 private:
  DerivedWavWriter(platform::FileSystem& files, CheckedPath temporary, CheckedPath target, std::string_view code)
      : files_(files), temporary_(files, std::move(temporary)), target_(std::move(target)), code_(code) {}
  EngineError write_error(const platform::SysError& error) const;

  platform::FileSystem& files_;
  // Declared before the writer, so the file is closed before it is deleted.
  TemporaryFile temporary_;
  CheckedPath target_;
  std::string code_;
  std::unique_ptr<WavWriter> writer_;
  bool finished_ = false;
};

}  // namespace kova::audio

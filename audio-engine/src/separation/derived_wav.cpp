/*
 * Writes float samples to a temporary WAV file beside the target, which takes the target's place
 * only on commit. The order is create, the appends, finish, commit. Failures to open, write or
 * finalise the temporary carry the caller's code, while path checks and the commit pass on their
 * own errors.
 */
#include "separation/derived_wav.h"

#include "engine/owned_paths.h"

namespace kova::audio {

EngineResult<std::unique_ptr<DerivedWavWriter>> DerivedWavWriter::create(platform::FileSystem& files,
                                                                          const std::string& target, WavFormat format,
                                                                          std::string_view code) {
  auto checked = check_safe_path(files, target);
  if (!checked) return std::unexpected(checked.error());
  auto temporary = derived_companion_path(files, *checked, "wav.partial");
  if (!temporary) return std::unexpected(temporary.error());
  // Made before the file is opened, so that its temporary-file member cleans up on the returns
  // below.
  std::unique_ptr<DerivedWavWriter> out(new DerivedWavWriter(files, *temporary, std::move(*checked), code));
  // Others may read it, nobody may change it while it is written.
  auto file = open_owned_path(files, *temporary, platform::FileRights{.write = true}, platform::FileRights{.read = true},
                              platform::Disposition::create_always);
  if (!file) return engine_fail(out->write_error(file.error()));
  out->writer_ = std::make_unique<WavWriter>(files, *file, format);
  return out;
}

EngineError DerivedWavWriter::write_error(const platform::SysError& error) const {
  return EngineError{platform::os_error_text(error), code_};
}

EngineResult<void> DerivedWavWriter::append(std::span<const float> samples) {
  // The samples go out as they lie in memory, four bytes each, so 960 floats give 3840 bytes.
  // Nothing is converted, so the format given to create must describe 32-bit floats.
  const std::span<const char> bytes(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
  if (auto written = writer_->append(bytes); !written) return engine_fail(write_error(written.error()));
  return {};
}

EngineResult<void> DerivedWavWriter::finish() {
  finished_ = true;
  auto finished = writer_->finalize();
  if (!finished) return engine_fail(write_error(finished.error()));
  // Finalising can succeed and still report data that was not written; that counts as a failure
  // too.
  if (finished->unwritten) return engine_fail(write_error(*finished->unwritten));
  return {};
}

EngineResult<std::string> DerivedWavWriter::commit() {
  if (!finished_)
    if (auto done = finish(); !done) return std::unexpected(done.error());
  const CheckedPath temporaries[] = {temporary_.path()};
  const CheckedPath targets[] = {target_};
  if (auto committed = write_derived_stems(files_, temporaries, targets); !committed)
    return std::unexpected(committed.error());
  return target_.text();
}

}  // namespace kova::audio

#include "library/recording_finish.h"

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "engine/open_file.h"
#include "engine/owned_paths.h"
#include "library/library.h"

namespace kova::audio {
namespace {

// The sound file and the checkpoint agree but on the end: same format, the file holds
// whole frames, at least the checkpoint's, and all of them on the disk.
bool agrees_with_checkpoint(const RecordingWavHead& head, const RecordingMetadata& checkpoint) {
  const std::uint64_t frame_bytes = head.fields.format.frame_bytes();
  return head.size && head.fields.format.channels == checkpoint.channels &&
         head.fields.format.sample_rate == checkpoint.sample_rate && frame_bytes > 0 &&
         head.fields.data_bytes % frame_bytes == 0 && head.fields.data_bytes / frame_bytes >= checkpoint.frames &&
         kWavHeaderBytes + std::uint64_t{head.fields.data_bytes} <= head.size->size;
}

// The metadata of a checkpoint (no stop reason yet) finished as recovered from it,
// with `frames` the recording now holds.
EngineResult<void> write_recovered_metadata(const FinishServices& s, const CheckedPath& folder,
                                            RecordingMetadata checkpoint, std::uint64_t frames) {
  checkpoint.frames = frames;
  checkpoint.stop_reason = StopReason::recovered_checkpoint;
  checkpoint.integrity_complete = recording_counts_as_complete(checkpoint);
  auto text = recording_metadata_json(checkpoint);
  if (!text) return std::unexpected(text.error());
  auto path = join_safe_entry(s.files, folder, "metadata.json");
  if (!path) return std::unexpected(path.error());
  return write_document_atomic(s.files, s.random, s.processes, path->text(), *text);
}

// "source.wav.partial" of a recording that ended after a checkpoint: its header is set
// to the checkpoint's frames (what was flushed with the metadata that counts them), it
// takes its final name and the metadata is finished. The file is opened so that no
// other handle may write it, so a recording under way, which holds it open for
// writing, is left alone; so is a file that disagrees with its checkpoint. Every step
// leaves the folder in a state the next start finishes in its turn.
EngineResult<void> seal_at_checkpoint(const FinishServices& s, const CheckedPath& folder,
                                      const RecordingMetadata& checkpoint, const CheckedPath& partial,
                                      const CheckedPath& sealed) {
  auto opened = open_owned_path(s.files, partial, {.read = true, .write = true}, {.read = true},
                                platform::Disposition::open_existing);
  if (!opened) return {};
  OpenFile file(s.files, *opened);
  auto head = read_recording_wav_head(s.files, file.handle());
  if (!head || !agrees_with_checkpoint(*head, checkpoint)) return {};
  const WavFormat format = head->fields.format;
  const auto data_bytes = static_cast<std::uint32_t>(checkpoint.frames * format.frame_bytes());
  if (head->fields.data_bytes != data_bytes) {
    const auto header = wav_header(format, data_bytes);
    if (auto at = s.files.seek(file.handle(), 0, platform::SeekFrom::begin); !at)
      return engine_fail(engine_error_from_io(at.error()));
    if (auto written = write_all(s.files, file.handle(), header); !written)
      return engine_fail(engine_error_from_io(written.error()));
  }
  if (auto flushed = s.files.flush(file.handle()); !flushed) return engine_fail(engine_error_from_io(flushed.error()));
  if (auto closed = file.close(); !closed) return engine_fail(engine_error_from_io(closed.error()));
  if (auto renamed = move_owned_path_to_new(s.files, partial, sealed); !renamed)
    return engine_fail(engine_error_from_io(renamed.error()));
  return write_recovered_metadata(s, folder, checkpoint, checkpoint.frames);
}

EngineResult<void> finish_one(const FinishServices& s, const CheckedPath& folder, const Uuid& id) {
  auto recovered = join_safe_entry(s.files, folder, "recovered.wav");
  if (!recovered) return std::unexpected(recovered.error());
  auto copied = entry_exists(s.files, recovered->text());
  if (!copied) return std::unexpected(copied.error());
  if (*copied) return {};
  auto partial = join_safe_entry(s.files, folder, "source.wav.partial");
  if (!partial) return std::unexpected(partial.error());
  auto unsealed = entry_exists(s.files, partial->text());
  if (!unsealed) return std::unexpected(unsealed.error());
  auto sealed = join_safe_entry(s.files, folder, "source.wav");
  if (!sealed) return std::unexpected(sealed.error());
  auto there = entry_exists(s.files, sealed->text());
  if (!there) return std::unexpected(there.error());
  // Neither file, or both: nothing here to finish.
  if (*unsealed == *there) return {};
  auto metadata = read_recording_metadata(s.files, folder.text(), id);
  // Only a checkpoint's metadata (no stop reason yet) is finished here.
  if (!metadata || metadata->stop_reason) return {};
  if (*unsealed) {
    // Frames 0 is the start's metadata: the partial file's header may never have
    // reached the disk.
    if (metadata->frames == 0) return {};
    return seal_at_checkpoint(s, folder, *metadata, *partial, *sealed);
  }
  auto head = read_recording_wav_head(s.files, sealed->text());
  if (!head || !agrees_with_checkpoint(*head, *metadata)) return {};
  return write_recovered_metadata(s, folder, *metadata, head->fields.data_bytes / head->fields.format.frame_bytes());
}

}  // namespace

EngineResult<void> finish_sealed_recordings(FinishServices services, const std::vector<std::string>& roots) {
  EngineResult<void> outcome;
  for (const auto& root : roots) {
    auto walked = walk_recording_folders(
        {services.files, services.directories}, root,
        [&](const CheckedPath& day, const std::string& name, const Uuid& id) -> EngineResult<void> {
          auto folder = join_safe_entry(services.files, day, name);
          if (!folder) return std::unexpected(folder.error());
          return finish_one(services, *folder, id);
        });
    if (!walked && outcome) outcome = std::unexpected(walked.error());
  }
  return outcome;
}

}  // namespace kova::audio

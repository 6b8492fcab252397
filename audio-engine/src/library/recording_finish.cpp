#include "library/recording_finish.h"

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "library/library.h"

namespace kova::audio {
namespace {

// The sealed file and the checkpoint agree but on the end: same format, the file holds
// whole frames, at least the checkpoint's, and all of them on the disk.
bool sealed_after(const RecordingWavHead& head, const RecordingMetadata& checkpoint) {
  const std::uint64_t frame_bytes = head.fields.format.frame_bytes();
  return head.size && head.fields.format.channels == checkpoint.channels &&
         head.fields.format.sample_rate == checkpoint.sample_rate && frame_bytes > 0 &&
         head.fields.data_bytes % frame_bytes == 0 && head.fields.data_bytes / frame_bytes >= checkpoint.frames &&
         kWavHeaderBytes + std::uint64_t{head.fields.data_bytes} <= head.size->size;
}

EngineResult<void> finish_one(const FinishServices& s, const CheckedPath& folder, const Uuid& id) {
  for (std::string_view name : {"source.wav.partial", "recovered.wav"}) {
    auto path = join_safe_entry(s.files, folder, name);
    if (!path) return std::unexpected(path.error());
    auto there = entry_exists(s.files, path->text());
    if (!there) return std::unexpected(there.error());
    if (*there) return {};
  }
  auto sealed = join_safe_entry(s.files, folder, "source.wav");
  if (!sealed) return std::unexpected(sealed.error());
  auto there = entry_exists(s.files, sealed->text());
  if (!there) return std::unexpected(there.error());
  if (!*there) return {};
  auto metadata = read_recording_metadata(s.files, folder.text(), id);
  // Only a checkpoint's metadata (no stop reason yet) is finished here.
  if (!metadata || metadata->stop_reason) return {};
  auto head = read_recording_wav_head(s.files, sealed->text());
  if (!head || !sealed_after(*head, *metadata)) return {};
  RecordingMetadata finished = *metadata;
  finished.frames = head->fields.data_bytes / head->fields.format.frame_bytes();
  finished.stop_reason = StopReason::recovered_checkpoint;
  finished.integrity_complete = recording_counts_as_complete(finished);
  auto text = recording_metadata_json(finished);
  if (!text) return std::unexpected(text.error());
  auto path = join_safe_entry(s.files, folder, "metadata.json");
  if (!path) return std::unexpected(path.error());
  return write_document_atomic(s.files, s.random, s.processes, path->text(), *text);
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

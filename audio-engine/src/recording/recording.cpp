/*
 * Creates a recording's folder, appends float samples to a partial WAV file and seals it under its
 * final name with a metadata document beside it. Limits and disk space are checked before anything
 * is created; blocks then follow, with a checkpoint whenever the frame count enters a new second,
 * and sealing consumes the object. The steps share the metadata, whose frame count advances only
 * after a successful append, and a private state with the WAV writer and a second handle to the
 * same file. The writer's presence marks the recording as open, and once it is gone blocks and
 * checkpoints are refused.
 */
#include "recording/recording.h"

#include <bit>
#include <cstring>

#include "documents/document_io.h"
#include "engine/disk_budget.h"
#include "engine/engine_clock.h"
#include "engine/owned_paths.h"
#include "json/json.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

// The largest file a recording may become, so every later copy, delete and decode
// that caps files at 2 GiB takes it.
constexpr std::uint64_t kLargestRecordingFile = 2'147'483'648;

std::unexpected<EngineError> invalid_recording() {
  return engine_fail("invalid_recording", "录音格式、范围或时长无效");
}
std::unexpected<EngineError> recording_closed() {
  return engine_fail("recording_closed", "录音已封口");
}

// Only the endpoint mix needs an endpoint id, present and not empty. The other two scopes pass
// with or without one, and any other text is refused.
bool scope_accepted(const RecordingRequest& r) {
  if (r.capture_scope == kScopeEndpointMix) return r.endpoint_id && !r.endpoint_id->empty();
  return r.capture_scope == kScopeProcessLoopback || r.capture_scope == kScopeSyntheticTestSignal;
}

// Tests bit patterns: without the sign bit, 0x7F7FFFFF is the largest finite float, and infinities
// and NaNs lie above it. Negative infinity, 0xFF800000, becomes 0x7F800000 and fails. The block
// must be a multiple of 4 bytes long, which the caller's frame check ensures.
bool samples_finite(std::span<const char> block) {
  for (std::size_t at = 0; at < block.size(); at += 4) {
    std::uint32_t bits;
    // Copied rather than cast, since a char block need not be aligned for a 32-bit read.
    std::memcpy(&bits, block.data() + at, 4);
    if ((bits & 0x7FFFFFFFu) > 0x7F7FFFFFu) return false;
  }
  return true;
}

// The folder of the file at `path`.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('\\')); }

}  // namespace

// The services are held as references, so the file system, the clock and the others must outlive
// the recording.
struct RecordingFiles::Open {
  explicit Open(RecordingServices s) : services(s) {}
  // A copy would close the same handle a second time.
  Open(const Open&) = delete;
  RecordingServices services;
  std::unique_ptr<WavWriter> wav;
  platform::FileHandle sync_handle;

  // Also runs after sealing, when the writer has been moved out and only the second handle is left
  // to close. Errors are dropped because a destructor cannot return them.
  ~Open() {
    if (wav) (void)wav->finalize();
    if (sync_handle.valid()) (void)services.files.close(sync_handle);
  }
};

RecordingFiles::RecordingFiles(RecordingServices services)
    : open_(std::make_unique<Open>(services)) {}
// The moves and the destructor are defaulted here, not in the header, because the unique_ptr needs
// the complete Open type to delete it.
RecordingFiles::RecordingFiles(RecordingFiles&&) noexcept = default;
RecordingFiles& RecordingFiles::operator=(RecordingFiles&&) noexcept = default;
RecordingFiles::~RecordingFiles() = default;

// Either part can be missing: the state after this object was moved from, the writer after sealing
// took it.
bool RecordingFiles::open() const { return open_ && open_->wav; }

EngineError recording_wav_error(const platform::SysError& error, const std::string& path) {
  return EngineError{engine_error_from_io(error).message + "（" + path + "）", "wav_write_error"};
}

namespace {

// A failure that concerns one of the recording's files names it.
EngineError naming_file(EngineError error, const std::string& path) {
  error.message += "（" + path + "）";
  return error;
}

// Writes the whole document from the metadata in memory, so a field reaches the disk only if it
// was set before the call.
EngineResult<void> write_metadata(RecordingFiles& files, const RecordingServices& services) {
  auto text = recording_metadata_json(files.metadata);
  if (!text) return std::unexpected(text.error());
  auto written =
      write_document_atomic(services.files, services.random, services.processes, files.metadata_path, *text);
  if (!written) return std::unexpected(naming_file(std::move(written.error()), files.metadata_path));
  return {};
}

}  // namespace

EngineResult<RecordingFiles> begin_recording_files(RecordingServices services,
                                                   const RecordingRequest& request) {
  platform::FileSystem& fs = services.files;
  const std::uint64_t rate = request.sample_rate;
  if (rate < 8'000 || rate > 192'000) return invalid_recording();
  if (request.seconds < 1 || request.seconds > kLongestRecordingSeconds || !scope_accepted(request))
    return invalid_recording();
  // For 60 s at 48 kHz this is 48,000 * 60 * 8 = 23,040,000 bytes. The bounds above keep the
  // 64-bit product from overflowing.
  const std::uint64_t audio_bytes = rate * request.seconds * kRecordingFrameBytes;
  // At 192 kHz a second takes 1,536,000 bytes, so this cap is reached after about 1,398 s.
  if (audio_bytes + kWavHeaderBytes > kLargestRecordingFile) return invalid_recording();

  auto root = check_safe_path(fs, request.root);
  if (!root) return std::unexpected(root.error());
  // Asks for room for the full requested duration plus the reserve before any folder is made.
  if (auto budget = check_disk_budget(fs, root->text(), audio_bytes + kRecordingReserveBytes);
      !budget)
    return std::unexpected(budget.error());
  const auto id = parse_uuid(storage::new_uuid_v4(services.random));
  auto recordings = join_safe_entry(fs, *root, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  auto manual = join_safe_entry(fs, *recordings, "manual");
  if (!manual) return std::unexpected(manual.error());
  auto now_ms = now_unix_ms(services.clock);
  if (!now_ms) return std::unexpected(now_ms.error());
  // 1,700,000,000,000 ms become 1,700,000,000 s and the folder "utc-day-19675". The start time in
  // the metadata is cut to the same whole second.
  const std::uint64_t seconds_since_1970 = *now_ms / 1'000;
  auto day = join_safe_entry(fs, *manual, "utc-day-" + std::to_string(seconds_since_1970 / 86'400));
  if (!day) return std::unexpected(day.error());
  if (auto made = create_folder_chain(fs, *day); !made) return std::unexpected(made.error());
  auto folder = join_safe_entry(fs, *day, uuid_text(*id));
  if (!folder) return std::unexpected(folder.error());
  if (auto made = create_owned_folder(fs, *folder); !made) return engine_fail(engine_error_from_io(made.error()));
  auto checked_folder = check_safe_path(fs, folder->text());
  if (!checked_folder) return std::unexpected(checked_folder.error());
  auto partial = join_safe_entry(fs, *checked_folder, "source.wav.partial");
  auto source = join_safe_entry(fs, *checked_folder, "source.wav");
  auto metadata = join_safe_entry(fs, *checked_folder, "metadata.json");
  if (!partial || !source || !metadata)
    return std::unexpected(!partial  ? partial.error()
                           : !source ? source.error()
                                     : metadata.error());

  RecordingFiles files(services);
  files.partial_path = partial->text();
  files.source_path = source->text();
  files.metadata_path = metadata->text();
  // create_new refuses a file that is already there instead of truncating it.
  auto handle = open_owned_path(fs, *partial, platform::FileRights{.write = true},
                               platform::FileRights{.read = true, .write = true, .remove = true},
                               platform::Disposition::create_new);
  if (!handle) return engine_fail(engine_error_from_io(handle.error()));
  // The writer takes the first handle; this duplicate lets checkpoints and sealing flush the file
  // without going through the writer.
  auto sync = fs.duplicate(*handle);
  // Nothing owns the first handle yet, so it has to be closed by hand here.
  if (!sync) {
    (void)fs.close(*handle);
    return engine_fail(engine_error_from_io(sync.error()));
  }
  // From here on the state owns the duplicate, and early returns close it through the destructor.
  files.open_->sync_handle = *sync;
  // The header waits in the buffer: it reaches the file at the first checkpoint.
  files.open_->wav = std::make_unique<WavWriter>(fs, *handle, WavFormat{2, request.sample_rate});

  RecordingMetadata& m = files.metadata;
  m.id = *id;
  m.capture_scope = request.capture_scope;
  m.endpoint_id = request.endpoint_id;
  m.os_build = request.os_build;
  m.sample_rate = request.sample_rate;
  m.started_unix_ms = seconds_since_1970 * 1'000;
  if (auto written = write_metadata(files, services); !written)
    return std::unexpected(written.error());
  // Blocks may fill the recording exactly to this count, such as 2,880,000 frames for 60 s at 48
  // kHz, but not pass it.
  files.frame_limit = rate * request.seconds;
  return files;
}

EngineResult<RecordingFiles> begin_process_recording_files(
    RecordingServices services, std::string root, std::uint32_t sample_rate,
    const ProcessIdentity& identity, std::optional<std::uint32_t> os_build, std::uint32_t seconds) {
  auto files = begin_recording_files(
      services, RecordingRequest{std::move(root), sample_rate, std::string(kScopeProcessLoopback),
                                 std::nullopt, os_build, seconds});
  if (!files) return files;
  // The general start has already written metadata without the process; the second write replaces
  // it with these three fields included.
  files->metadata.process_creation_time = identity.creation_time;
  files->metadata.process_id = identity.process_id;
  files->metadata.process_image_path = identity.image_path;
  if (auto written = write_metadata(*files, services); !written)
    return std::unexpected(written.error());
  return files;
}

// The checks come before the append, so a refused block changes neither the file nor the frame
// count.
EngineResult<void> write_recording_block(RecordingFiles& files, std::span<const char> block) {
  if (block.size() % kRecordingFrameBytes != 0)
    return engine_fail("unaligned_packet", "双声道 float32 包不完整");
  RecordingMetadata& m = files.metadata;
  const std::uint64_t f = block.size() / kRecordingFrameBytes;
  // A block that crosses the limit is refused whole, not clipped: at 47,900 of 48,000 frames, a
  // block of 480 fails. The caller has to shorten it.
  if (m.frames + f > files.frame_limit)
    return engine_fail("duration_limit", "录音已达到授权时长，不写超限数据");
  if (!samples_finite(block))
    return engine_fail("invalid_samples", "录音含 NaN/Inf，不将其标为有效媒体");
  // At 48 kHz, going from 47,900 to 48,380 frames changes the quotient from 0 to 1. A block that
  // spans several seconds still causes a single checkpoint.
  const bool completes_second = m.frames / m.sample_rate != (m.frames + f) / m.sample_rate;
  if (completes_second) {
    // Looks at the disk once per second of audio rather than for each block, and asks only for the
    // reserve.
    if (auto budget = check_disk_budget(files.open_->services.files, parent_of(files.partial_path),
                                        kRecordingReserveBytes);
        !budget)
      return budget;
  }
  if (!files.open()) return recording_closed();
  WavWriter& wav = *files.open_->wav;
  // On failure the frame count still holds its value from before the block. Its byte size fits 32
  // bits because the request was capped at 2 GiB.
  if (auto appended = wav.append(block); !appended) {
    // The header never counts the part of a block that failed.
    wav.lower_data_bytes(static_cast<std::uint32_t>(m.frames * kRecordingFrameBytes));
    return engine_fail(recording_wav_error(appended.error(), files.partial_path));
  }
  m.frames += f;
  // Runs after the count has moved, so the checkpoint's metadata includes this block.
  if (completes_second) return write_recording_checkpoint(files);
  return {};
}

// The order matters: header, flush, then metadata, so the document is written only once the flush
// of the audio it counts has succeeded.
EngineResult<void> write_recording_checkpoint(RecordingFiles& files) {
  platform::Clock& clock = files.open_->services.clock;
  const std::uint64_t started = clock.monotonic_ns();
  if (!files.open()) return recording_closed();
  if (auto updated = files.open_->wav->update_header(); !updated)
    return engine_fail(naming_file(EngineError{engine_error_from_io(updated.error()).message, "wav_checkpoint_error"},
                                   files.partial_path));
  platform::FileSystem& fs = files.open_->services.files;
  if (auto flushed = fs.flush(files.open_->sync_handle); !flushed)
    return engine_fail(naming_file(engine_error_from_io(flushed.error()), files.partial_path));
  // Only sealing may set this flag, so a recording cut off after a checkpoint does not read as
  // complete.
  files.metadata.integrity_complete = false;
  if (auto written = write_metadata(files, files.open_->services); !written)
    return written;
  // Covers the metadata write too, so a new maximum reaches the disk only with the next write.
  const std::uint64_t took_ms = (clock.monotonic_ns() - started) / 1'000'000;
  files.metadata.checkpoint_max_ms = std::max(files.metadata.checkpoint_max_ms, took_ms);
  return {};
}

// Takes the recording by value: on each return the remaining handle closes with it, and the caller
// cannot go on writing.
EngineResult<SealedRecording> finalize_recording(RecordingFiles files, StopReason reason,
                                                 std::optional<std::string> error) {
  RecordingMetadata& m = files.metadata;
  m.stop_reason = reason;
  m.error = std::move(error);
  if (!files.open()) return recording_closed();
  RecordingServices services = files.open_->services;
  platform::FileSystem& fs = services.files;
  std::unique_ptr<WavWriter> wav = std::move(files.open_->wav);
  auto finalized = wav->finalize();
  // The division drops a trailing partial frame: 100,004 bytes give 12,500 frames.
  if (finalized && finalized->unwritten) {
    // The last buffer did not reach the disk: the recording keeps what did, and says so.
    m.frames = finalized->final_data_bytes / kRecordingFrameBytes;
    m.stop_reason = StopReason::write_error;
    // The first cause stays first; the lost buffer is said after it.
    const std::string lost = engine_error_detail(recording_wav_error(*finalized->unwritten, files.partial_path));
    m.error = m.error ? *m.error + "；" + lost : lost;
  }
  // Judged only now, after the frame count and the stop reason have taken their final values.
  m.integrity_complete = recording_counts_as_complete(m);
  // The file keeps its partial name here. The metadata is written as a diagnosis, and its own
  // failure is ignored because the finalize error is returned either way.
  if (!finalized) {
    m.integrity_complete = false;
    m.stop_reason = StopReason::write_error;
    m.error = naming_file(engine_error_from_io(finalized.error()), files.partial_path).message;
    auto text = recording_metadata_json(m);
    if (!text) return std::unexpected(text.error());
    (void)write_document_atomic(fs, services.random, services.processes, files.metadata_path, *text);
    return engine_fail("wav_finalize_error", "封口失败；保留 partial 与诊断，不能标为完整");
  }
  // Flushed before the rename, so the final name is not given to audio still waiting in the
  // system's cache.
  if (auto flushed = fs.flush(files.open_->sync_handle); !flushed)
    return engine_fail(engine_error_from_io(flushed.error()));
  auto partial = check_safe_path(fs, files.partial_path);
  if (!partial) return std::unexpected(partial.error());
  auto source = check_safe_path(fs, files.source_path);
  if (!source) return std::unexpected(source.error());
  // Finding the file is the failure here. Only a not-found error lets the rename go on; any other
  // error leaves its absence unproved.
  if (auto existing = owned_path_attributes(fs, *source); existing) {
    return engine_fail("external_change", "目标 source.wav 已存在，不覆盖外部文件");
  } else if (!platform::is_not_found(existing.error())) {
    return engine_fail(engine_error_from_io(existing.error()));
  }
  // Until the metadata write below succeeds, the document beside the renamed file is still the one
  // from the last checkpoint or from the start.
  if (auto renamed = move_owned_path_to_new(fs, *partial, *source); !renamed)
    return engine_fail(engine_error_from_io(renamed.error()));
  if (auto written = write_metadata(files, services); !written)
    return std::unexpected(written.error());
  // The result is built from what the disk returns, not from memory, so a document that cannot be
  // decoded or checked fails the sealing.
  auto bytes = read_document_bounded(fs, files.metadata_path);
  if (!bytes) return std::unexpected(bytes.error());
  auto read_back = decode_recording_metadata(*bytes);
  if (!read_back) return std::unexpected(read_back.error());
  if (auto checked = check_recording_metadata(*read_back); !checked)
    return std::unexpected(checked.error());
  SealedRecording sealed;
  // An incomplete recording is also renamed and returned as a success; only this state tells it
  // apart.
  sealed.state =
      read_back->integrity_complete ? RecordingState::finalized : RecordingState::incomplete;
  sealed.metadata = std::move(*read_back);
  sealed.source_path = files.source_path;
  return sealed;
}

json::Value sealed_recording_value(const SealedRecording& sealed) {
  // A generic value: members sorted by name, the embedded metadata's too.
  json::Value metadata = json::Value::map();
  // Kept in a named value because the loop below walks members that live inside it.
  const json::Value declared = recording_metadata_value(sealed.metadata);
  for (const auto& member : *declared.as_object()) metadata.push(member.key, member.value);
  return json::Value::map({{"metadata", std::move(metadata)},
                           {"source_path", sealed.source_path},
                           {"state", std::string(recording_state_text(sealed.state))}});
}

}  // namespace kova::audio

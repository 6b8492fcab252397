#pragma once
// One recording on disk: the folder R\recordings\manual\utc-day-D\<id>\ with a WAV
// file that grows as "source.wav.partial", is made consistent on disk once for every
// second of audio (header sizes, flush, metadata) and is sealed as "source.wav" with
// its final metadata read back and checked. A crash leaves a folder the library can
// classify at every step.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/checked_path.h"
#include "engine/engine_error.h"
#include "platform/processes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"
#include "recording/recording_metadata.h"
#include "recording/wav.h"

namespace kova::audio {

inline constexpr std::uint64_t kRecordingReserveBytes = 104'857'600;
// One interleaved float32 stereo frame.
inline constexpr std::uint64_t kRecordingFrameBytes = 8;

// What a recording needs of the machine.
struct RecordingServices {
  platform::FileSystem& files;
  platform::Random& random;
  platform::Clock& clock;
  platform::Processes& processes;  // names the metadata's temporaries
};

// The target of a process-loopback recording.
struct ProcessIdentity {
  std::string image_path;
  std::uint64_t creation_time = 0;
  std::uint32_t process_id = 0;
};

struct RecordingRequest {
  std::string root;
  std::uint32_t sample_rate = 0;
  std::string capture_scope;
  std::optional<std::string> endpoint_id;
  std::optional<std::uint32_t> os_build;
  std::uint32_t seconds = 0;
};

struct SealedRecording {
  RecordingMetadata metadata;
  std::string source_path;
  RecordingState state = RecordingState::incomplete;
};

// One open recording, owned by one thread at a time and moved between them. Dropped
// unsealed, its header takes its sizes, its buffer is written out and both handles
// close; the folder stays as it is.
class RecordingFiles {
 public:
  RecordingFiles(RecordingFiles&&) noexcept;
  RecordingFiles& operator=(RecordingFiles&&) noexcept;
  ~RecordingFiles();

  RecordingMetadata metadata;
  std::string partial_path;
  std::string source_path;
  std::string metadata_path;
  std::uint64_t frame_limit = 0;

  // Whether the WAV writer is still there (false once sealing has started).
  bool open() const;

 private:
  struct Open;
  explicit RecordingFiles(RecordingServices services);
  std::unique_ptr<Open> open_;
  friend EngineResult<RecordingFiles> begin_recording_files(RecordingServices services,
                                                            const RecordingRequest& request);
  friend EngineResult<void> write_recording_block(RecordingFiles& files,
                                                  std::span<const char> block);
  friend EngineResult<void> write_recording_checkpoint(RecordingFiles& files);
  friend EngineResult<SealedRecording> finalize_recording(RecordingFiles files, StopReason reason,
                                                          std::optional<std::string> error);
};

EngineResult<RecordingFiles> begin_recording_files(RecordingServices services,
                                                   const RecordingRequest& request);
// The same for one process's audio ("process_loopback", no endpoint id).
EngineResult<RecordingFiles> begin_process_recording_files(
    RecordingServices services, std::string root, std::uint32_t sample_rate,
    const ProcessIdentity& identity, std::optional<std::uint32_t> os_build, std::uint32_t seconds);
// Appends whole stereo float32 frames; a checkpoint follows the block that completes
// a second of audio.
EngineResult<void> write_recording_block(RecordingFiles& files, std::span<const char> block);
EngineResult<void> write_recording_checkpoint(RecordingFiles& files);
EngineResult<SealedRecording> finalize_recording(RecordingFiles files, StopReason reason,
                                                 std::optional<std::string> error);

// A WAV writer failure as "wav_write_error" with its text.
// The failed write's text with the path of the file it went to.
EngineError recording_wav_error(const platform::SysError& error, const std::string& path);

// The reply form: {"metadata", "source_path", "state"}.
json::Value sealed_recording_value(const SealedRecording& sealed);

}  // namespace kova::audio

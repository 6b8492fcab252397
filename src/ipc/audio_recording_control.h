#pragma once
// What the recording commands do to the session of the "recording" slot: mark a
// start, ask for a stop, collect an ended thread, answer the status, and start the
// recording thread itself. Every routine runs under the caller's lock on that slot;
// none waits for the thread (only `end_recording_state` does, at exit).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "ipc/audio_recording_session.h"
#include "json/value.h"
#include "platform/platform.h"
#include "recording/endpoint_recording.h"

namespace kova::ipc {

using RecordingThread = audio::NamedTask<std::expected<audio::SealedRecording, std::string>>;

// A process source as the start resolved it; its creation time still the request's text.
struct ProcessRecordingSource {
  std::uint32_t pid = 0;
  bool include_process_tree = false;
  bool acknowledge_process_audio = false;
  bool no_microphone = false;
  std::string expected_creation_time;
  std::string expected_image_path;
};
using ResolvedRecordingSource = std::variant<audio::EndpointRecordingRequest, ProcessRecordingSource>;
// "process_loopback" or "endpoint_mix".
std::string_view recording_scope_of(const ResolvedRecordingSource& source);

// Trimmed, one leading "+" allowed, an unsigned 64-bit decimal number.
Result<std::uint64_t> parse_creation_time(std::string_view text);

// The outcome's frames × 1000 ÷ its rate; else the frozen time; else the time since
// the start; else 0.
std::uint64_t recording_elapsed_ms(const RecordingSession& session, platform::Clock& clock);
// A start: now on both clocks, the requested seconds, the elapsed time running again.
void init_recording_session_state(RecordingSession& session, platform::Clock& clock, std::uint32_t seconds);
// Fixes the elapsed time (the first time only) and raises the stop flag; never waits.
void request_recording_stop(RecordingSession& session, platform::Clock& clock);
// Collects a thread that has ended into the outcome or the error; a running thread is
// left alone. Every command that must not overlap a recording calls it first.
void reap_recording_thread(RecordingSession& session, platform::Clock& clock);
// What is on its way into the library once an ended recording was reaped: the
// recording under way (0 or 1), sealed into it when it ends, and the imports that hold
// a place. Each counts as one library item already.
std::size_t library_items_under_way(RecordingSession& session, platform::Clock& clock);
// Collects, then answers the `RecordingStatus` record.
json::Value recording_status(RecordingSession& session, platform::Clock& clock);

// The thread "audio-process-recording" or "audio-endpoint-recording" recording
// `source` below `root`; "启动录音线程失败：" and the system's text when it cannot start.
Result<RecordingThread> start_recording_thread(platform::Platform& platform, const ResolvedRecordingSource& source,
                                               std::uint64_t creation_time, std::string root, std::uint32_t seconds,
                                               CancelFlag stop);
std::string recording_thread_error_text(const platform::SysError& error);

}  // namespace kova::ipc

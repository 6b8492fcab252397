#pragma once
// What the two recording sessions share: the machine they run on, the COM apartment
// they hold for their whole run, and their ending. Once a session's queue runs, every
// path goes through `end_recording_session`, so whatever stopped the capture the
// recording is sealed; only a stop by the user or by the time limit is a success,
// every other stop answers "recording_incomplete" naming the reason and the file.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/engine_error.h"
#include "platform/audio.h"
#include "platform/processes.h"
#include "platform/threads.h"
#include "platform/waits.h"
#include "recording/recording.h"
#include "recording/recording_queue.h"

namespace kova::audio {

struct SessionServices {
  platform::CoreAudio& audio;
  platform::Waits& waits;
  platform::Threads& threads;
  platform::Processes& processes;
  RecordingServices recording;
};

// The stop flag of a running recording: set by the stop command, only read here.
using StopFlag = std::atomic<bool>;

inline constexpr std::uint32_t kMaxRecordingSeconds = 1'800;

// "invalid_duration" unless 1 to 1,800 s.
EngineResult<void> check_recording_seconds(std::uint32_t seconds);

// "wasapi_error" with the failed call's text.
EngineError capture_error(platform::HResult code);

// The multithreaded COM apartment for the life of the scope ("com_error" when it
// cannot be entered).
class ComApartment {
 public:
  static EngineResult<ComApartment> enter(platform::CoreAudio& audio);
  ComApartment(ComApartment&& other) noexcept : audio_(other.audio_) { other.audio_ = nullptr; }
  ComApartment& operator=(ComApartment&&) = delete;
  ~ComApartment() {
    if (audio_) audio_->co_uninitialize();
  }

 private:
  explicit ComApartment(platform::CoreAudio& audio) : audio_(&audio) {}
  platform::CoreAudio* audio_;
};

// Whole seconds between two monotonic readings.
inline std::uint64_t whole_seconds_between(std::uint64_t from_ns, std::uint64_t to_ns) {
  return (to_ns - from_ns) / 1'000'000'000ull;
}

// The ending after the capture loop: the loop's stop reason or error and the result
// of stopping the stream choose the reason and detail, the queue seals the recording,
// and any reason but `user_stop` or `time_limit` becomes "recording_incomplete" whose
// message starts with `lead` ("进程录音以 " or "录音以 ").
EngineResult<SealedRecording> end_recording_session(RecordingQueue queue, const EngineResult<StopReason>& loop,
                                                    const EngineResult<void>& stream_stopped,
                                                    std::string_view lead);

}  // namespace kova::audio

/*
 * Turns the outcome of a capture loop into the recording's ending, beside small helpers that check
 * a duration, wrap failed calls and enter COM. The ending picks a reason and detail from the loop
 * and stream results, then seals the queue with them. Sealing comes before the success test, so an
 * incomplete recording still has a file to name.
 */
#include "recording/recording_session.h"

#include <string>

namespace kova::audio {
namespace {

// A user_stop or time_limit would read as DeviceError here, but the caller returns before naming
// either.
std::string_view incomplete_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::process_exited: return "ProcessExited";
    case StopReason::queue_overrun: return "QueueOverrun";
    case StopReason::no_rendering: return "NoRendering";
    case StopReason::write_error: return "WriteError";
    case StopReason::recovered_checkpoint: return "RecoveredCheckpoint";
    default: return "DeviceError";
  }
}

}  // namespace

EngineResult<void> check_recording_seconds(std::uint32_t seconds) {
  if (seconds < 1 || seconds > kMaxRecordingSeconds) return engine_fail("invalid_duration", "录音时长必须是 1–1800 秒");
  return {};
}

EngineError capture_error(platform::HResult code) {
  return EngineError{platform::hresult_error_text(code), "wasapi_error"};
}

EngineResult<ComApartment> ComApartment::enter(platform::CoreAudio& audio) {
  // The object is built only after a successful entry, so its destructor never leaves an apartment
  // that was not entered.
  if (const auto h = audio.co_initialize_multithreaded(); !platform::hr_succeeded(h))
    return engine_fail("com_error", platform::hresult_error_text(h));
  return ComApartment(audio);
}

EngineResult<SealedRecording> end_recording_session(RecordingQueue queue, const EngineResult<StopReason>& loop,
                                                    const EngineResult<void>& stream_stopped,
                                                    std::string_view lead) {
  StopReason reason = StopReason::device_error;
  std::optional<std::string> detail;
  // A user_stop followed by a failed stream stop keeps device_error and so ends as incomplete.
  if (loop && stream_stopped) {
    reason = *loop;
  } else if (loop) {
    detail = engine_error_detail(stream_stopped.error());
  } else {
    if (loop.error().code == "recording_queue_full") reason = StopReason::queue_overrun;
    detail = engine_error_detail(loop.error());
  }
  // Passes a copy of the detail, because the message below still needs it.
  auto sealed = finish_recording_queue(std::move(queue), reason, detail);
  if (!sealed) return engine_fail(sealed.error());
  if (reason == StopReason::user_stop || reason == StopReason::time_limit) return sealed;
  return engine_fail("recording_incomplete", std::string(lead) + std::string(incomplete_reason_name(reason)) +
                                                 " 停止，已保留可封口的数据和范围诊断：" + sealed->source_path + "；" +
                                                 detail.value_or(""));
}

}  // namespace kova::audio

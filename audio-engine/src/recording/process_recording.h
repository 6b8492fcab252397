#pragma once
// The capture loop of a process recording (thread "audio-process-recording"): what
// the proven process tree plays, polled every 10 ms at 48 kHz, the target's identity
// read again every 0.5 s so that a process that exited or restarted (a new creation
// time under the same path) ends the recording instead of being replaced.
#include <cstdint>
#include <span>
#include <string>

#include "devices/process_capture.h"
#include "recording/process_source.h"
#include "recording/recording_session.h"

namespace kova::audio {

inline constexpr std::uint32_t kProcessRecordingRate = 48'000;
inline constexpr std::uint32_t kProcessPacketFrames = 16'384;
inline constexpr std::size_t kProcessPacketBytes = std::size_t{kProcessPacketFrames} * 8;

// The process recording: the source proved (identity read, checked, read and checked
// again inside the apartment), the process tree's loopback activated at 48 kHz
// float32 stereo, the files and queue begun, then the capture loop and the ending.
EngineResult<SealedRecording> record_process_loopback(SessionServices services, const ProcessRecordingRequest& request,
                                                      const std::string& root, std::uint32_t seconds,
                                                      const StopFlag& stop);

// Captures into `queue` until the stop flag, the time limit, 5 s without a packet, a
// changed identity or an error. `packet` holds kProcessPacketBytes.
EngineResult<StopReason> process_capture_loop(SessionServices services, ProcessLoopbackCapture& capture,
                                              const ProcessIdentity& identity, std::uint32_t seconds,
                                              const StopFlag& stop, std::span<std::uint8_t> packet,
                                              RecordingQueue& queue);

}  // namespace kova::audio

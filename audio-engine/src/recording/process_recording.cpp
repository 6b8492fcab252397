/*
 * Ties a proven process identity to a capture stream and to a queue that receives its packets.
 * Setup runs in a fixed order and returns at the first error, so no recording folder is begun
 * before the identity, the duration and the loopback have been accepted. Once the queue runs there
 * is one way out: the capture is stopped, then the queue, the loop's outcome and the stop's
 * outcome go together to the ending. The loop runs on the caller's thread and refills one packet
 * buffer for each read.
 */
#include "recording/process_recording.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "devices/endpoint_probe.h"
#include "devices/process_identity.h"
#include "recording/image_path.h"

namespace kova::audio {
namespace {

constexpr std::uint64_t kIdentityCheckNs = 500'000'000;
constexpr auto kPollPause = std::chrono::milliseconds(10);
constexpr std::uint64_t kNoPacketSeconds = 5;

// A pid can be given to another process once its owner has gone, so the creation time decides
// along with the path. A failed query counts as a different process.
bool still_the_same_process(platform::Processes& processes, const ProcessIdentity& recorded) {
  auto now = query_process_identity(processes, recorded.process_id);
  return now && now->creation_time == recorded.creation_time &&
         same_process_image_path(recorded.image_path, now->image_path);
}

constexpr std::int64_t kProcessBufferHns = 100'000;

// The identity of the request's pid, proved against what the user chose.
EngineResult<ProcessIdentity> proven_identity(platform::Processes& processes, const ProcessRecordingRequest& request) {
  auto identity = query_process_identity(processes, request.pid);
  if (!identity) return identity;
  if (auto proven = check_process_source(request, *identity); !proven) return std::unexpected(proven.error());
  return identity;
}

}  // namespace

EngineResult<SealedRecording> record_process_loopback(SessionServices services, const ProcessRecordingRequest& request,
                                                      const std::string& root, std::uint32_t seconds,
                                                      const StopFlag& stop) {
  // Refuses a wrong or vanished target before the apartment is entered; the identity read here is
  // dropped.
  if (auto first = proven_identity(services.processes, request); !first) return std::unexpected(first.error());
  if (auto valid = check_recording_seconds(seconds); !valid) return std::unexpected(valid.error());
  // Declared before the capture, which is therefore destroyed first, while the apartment still
  // exists.
  auto com = ComApartment::enter(services.audio);
  if (!com) return std::unexpected(com.error());
  // The identity read inside the apartment is the one recorded and compared from now on.
  auto identity = proven_identity(services.processes, request);
  if (!identity) return std::unexpected(identity.error());
  const ProcessLoopbackRequest loopback{request.pid, request.include_process_tree,
                                        platform::float_stereo_format(kProcessRecordingRate), kProcessBufferHns};
  // Activated before the files are begun, so a failed activation leaves no folder behind.
  auto capture = activate_process_loopback(services.audio, services.waits, services.recording.clock, loopback);
  if (!capture) return std::unexpected(capture.error());
  const auto os_build = probe_audio_endpoints(services.audio).os_build;
  auto files = begin_process_recording_files(services.recording, root, kProcessRecordingRate, *identity, os_build,
                                             seconds);
  if (!files) return std::unexpected(files.error());
  auto queue = start_recording_queue(services.threads, services.waits, std::move(*files), kProcessPacketFrames);
  if (!queue) return std::unexpected(queue.error());
  std::vector<std::uint8_t> packet(kProcessPacketBytes);
  auto started = start_process_capture(*capture);
  // A failed start does not return here: the files and the queue already exist, so its error takes
  // the place of the loop's outcome and still passes through the stop and the ending.
  const auto loop = started ? process_capture_loop(services, *capture, *identity, seconds, stop, packet, *queue)
                            : EngineResult<StopReason>(std::unexpected(started.error()));
  const auto stopped = stop_process_capture(*capture);
  return end_recording_session(std::move(*queue), loop, stopped, "进程录音以 ");
}

EngineResult<StopReason> process_capture_loop(SessionServices services, ProcessLoopbackCapture& capture,
                                              const ProcessIdentity& identity, std::uint32_t seconds,
                                              const StopFlag& stop, std::span<std::uint8_t> packet,
                                              RecordingQueue& queue) {
  platform::Clock& clock = services.recording.clock;
  // Counted in frames: 60 s give 2,880,000. Widening first matters, as a 32-bit product would wrap
  // above 89,478 s.
  const std::uint64_t target = std::uint64_t{seconds} * kProcessRecordingRate;
  const std::uint64_t start_ns = clock.monotonic_ns();
  // Starts at the loop's start, so a process that never delivers a packet also runs into the 5 s
  // limit.
  std::uint64_t last_packet_ns = start_ns;
  std::uint64_t last_check_ns = start_ns;
  std::uint64_t captured = 0;
  bool audio_seen = false;
  for (;;) {
    if (stop.load()) return StopReason::user_stop;
    // Either the clock or the frame count ends the recording; without a kept frame the reason is
    // that nothing was rendered.
    if (whole_seconds_between(start_ns, clock.monotonic_ns()) >= seconds || captured >= target)
      return audio_seen ? StopReason::time_limit : StopReason::no_rendering;
    if (clock.monotonic_ns() - last_check_ns >= kIdentityCheckNs) {
      if (!still_the_same_process(services.processes, identity)) return StopReason::process_exited;
      last_check_ns = clock.monotonic_ns();
    }
    // Drains the waiting packets; the clock limit and the identity are looked at again only after
    // an empty poll.
    for (;;) {
      auto frames = process_capture_packet_size(capture);
      if (!frames) return std::unexpected(frames.error());
      if (*frames == 0) {
        clock.sleep_for(kPollPause);
        if (whole_seconds_between(last_packet_ns, clock.monotonic_ns()) >= kNoPacketSeconds)
          return StopReason::no_rendering;
        break;
      }
      // Tested before the read, because the buffer holds no more than this many frames.
      if (*frames > kProcessPacketFrames)
        return engine_fail("process_loopback_packet_limit", "进程捕获 packet 超过预分配缓冲，立即停止");
      auto read = read_process_capture_packet(capture, packet);
      if (!read) return std::unexpected(read.error());
      // Clips the last packet: with a target of 48,000 and 47,900 captured, a packet of 480 frames
      // keeps 100.
      const std::uint64_t kept = std::min<std::uint64_t>(target - captured, read->frames);
      const std::span<const char> bytes(reinterpret_cast<const char*>(packet.data()), kept * kRecordingFrameBytes);
      if (auto pushed = push_recording_packet(queue, bytes, packet_info_of(*read)); !pushed)
        return std::unexpected(pushed.error());
      last_packet_ns = clock.monotonic_ns();
      captured += kept;
      if (captured >= target || stop.load()) return stop.load() ? StopReason::user_stop : StopReason::time_limit;
      audio_seen = audio_seen || kept > 0;
    }
  }
}

}  // namespace kova::audio

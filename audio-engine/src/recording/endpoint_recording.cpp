/*
 * Records what one chosen playback endpoint renders, from the request's checks to the sealed
 * files. The endpoint is proven first, then the capture bridge is opened, and the files and their
 * queue are created once the device's buffer size has been accepted. The capture loop moves
 * packets from the bridge into the queue until it has a stop reason or an error. Whichever it is,
 * the stream is stopped before the session is ended with both results.
 */
#include "recording/endpoint_recording.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "devices/endpoint_probe.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

constexpr std::uint32_t kEventWaitMs = 100;
// No audio at all for more than this many whole seconds ends the recording.
constexpr std::uint64_t kNoAudioSeconds = 14;

std::unexpected<EngineError> not_authorized() {
  return engine_fail("source_not_authorized", "必须明确确认该播放设备全部混音范围；不默认录麦克风");
}

// A call can succeed and still deliver no object; callers send that case here too, and it is
// reported as a null-pointer failure instead of a success code.
std::unexpected<EngineError> failed_call(HResult h) {
  return engine_fail(capture_error(hr_succeeded(h) ? platform::hr::kPointer : h));
}

enum class SampleType { float32, integer_pcm, other };

SampleType sample_type(const platform::WaveFormat& f) {
  // The subformat belongs to the 22 extra bytes of the extensible layout, so it is not consulted
  // when fewer are declared.
  const bool extensible = f.format_tag == platform::kWaveFormatExtensible && f.extra_size >= 22;
  if (f.format_tag == platform::kWaveFormatIeeeFloat || (extensible && f.sub_format == platform::kSubtypeIeeeFloat))
    return SampleType::float32;
  if (f.format_tag == platform::kWaveFormatPcm || (extensible && f.sub_format == platform::kSubtypePcm))
    return SampleType::integer_pcm;
  return SampleType::other;
}

struct ProvenEndpoint {
  platform::WaveFormat mix;
  std::int64_t default_period_hns = 0;
};

// The endpoint named by exactly `endpoint_id`, an active render endpoint whose mix
// is 2 × 32-bit float; nothing is opened for capture yet.
EngineResult<ProvenEndpoint> prove_endpoint(platform::CoreAudio& audio, const std::string& endpoint_id) {
  std::unique_ptr<platform::MMDeviceEnumerator> enumerator;
  if (auto h = audio.create_device_enumerator(enumerator); !hr_succeeded(h) || !enumerator) return failed_call(h);
  std::unique_ptr<platform::MMDevice> device;
  if (auto h = enumerator->get_device(endpoint_id, device); !hr_succeeded(h) || !device) return failed_call(h);
  // Starts as capture, the value the check below refuses, so a flow left unset does not pass for a
  // playback endpoint.
  platform::DataFlow flow = platform::DataFlow::capture;
  if (auto h = device->get_data_flow(flow); !hr_succeeded(h)) return failed_call(h);
  std::string id;
  if (auto h = device->get_id(id); !hr_succeeded(h)) return failed_call(h);
  // The device that was found must report the very id the user confirmed; any other id counts as
  // not authorized.
  if (id != endpoint_id) return not_authorized();
  std::uint32_t state = 0;
  if (auto h = device->get_state(state); !hr_succeeded(h)) return failed_call(h);
  if (flow != platform::DataFlow::render || state != platform::device_state::kActive)
    return engine_fail("wrong_source", "仅接受明确选定且活跃的播放端点，不接受麦克风");
  std::unique_ptr<platform::AudioClient> client;
  if (auto h = device->activate_audio_client(client); !hr_succeeded(h) || !client) return failed_call(h);
  ProvenEndpoint proven;
  if (auto h = client->get_mix_format(proven.mix); !hr_succeeded(h)) return failed_call(h);
  const SampleType type = sample_type(proven.mix);
  // A format of unknown type is reported as a device format error, while integer PCM or another
  // float layout gets the text below about this recording's own limit.
  if (type == SampleType::other) return engine_fail(capture_error(platform::hr::kUnsupportedFormat));
  if (type != SampleType::float32 || proven.mix.channels != 2 || proven.mix.bits_per_sample != 32)
    return engine_fail("unsupported_capture_format", "本阶段原样录取 float32 双声道，不擅自下混或转换");
  std::int64_t minimum_hns = 0;
  if (auto h = client->get_device_period(proven.default_period_hns, minimum_hns); !hr_succeeded(h))
    return failed_call(h);
  return proven;
}

// The frame count is left out, since the byte span pushed beside this already carries the length.
PacketInfo packet_info(const CapturedPacket& p) {
  return PacketInfo{p.device_position, p.qpc_position, p.silent, p.discontinuity, p.timestamp_error};
}

}  // namespace

// Starts the stream but does not stop it on any return, so the caller has to stop it after errors
// as well.
EngineResult<StopReason> endpoint_capture_loop(SessionServices services, CaptureBridge& bridge,
                                               std::uint32_t sample_rate, std::uint32_t seconds,
                                               const StopFlag& stop, std::uint32_t capacity,
                                               std::span<std::uint8_t> packet, RecordingQueue& queue) {
  platform::Clock& clock = services.recording.clock;
  if (auto started = start_capture_stream(bridge); !started) return std::unexpected(started.error());
  if (stop.load()) return StopReason::user_stop;
  // Widened before the multiplication so that the product cannot wrap in 32 bits; 10 seconds at
  // 48,000 Hz make 480,000 frames.
  const std::uint64_t target = std::uint64_t{seconds} * sample_rate;
  const std::uint64_t start_ns = clock.monotonic_ns();
  std::uint64_t last_packet_ns = start_ns;
  std::uint64_t captured = 0;
  bool audio_seen = false;
  for (;;) {
    // The clock can end the recording before the frame target is reached, as when the endpoint
    // delivers few packets. With no audio by then, the reason is no_rendering rather than
    // time_limit.
    if (whole_seconds_between(start_ns, clock.monotonic_ns()) >= seconds || captured == target)
      return audio_seen ? StopReason::time_limit : StopReason::no_rendering;
    // Takes packets until the bridge reports none, and only then waits for the event again.
    for (;;) {
      auto frames = read_capture_packet_size(bridge);
      if (!frames) return std::unexpected(frames.error());
      if (*frames == 0) break;
      // Checked before the read, because the buffer has room for exactly `capacity` frames.
      if (*frames > capacity) return engine_fail("buffer_limit", "捕获 packet 超过预分配缓冲，立即停止");
      auto read = read_capture_buffer(bridge, packet.first(std::size_t{capacity} * kRecordingFrameBytes));
      if (!read) return std::unexpected(read.error());
      // Cuts the last packet to the target: with 479,800 of 480,000 frames captured, a packet of
      // 480 keeps 200.
      const std::uint64_t kept = std::min<std::uint64_t>(target - captured, read->frames);
      const std::span<const char> bytes(reinterpret_cast<const char*>(packet.data()), kept * kRecordingFrameBytes);
      if (auto pushed = push_recording_packet(queue, bytes, packet_info(*read)); !pushed)
        return std::unexpected(pushed.error());
      captured += kept;
      last_packet_ns = clock.monotonic_ns();
      if (captured == target) return StopReason::time_limit;
      // The silent flag is not looked at, so a packet marked silent counts as audio here.
      audio_seen = audio_seen || kept > 0;
      if (stop.load()) return StopReason::user_stop;
    }
    // A timeout is a normal result: it brings the loop round to the stop flag and the time limits
    // even while the endpoint sends nothing.
    const auto waited = services.waits.wait_for_single_object(bridge.event(), kEventWaitMs);
    if (waited.result != platform::kWaitObject0 && waited.result != platform::kWaitTimeout)
      return engine_fail("event_error", "捕获事件等待失败");
    // Applies until the first frames are kept; a later pause, however long, leaves the recording
    // running to its time limit or a stop.
    if (!audio_seen && whole_seconds_between(last_packet_ns, clock.monotonic_ns()) > kNoAudioSeconds)
      return StopReason::no_rendering;
    if (stop.load()) return StopReason::user_stop;
  }
}

EngineResult<SealedRecording> record_endpoint_mix(SessionServices services, const EndpointRecordingRequest& request,
                                                  const std::string& root, std::uint32_t seconds,
                                                  const StopFlag& stop) {
  // Both confirmations and a usable id are required before COM is entered or a device is looked
  // up.
  if (!request.acknowledge_all_endpoint_audio || !request.no_microphone || request.endpoint_id.empty() ||
      request.endpoint_id.size() > kMaxEndpointIdBytes)
    return not_authorized();
  if (auto valid = check_recording_seconds(seconds); !valid) return std::unexpected(valid.error());
  // Declared ahead of the bridge, so it is destroyed after the bridge on every return.
  auto com = ComApartment::enter(services.audio);
  if (!com) return std::unexpected(com.error());
  auto proven = prove_endpoint(services.audio, request.endpoint_id);
  if (!proven) return std::unexpected(proven.error());
  auto bridge =
      open_capture_bridge(services.audio, services.waits, request.endpoint_id, proven->mix, proven->default_period_hns);
  if (!bridge) return std::unexpected(bridge.error());
  auto buffer_frames = read_capture_buffer_size(*bridge);
  if (!buffer_frames) return std::unexpected(buffer_frames.error());
  // Bounds the packet allocation below, and comes before the files are begun so that a refused
  // device leaves none behind.
  if (*buffer_frames == 0 || *buffer_frames > kMaxDeviceBufferFrames)
    return engine_fail("buffer_limit", "设备缓冲区超过固定资源边界");
  const std::uint32_t rate = proven->mix.samples_per_sec;
  const auto os_build = probe_audio_endpoints(services.audio).os_build;
  auto files = begin_recording_files(services.recording, {root, rate, std::string(kScopeEndpointMix),
                                                          request.endpoint_id, os_build, seconds});
  if (!files) return std::unexpected(files.error());
  auto queue = start_recording_queue(services.threads, services.waits, std::move(*files), *buffer_frames);
  if (!queue) return std::unexpected(queue.error());
  // Allocated once at the device's full buffer size, before the stream starts, so the loop reuses
  // it for each packet.
  std::vector<std::uint8_t> packet(std::size_t{*buffer_frames} * kRecordingFrameBytes);
  // An error is kept here rather than returned at once, so that the stream is still stopped and
  // the queue handed over to be ended.
  const auto loop = endpoint_capture_loop(services, *bridge, rate, seconds, stop, *buffer_frames, packet, *queue);
  const auto stopped = stop_capture_stream(*bridge);
  return end_recording_session(std::move(*queue), loop, stopped, "录音以 ");
}

}  // namespace kova::audio

/*
 * Activates a capture client for one process tree and reads its packets on request.
 * `activate_process_loopback` checks the request and the Windows build, starts the asynchronous
 * activation, waits for the handler's signal, and then initialises the client and fetches its
 * capture service. The waiter and the handler meet only in `ActivationState`, under its monitor.
 * The returned capture is then started, polled for a packet size, read and stopped through the
 * small functions at the end, which report errors without a step name.
 */
#include "devices/process_capture.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "devices/capture_packet.h"
#include "devices/process_loopback_build.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

EngineError loopback_error(HResult code) {
  return EngineError{platform::hresult_error_text(code), "process_loopback_error"};
}

EngineResult<void> called(HResult code) {
  if (!hr_succeeded(code)) return engine_fail(loopback_error(code));
  return {};
}

constexpr std::uint32_t kProcessLoopbackStreamFlags = platform::kStreamFlagsLoopback |
                                                     platform::kStreamFlagsSrcDefaultQuality |
                                                     platform::kStreamFlagsAutoConvertPcm;

// What the waiter and the completion handler share; it lives as long as the later
// of them.
struct ActivationState {
  // Guards `done`, and wakes the waiter when it changes.
  std::unique_ptr<platform::Monitor> monitor;
  bool done = false;
};

// Holds the state by shared pointer, so a completion after the waiter timed out still finds a live
// monitor to lock.
class ActivationHandler final : public platform::ActivationCompletionHandler {
 public:
  explicit ActivationHandler(std::shared_ptr<ActivationState> state) : state_(std::move(state)) {}
  // The result is the waiter's to read: this only marks the completion.
  HResult activate_completed() override {
    std::unique_lock lock(*state_->monitor);
    state_->done = true;
    state_->monitor->notify_all();
    return platform::hr::kOk;
  }

 private:
  std::shared_ptr<ActivationState> state_;
};

std::unexpected<EngineError> step_failed(std::string_view step, HResult code) {
  return std::unexpected(process_loopback_step_error(step, code));
}

}  // namespace

EngineResult<ProcessLoopbackCapture> activate_process_loopback(platform::CoreAudio& audio, platform::Waits& waits,
                                                               platform::Clock& clock,
                                                               const ProcessLoopbackRequest& request) {
  if (auto checked = check_process_loopback_request(request); !checked) return std::unexpected(checked.error());
  if (auto refused = process_loopback_build_refusal(read_os_build(audio))) return std::unexpected(std::move(*refused));
  auto state = std::make_shared<ActivationState>();
  // Set before the activation starts, since the completion may run on another thread before the
  // call below returns.
  state->monitor = waits.create_monitor("process-loopback-activation");
  std::unique_ptr<platform::AudioInterfaceActivation> operation;
  const HResult called_async = audio.activate_audio_interface_async(
      platform::kProcessLoopbackDevicePath, platform::process_loopback_activation_params(request.process_id),
      std::make_shared<ActivationHandler>(state), operation);
  // Success without an operation is also a failure, as there would be nothing to ask for the
  // result; the message then shows code 0.
  if (!hr_succeeded(called_async) || !operation)
    return step_failed("ActivateAudioInterfaceAsync", hr_succeeded(called_async) ? 0 : called_async);
  {
    std::unique_lock lock(*state->monitor);
    // An absolute deadline, so waking early and waiting again does not extend the total.
    const std::uint64_t deadline_ns = clock.monotonic_ns() + kActivationTimeoutNs;
    // The flag is tested before each wait: a completion that arrived before the lock was taken is
    // seen at once, and a wake without one goes back to waiting.
    while (!state->done)
      if (!state->monitor->wait_until(deadline_ns)) break;
    if (!state->done) return engine_fail("process_loopback_timeout", "进程 loopback 激活超时；没有启动音频流");
  }
  // Two codes must both succeed: the one returned for fetching the result, and the activation's
  // own outcome written to `activated`. Testing only the first would miss an activation that was
  // refused.
  HResult activated = platform::hr::kOk;
  ProcessLoopbackCapture capture;
  if (auto h = operation->get_activate_result(activated, capture.audio_client); !hr_succeeded(h))
    return step_failed("GetActivateResult", h);
  if (!hr_succeeded(activated)) return step_failed("ActivateResult", activated);
  if (!capture.audio_client) return engine_fail("process_loopback_activation", "激活结果为空");
  const std::int64_t buffer_hns = std::max<std::int64_t>(request.buffer_hns, 0);
  if (auto h = capture.audio_client->initialize(platform::kShareModeShared, kProcessLoopbackStreamFlags, buffer_hns, 0,
                                                request.format);
      !hr_succeeded(h))
    return step_failed("Initialize", h);
  // A missing service behind a success code is reported as `kPointer`, so the message does not
  // show a success.
  if (auto h = capture.audio_client->get_capture_client(capture.capture_client); !hr_succeeded(h) || !capture.capture_client)
    return step_failed("GetService(IAudioCaptureClient)", hr_succeeded(h) ? platform::hr::kPointer : h);
  // Matches the `block_align` of 8 that the request check demanded.
  capture.frame_bytes = 8;
  return capture;
}

EngineResult<void> check_process_loopback_request(const ProcessLoopbackRequest& request) {
  if (request.process_id == 0) return engine_fail("invalid_process", "进程 loopback 拒绝 PID 0");
  if (!request.include_process_tree)
    return engine_fail("process_scope_unsupported",
                       "当前 Windows 进程 loopback 只安全支持“目标进程树”范围；请勾选包含游戏子进程，避免误录其他程序");
  // Two channels of 4 bytes make the 8-byte frame. The activation stores that size as a constant,
  // so admitting another format here means changing it there too.
  const platform::WaveFormat& f = request.format;
  if (f.channels != 2 || f.bits_per_sample != 32 || f.valid_bits_per_sample != 32 || f.block_align != 8 ||
      f.sub_format != platform::kSubtypeIeeeFloat)
    return engine_fail("unsupported_capture_format", "Process capture requires stereo float32 PCM");
  return {};
}

EngineError process_loopback_step_error(std::string_view step, HResult code) {
  char suffix[32];
  // The suffix takes 21 characters and a terminator, within the 32 available. The cast to unsigned
  // prints a code such as 0x88890004 as eight hex digits without a sign.
  std::snprintf(suffix, sizeof suffix, " (HRESULT 0x%08x)", static_cast<unsigned>(code));
  return EngineError{std::string(step) + ": " + platform::hresult_error_text(code) + suffix, "process_loopback_error"};
}

// Answers frames, not bytes; 0 means no packet is waiting.
EngineResult<std::uint32_t> process_capture_packet_size(ProcessLoopbackCapture& capture) {
  std::uint32_t frames = 0;
  if (auto got = called(capture.capture_client->get_next_packet_size(frames)); !got)
    return std::unexpected(got.error());
  return frames;
}

EngineResult<CapturedPacket> read_process_capture_packet(ProcessLoopbackCapture& capture,
                                                         std::span<std::uint8_t> destination) {
  static constexpr PacketReadRules kRules{loopback_error, loopback_error, "process_loopback_packet_limit",
                                          "进程捕获包超过固定缓冲上限"};
  return read_packet_into(*capture.capture_client, destination, kRules);
}

// Needs a capture that `activate_process_loopback` returned: a default-constructed or moved-from
// one has a null client, which is dereferenced here.
EngineResult<void> start_process_capture(ProcessLoopbackCapture& capture) {
  return called(capture.audio_client->start());
}

EngineResult<void> stop_process_capture(ProcessLoopbackCapture& capture) {
  return called(capture.audio_client->stop());
}

void stop_audio_client(platform::AudioClient& client) { (void)client.stop(); }

}  // namespace kova::audio

#include "devices/process_capture.h"

#include <cstdio>
#include <string>

#include "devices/capture_packet.h"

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

}  // namespace

EngineResult<void> check_process_loopback_request(const ProcessLoopbackRequest& request) {
  if (request.process_id == 0) return engine_fail("invalid_process", "进程 loopback 拒绝 PID 0");
  if (!request.include_process_tree)
    return engine_fail("process_scope_unsupported",
                       "当前 Windows 进程 loopback 只安全支持“目标进程树”范围；请勾选包含游戏子进程，避免误录其他程序");
  const platform::WaveFormat& f = request.format;
  if (f.channels != 2 || f.bits_per_sample != 32 || f.valid_bits_per_sample != 32 || f.block_align != 8 ||
      f.sub_format != platform::kSubtypeIeeeFloat)
    return engine_fail("unsupported_capture_format", "Process capture requires stereo float32 PCM");
  return {};
}

EngineError process_loopback_step_error(std::string_view step, HResult code) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " (HRESULT 0x%08x)", static_cast<unsigned>(code));
  return EngineError{std::string(step) + ": " + platform::hresult_error_text(code) + suffix, "process_loopback_error"};
}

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

EngineResult<void> start_process_capture(ProcessLoopbackCapture& capture) {
  return called(capture.audio_client->start());
}

EngineResult<void> stop_process_capture(ProcessLoopbackCapture& capture) {
  return called(capture.audio_client->stop());
}

void stop_audio_client(platform::AudioClient& client) { (void)client.stop(); }

}  // namespace kova::audio

#include "devices/capture.h"

#include <algorithm>
#include <cstring>

#include "devices/endpoint_open.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

constexpr std::uint32_t kCaptureFrameBytes = 8;

}  // namespace

CaptureBridge::~CaptureBridge() {
  capture_.reset();
  client_.reset();
}

EngineError capture_bridge_error(HResult code) { return map_wasapi_error("WASAPI 捕获初始化", code); }

EngineResult<CaptureBridge> open_capture_bridge(platform::CoreAudio& audio, platform::Waits& waits,
                                                const std::string& endpoint_id, const platform::WaveFormat& format,
                                                std::int64_t buffer_hns) {
  const EndpointOpenRules rules{"WASAPI 捕获初始化", "wrong_source", "捕获桥拒绝麦克风或失活设备"};
  auto client = activate_active_render_client(audio, endpoint_id, rules);
  if (!client) return engine_fail(client.error());
  CaptureBridge bridge;
  bridge.client_ = std::move(*client);
  HResult h = bridge.client_->initialize(platform::kShareModeShared,
                                         platform::kStreamFlagsLoopback | platform::kStreamFlagsEventCallback,
                                         buffer_hns, 0, format);
  if (!hr_succeeded(h)) return engine_fail(capture_bridge_error(h));
  h = bridge.client_->get_capture_client(bridge.capture_);
  if (!hr_succeeded(h) || !bridge.capture_) return engine_fail(capture_bridge_error(hr_succeeded(h) ? platform::hr::kNoInterface : h));
  auto event = waits.create_event(false, false);
  if (!event) return engine_fail(capture_bridge_error(hresult_of_win32(event.error().code)));
  OwnedEvent owned(waits, *event);
  h = bridge.client_->set_event_handle(owned.get());
  if (!hr_succeeded(h)) return engine_fail(capture_bridge_error(h));
  if (owned.get() == 0) return engine_fail("event_error", "未创建有效捕获事件");
  bridge.event_ = std::move(owned);
  return bridge;
}

EngineResult<void> start_capture_stream(CaptureBridge& bridge) {
  if (const HResult h = bridge.client_->start(); !hr_succeeded(h)) return engine_fail(map_wasapi_error("启动捕获流", h));
  return {};
}

EngineResult<void> stop_capture_stream(CaptureBridge& bridge) {
  if (const HResult h = bridge.client_->stop(); !hr_succeeded(h)) return engine_fail(map_wasapi_error("停止捕获流", h));
  return {};
}

EngineResult<std::uint32_t> read_capture_buffer_size(CaptureBridge& bridge) {
  std::uint32_t frames = 0;
  if (const HResult h = bridge.client_->get_buffer_size(frames); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("读取捕获缓冲区", h));
  return frames;
}

EngineResult<std::uint32_t> read_capture_packet_size(CaptureBridge& bridge) {
  std::uint32_t frames = 0;
  if (const HResult h = bridge.capture_->get_next_packet_size(frames); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("读取捕获包长度", h));
  return frames;
}

EngineResult<CapturedPacket> read_capture_buffer(CaptureBridge& bridge, std::span<std::uint8_t> destination) {
  platform::CapturePacketView view;
  if (const HResult h = bridge.capture_->get_buffer(view); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("读取捕获缓冲区", h));
  std::optional<EngineError> refused;
  const std::size_t bytes = std::size_t{view.frames} * kCaptureFrameBytes;
  if (destination.size() / kCaptureFrameBytes < view.frames) {
    refused = EngineError{"原生捕获包超过固定池长度", "buffer_limit"};
  } else if (view.flags & platform::kBufferFlagsSilent) {
    std::fill_n(destination.begin(), bytes, std::uint8_t{0});
  } else if (view.frames > 0) {
    if (!view.data)
      refused = EngineError{"非静音包缺少完整数据", "null_audio_buffer"};
    else
      std::memcpy(destination.data(), view.data, bytes);
  }
  // The packet is consumed whatever happened to it.
  const HResult released = bridge.capture_->release_buffer(view.frames);
  if (refused) return engine_fail(std::move(*refused));
  if (!hr_succeeded(released)) return engine_fail(map_wasapi_error("释放捕获包", released));
  CapturedPacket packet;
  packet.frames = view.frames;
  packet.device_position = view.device_position;
  packet.qpc_position = view.qpc_position;
  packet.discontinuity = (view.flags & platform::kBufferFlagsDataDiscontinuity) != 0;
  packet.silent = (view.flags & platform::kBufferFlagsSilent) != 0;
  packet.timestamp_error = (view.flags & platform::kBufferFlagsTimestampError) != 0;
  return packet;
}

}  // namespace kova::audio

/*
 * Opens a loopback stream on a playback endpoint and wraps the later calls on it as engine
 * results. Opening gets the audio client, initializes it, fetches its capture service and attaches
 * the event, in that order; a failure returns at once and the half-built bridge releases what it
 * already holds. The other functions use the bridge's pointers unchecked, so they need a bridge
 * that open_capture_bridge returned and that has not been moved from.
 */
#include "devices/capture.h"

#include "devices/capture_packet.h"
#include "devices/endpoint_open.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

}  // namespace

// Left to the implicit member order, event_ would be destroyed first, while the client still
// refers to it. Resetting here lets both interfaces go before the event, the service ahead of its
// client.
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
  // The loopback flag lets a render endpoint's client deliver capture data, and shared mode
  // requires the periodicity to be 0. The event flag means a handle must be set before the stream
  // can start.
  HResult h = bridge.client_->initialize(platform::kShareModeShared,
                                         platform::kStreamFlagsLoopback | platform::kStreamFlagsEventCallback,
                                         buffer_hns, 0, format);
  if (!hr_succeeded(h)) return engine_fail(capture_bridge_error(h));
  h = bridge.client_->get_capture_client(bridge.capture_);
  // A success code with no interface is turned into kNoInterface, so a returned bridge has a
  // non-null capture_.
  if (!hr_succeeded(h) || !bridge.capture_) return engine_fail(capture_bridge_error(hr_succeeded(h) ? platform::hr::kNoInterface : h));
  auto event = waits.create_event(false, false);
  if (!event) return engine_fail(capture_bridge_error(hresult_of_win32(event.error().code)));
  // From here on `owned` holds the event, so the early returns below need no cleanup of their own.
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
  static constexpr PacketReadRules kRules{
      [](HResult h) { return map_wasapi_error("读取捕获缓冲区", h); },
      [](HResult h) { return map_wasapi_error("释放捕获包", h); }, "buffer_limit", "原生捕获包超过固定池长度"};
  return read_packet_into(*bridge.capture_, destination, kRules);
}

}  // namespace kova::audio

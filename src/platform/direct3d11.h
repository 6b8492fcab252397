#pragma once
// Direct3D 11 with a DXGI swap chain for one window of this process
// (D3D11CreateDeviceAndSwapChain on the default adapter), the back buffer's
// render-target view, clearing it, and presenting. Calls answer HRESULTs; a released
// object is one whose owner is dropped.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/user_windows.h"

namespace kova::platform {

inline constexpr std::uint32_t kHresultOk = 0;
inline constexpr std::uint32_t kDxgiErrorInvalidCall = 0x887A0001;
inline constexpr std::uint32_t kDxgiErrorDeviceRemoved = 0x887A0005;
inline constexpr std::uint32_t kHresultInvalidArgument = 0x80070057;

inline constexpr std::uint32_t kD3dDriverTypeHardware = 1;
inline constexpr std::uint32_t kDxgiFormatR8G8B8A8Unorm = 28;
inline constexpr std::uint32_t kDxgiUsageRenderTargetOutput = 0x20;
inline constexpr std::uint32_t kDxgiSwapEffectDiscard = 0;
inline constexpr std::uint32_t kDxgiSwapEffectFlipSequential = 3;
inline constexpr std::uint32_t kDxgiSwapEffectFlipDiscard = 4;

// DXGI_SWAP_CHAIN_DESC.
struct SwapChainDescription {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
  std::uint32_t format = 0;
  std::uint32_t sample_count = 1;
  std::uint32_t sample_quality = 0;
  std::uint32_t buffer_usage = 0;
  std::uint32_t buffer_count = 0;
  WindowHandle output_window;
  bool windowed = true;
  std::uint32_t swap_effect = 0;
  std::uint32_t flags = 0;
};

// What D3D11CreateDeviceAndSwapChain takes besides the default adapter and the
// default feature levels.
struct DeviceCreation {
  std::uint32_t driver_type = kD3dDriverTypeHardware;
  std::uint32_t flags = 0;
  SwapChainDescription swap_chain;
};

class RenderTargetView {
 public:
  virtual ~RenderTargetView() = default;
};

// ID3D11Texture2D of a swap chain buffer.
class SwapChainBuffer {
 public:
  virtual ~SwapChainBuffer() = default;
};

class GraphicsDevice {
 public:
  virtual ~GraphicsDevice() = default;
  // CreateRenderTargetView on a buffer with the default view description.
  virtual std::uint32_t create_render_target_view(SwapChainBuffer& buffer,
                                                  std::unique_ptr<RenderTargetView>& view) = 0;
};

// The immediate context.
class GraphicsContext {
 public:
  virtual ~GraphicsContext() = default;
  virtual void clear_render_target_view(RenderTargetView& view, const std::array<float, 4>& rgba) = 0;
};

class SwapChain {
 public:
  virtual ~SwapChain() = default;
  // GetBuffer(index, IID_ID3D11Texture2D).
  virtual std::uint32_t buffer(std::uint32_t index, std::unique_ptr<SwapChainBuffer>& buffer) = 0;
  virtual std::uint32_t present(std::uint32_t sync_interval, std::uint32_t flags) = 0;
};

// The out-parameters of D3D11CreateDeviceAndSwapChain: any of them may come back
// empty, also with a success code.
struct DeviceAndSwapChain {
  std::uint32_t hresult = 0;
  std::unique_ptr<GraphicsDevice> device;
  std::unique_ptr<GraphicsContext> context;
  std::unique_ptr<SwapChain> swap_chain;
  std::uint32_t feature_level = 0;
};

class Direct3D11 {
 public:
  virtual ~Direct3D11() = default;
  virtual DeviceAndSwapChain create_device_and_swap_chain(const DeviceCreation& creation) = 0;
};

}  // namespace kova::platform

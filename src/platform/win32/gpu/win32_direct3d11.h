#pragma once
#include "platform/direct3d11.h"

namespace kova::platform::win32 {

// Direct3D 11 and a DXGI swap chain for a window (d3d11.dll, loaded when first
// needed); each object holds its COM reference until its owner drops it.
class Win32Direct3D11 final : public Direct3D11 {
 public:
  DeviceAndSwapChain create_device_and_swap_chain(const DeviceCreation& creation) override;
};

}  // namespace kova::platform::win32

#pragma once
#include "platform/gpu.h"

namespace kova::platform::win32 {

// The graphics kernel's process priority class (gdi32's D3DKMT exports, looked up
// when first needed) and a Direct3D 11 device (d3d11.dll, loaded when first needed).
class Win32Gpu final : public Gpu {
 public:
  GpuPriorityAnswer process_scheduling_priority_class(ProcessHandle process) override;
  std::uint32_t set_process_scheduling_priority_class(ProcessHandle process, std::int32_t priority_class) override;
  D3d11Device create_d3d11_device() override;
  void release_d3d11_device(const D3d11Device& device) override;
};

}  // namespace kova::platform::win32

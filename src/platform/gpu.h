#pragma once
// The graphics kernel's per-process scheduling priority class
// (D3DKMTGetProcessSchedulingPriorityClass / D3DKMTSetProcessSchedulingPriorityClass,
// NTSTATUS answers) and creating a Direct3D 11 device on the default adapter with a
// hardware driver (an HRESULT answer).
#include <cstdint>

#include "platform/processes.h"

namespace kova::platform {

// D3DKMT_SCHEDULINGPRIORITYCLASS: 0 idle, 1 below normal, 2 normal, 3 above normal,
// 4 high, 5 realtime (needs SeIncreaseBasePriorityPrivilege enabled).
inline constexpr std::int32_t kGpuPriorityIdle = 0;
inline constexpr std::int32_t kGpuPriorityNormal = 2;
inline constexpr std::int32_t kGpuPriorityHigh = 4;
inline constexpr std::int32_t kGpuPriorityRealtime = 5;

// DXGI_ERROR_UNSUPPORTED: no adapter takes a hardware device.
inline constexpr std::uint32_t kDxgiErrorUnsupported = 0x887A0004;

struct GpuPriorityAnswer {
  std::uint32_t status = 0;
  std::int32_t priority_class = 0;
};

struct D3d11Device {
  std::uint32_t hresult = 0;
  std::uintptr_t device = 0;   // ID3D11Device*, 0 on failure
  std::uintptr_t context = 0;  // ID3D11DeviceContext*
  std::uint32_t feature_level = 0;
};

class Gpu {
 public:
  virtual ~Gpu() = default;
  // On a handle with the query-limited right (get) or the set right (set).
  virtual GpuPriorityAnswer process_scheduling_priority_class(ProcessHandle process) = 0;
  virtual std::uint32_t set_process_scheduling_priority_class(ProcessHandle process, std::int32_t priority_class) = 0;
  // D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
  // D3D11_SDK_VERSION, &device, &level, &context).
  virtual D3d11Device create_d3d11_device() = 0;
  // Release of the device and its context.
  virtual void release_d3d11_device(const D3d11Device& device) = 0;
};

}  // namespace kova::platform

#include "platform/sim/placement/sim_gpu.h"

#include <algorithm>

#include "platform/ntdll_information.h"
#include "platform/sim/processes/sim_handle_changes.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kHresultOk = 0;
constexpr std::uint32_t kDeviceFeatureLevel11_1 = 0xB100;

// Folds a Win32 lookup error into two NTSTATUS codes: access denied stays itself, and anything
// else becomes an invalid handle.
std::uint32_t gpu_handle_status(const SysError& e) {
  return e.code == win32::kAccessDenied ? ntstatus::kAccessDenied : ntstatus::kInvalidHandle;
}

}  // namespace

GpuPriorityAnswer SimGpuArea::process_scheduling_priority_class(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("D3DKMTGetProcessSchedulingPriorityClass")) return {*code};
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return {gpu_handle_status(h.error())};
  auto value = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::int32_t> {
    if (const SimProcess* p = find_instance(s, h->pid, h->process_creation)) return p->gpu_priority;
    return std::nullopt;
  });
  if (!value) return {ntstatus::kInvalidHandle};
  return {ntstatus::kSuccess, *value};
}

std::uint32_t SimGpuArea::set_process_scheduling_priority_class(ProcessHandle process, std::int32_t priority_class) {
  if (auto code = self_.machine().faults().check("D3DKMTSetProcessSchedulingPriorityClass")) return *code;
  auto h = self_.process_handle(process, kProcessSetInformation);
  if (!h) return gpu_handle_status(h.error());
  if (priority_class < kGpuPriorityIdle || priority_class > kGpuPriorityRealtime) return ntstatus::kInvalidParameter;
  // This check comes before the privilege check, so a realtime class that the adapter refuses
  // reports not supported even to a caller without the privilege.
  const bool refused = self_.machine().with_state(MachineArea::graphics, [&](const MachineState& s) {
    const auto& r = s.gpu.refused_priority_classes;
    return std::find(r.begin(), r.end(), priority_class) != r.end();
  });
  if (refused) return ntstatus::kNotSupported;
  // An unknown privilege name yields no LUID and counts as not held. Classes below realtime pass
  // without the privilege.
  const auto luid = privilege_luid("SeIncreaseBasePriorityPrivilege");
  if (priority_class == kGpuPriorityRealtime && !(luid && token_.enabled(*luid))) return ntstatus::kPrivilegeNotHeld;
  const auto written = change_process_of(self_, *h, MachineArea::processes, [&](MachineState&, SimProcess& p) {
    p.gpu_priority = priority_class;
    return 0u;
  });
  return written ? ntstatus::kSuccess : ntstatus::kAccessDenied;
}

D3d11Device SimGpuArea::create_d3d11_device() {
  if (auto code = self_.machine().faults().check("D3D11CreateDevice")) return {*code};
  const bool present = self_.machine().with_state(MachineArea::graphics, [](const MachineState& s) { return s.gpu.present; });
  if (!present) return {kDxgiErrorUnsupported};
  // Steps of 0x100 leave room for the second handle at +0x80: the first device is 0x20000000 with
  // 0x20000080, the next 0x20000100.
  const std::uintptr_t device = next_device_.fetch_add(0x100);
  ++live_devices_;
  return {kHresultOk, device, device + 0x80, kDeviceFeatureLevel11_1};
}

void SimGpuArea::release_d3d11_device(const D3d11Device& device) {
  // A zero handle was never counted by create_d3d11_device. Handles are not remembered, so each
  // device must be released once for the count to hold.
  if (device.device != 0) --live_devices_;
}

}  // namespace kova::platform::sim

#include "platform/win32/gpu/win32_gpu.h"

#include <windows.h>

#include <d3d11.h>

#include "platform/win32/processes/win32_handles.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using GetGpuPriorityCall = LONG(APIENTRY*)(HANDLE, std::int32_t*);
using SetGpuPriorityCall = LONG(APIENTRY*)(HANDLE, std::int32_t);
using CreateDeviceCall = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*,
                                          UINT, UINT, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

template <class Call>
Call system_entry(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

GpuPriorityAnswer Win32Gpu::process_scheduling_priority_class(ProcessHandle process) {
  static const auto call = system_entry<GetGpuPriorityCall>(L"gdi32.dll", "D3DKMTGetProcessSchedulingPriorityClass");
  if (!call) return GpuPriorityAnswer{.status = kStatusProcedureNotFound};
  GpuPriorityAnswer answer;
  answer.status = static_cast<std::uint32_t>(call(native(process), &answer.priority_class));
  return answer;
}

std::uint32_t Win32Gpu::set_process_scheduling_priority_class(ProcessHandle process, std::int32_t priority_class) {
  static const auto call = system_entry<SetGpuPriorityCall>(L"gdi32.dll", "D3DKMTSetProcessSchedulingPriorityClass");
  if (!call) return kStatusProcedureNotFound;
  return static_cast<std::uint32_t>(call(native(process), priority_class));
}

D3d11Device Win32Gpu::create_d3d11_device() {
  static const auto create = system_entry<CreateDeviceCall>(L"d3d11.dll", "D3D11CreateDevice");
  if (!create) return D3d11Device{.hresult = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level{};
  const HRESULT result = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                &level, &context);
  if (FAILED(result)) return D3d11Device{.hresult = static_cast<std::uint32_t>(result)};
  return D3d11Device{static_cast<std::uint32_t>(result), reinterpret_cast<std::uintptr_t>(device),
                     reinterpret_cast<std::uintptr_t>(context), static_cast<std::uint32_t>(level)};
}

void Win32Gpu::release_d3d11_device(const D3d11Device& device) {
  if (device.context) reinterpret_cast<IUnknown*>(device.context)->Release();
  if (device.device) reinterpret_cast<IUnknown*>(device.device)->Release();
}

}  // namespace kova::platform::win32

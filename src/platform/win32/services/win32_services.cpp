#include "platform/win32/services/win32_services.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

SC_HANDLE native_sc(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle.value); }

SysResult<ScHandle> opened_sc(SC_HANDLE handle) {
  if (!handle) return last_fail();
  return ScHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

SysResult<void> sc_succeeded(BOOL ok) {
  if (!ok) return last_fail();
  return {};
}

std::string text_or_empty(const wchar_t* text) { return text ? narrow(text) : std::string(); }

}  // namespace

SysResult<ScHandle> Win32ServiceManager::open_manager(std::uint32_t access) {
  return opened_sc(OpenSCManagerW(nullptr, nullptr, access));
}

SysResult<ScHandle> Win32ServiceManager::open_service(ScHandle manager, const std::string& name,
                                                      std::uint32_t access) {
  return opened_sc(OpenServiceW(native_sc(manager), wide(name).c_str(), access));
}

SysResult<void> Win32ServiceManager::close_handle(ScHandle handle) {
  return sc_succeeded(CloseServiceHandle(native_sc(handle)));
}

SysResult<ServiceStatusProcess> Win32ServiceManager::query_status(ScHandle service) {
  SERVICE_STATUS_PROCESS s{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(native_sc(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                            &needed))
    return last_fail();
  return ServiceStatusProcess{s.dwServiceType, s.dwCurrentState,  s.dwControlsAccepted,
                              s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                              s.dwWaitHint,    s.dwProcessId,     s.dwServiceFlags};
}

ServiceConfigSize Win32ServiceManager::query_config_size(ScHandle service) {
  DWORD needed = 0;
  if (QueryServiceConfigW(native_sc(service), nullptr, 0, &needed)) return ServiceConfigSize{needed, 0};
  return ServiceConfigSize{needed, GetLastError()};
}

SysResult<ServiceConfig> Win32ServiceManager::query_config(ScHandle service, std::uint32_t capacity) {
  // QUERY_SERVICE_CONFIGW holds pointers: the buffer is aligned for them.
  std::vector<std::uint64_t> buffer((capacity + 7) / 8 + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  DWORD needed = 0;
  if (!QueryServiceConfigW(native_sc(service), config, capacity, &needed)) return last_fail();
  return ServiceConfig{config->dwServiceType, config->dwStartType, config->dwErrorControl,
                       text_or_empty(config->lpBinaryPathName), text_or_empty(config->lpDisplayName)};
}

SysResult<bool> Win32ServiceManager::query_delayed_auto_start(ScHandle service) {
  SERVICE_DELAYED_AUTO_START_INFO info{};
  DWORD needed = 0;
  if (!QueryServiceConfig2W(native_sc(service), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                            reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
    return last_fail();
  return info.fDelayedAutostart != FALSE;
}

SysResult<void> Win32ServiceManager::change_start_type(ScHandle service, std::uint32_t start_type) {
  return sc_succeeded(ChangeServiceConfigW(native_sc(service), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

SysResult<void> Win32ServiceManager::change_delayed_auto_start(ScHandle service, bool delayed) {
  SERVICE_DELAYED_AUTO_START_INFO info{};
  info.fDelayedAutostart = delayed ? TRUE : FALSE;
  return sc_succeeded(ChangeServiceConfig2W(native_sc(service), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info));
}

SysResult<void> Win32ServiceManager::start_service(ScHandle service) {
  return sc_succeeded(StartServiceW(native_sc(service), 0, nullptr));
}

SysResult<void> Win32ServiceManager::stop_service(ScHandle service) {
  SERVICE_STATUS status{};
  return sc_succeeded(ControlService(native_sc(service), SERVICE_CONTROL_STOP, &status));
}

}  // namespace kova::platform::win32

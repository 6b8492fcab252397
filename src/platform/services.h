#pragma once
// The Service Control Manager as OpenSCManagerW / OpenServiceW / QueryServiceStatusEx /
// QueryServiceConfigW / QueryServiceConfig2W / ChangeServiceConfigW /
// ChangeServiceConfig2W / StartServiceW / ControlService / CloseServiceHandle see it:
// handles carry the access they were opened with, failures carry Win32 codes.
#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

namespace svc {
// Manager and service access rights.
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kQueryConfig = 0x0001;
inline constexpr std::uint32_t kChangeConfig = 0x0002;
inline constexpr std::uint32_t kQueryStatus = 0x0004;
inline constexpr std::uint32_t kStart = 0x0010;
inline constexpr std::uint32_t kStop = 0x0020;

// Run states (dwCurrentState).
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kContinuePending = 5;
inline constexpr std::uint32_t kPausePending = 6;
inline constexpr std::uint32_t kPaused = 7;

// Start types (dwStartType).
inline constexpr std::uint32_t kBootStart = 0;
inline constexpr std::uint32_t kSystemStart = 1;
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabled = 4;

inline constexpr std::uint32_t kWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kWin32ShareProcess = 0x20;

// Win32 errors the manager answers with.
inline constexpr std::uint32_t kErrorDependentServicesRunning = 1051;
inline constexpr std::uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDisabled = 1058;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
}  // namespace svc

struct ScHandle {
  std::uintptr_t value = 0;
};

// SERVICE_STATUS_PROCESS (SC_STATUS_PROCESS_INFO), 36 bytes.
struct ServiceStatusProcess {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
  std::uint32_t service_flags = 0;
};

// QUERY_SERVICE_CONFIGW, the fields a caller reads.
struct ServiceConfig {
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  std::string binary_path;
  std::string display_name;
};

// QueryServiceConfigW without a buffer: it fails (normally with
// ERROR_INSUFFICIENT_BUFFER) and reports the bytes it needs.
struct ServiceConfigSize {
  std::uint32_t bytes_needed = 0;
  // The call's own outcome: 0 when it (unexpectedly) succeeded.
  std::uint32_t result_code = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // OpenSCManagerW on the local machine, default database.
  virtual SysResult<ScHandle> open_manager(std::uint32_t access) = 0;
  // OpenServiceW: ERROR_SERVICE_DOES_NOT_EXIST (1060) for an unknown name,
  // ERROR_ACCESS_DENIED when the service's security refuses the access.
  virtual SysResult<ScHandle> open_service(ScHandle manager, const std::string& name,
                                           std::uint32_t access) = 0;
  virtual SysResult<void> close_handle(ScHandle handle) = 0;
  virtual SysResult<ServiceStatusProcess> query_status(ScHandle service) = 0;
  virtual ServiceConfigSize query_config_size(ScHandle service) = 0;
  // Fails with ERROR_INSUFFICIENT_BUFFER when `capacity` is below the bytes needed.
  virtual SysResult<ServiceConfig> query_config(ScHandle service, std::uint32_t capacity) = 0;
  // QueryServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
  virtual SysResult<bool> query_delayed_auto_start(ScHandle service) = 0;
  // ChangeServiceConfigW with SERVICE_NO_CHANGE for everything but the start type.
  virtual SysResult<void> change_start_type(ScHandle service, std::uint32_t start_type) = 0;
  // ChangeServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO).
  virtual SysResult<void> change_delayed_auto_start(ScHandle service, bool delayed) = 0;
  // StartServiceW without arguments.
  virtual SysResult<void> start_service(ScHandle service) = 0;
  // ControlService(SERVICE_CONTROL_STOP).
  virtual SysResult<void> stop_service(ScHandle service) = 0;
};

}  // namespace kova::platform

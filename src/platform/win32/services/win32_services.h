#pragma once
#include "platform/services.h"

namespace kova::platform::win32 {

// The Service Control Manager of the local machine.
class Win32ServiceManager final : public ServiceManager {
 public:
  SysResult<ScHandle> open_manager(std::uint32_t access) override;
  SysResult<ScHandle> open_service(ScHandle manager, const std::string& name, std::uint32_t access) override;
  SysResult<void> close_handle(ScHandle handle) override;
  SysResult<ServiceStatusProcess> query_status(ScHandle service) override;
  ServiceConfigSize query_config_size(ScHandle service) override;
  SysResult<ServiceConfig> query_config(ScHandle service, std::uint32_t capacity) override;
  SysResult<bool> query_delayed_auto_start(ScHandle service) override;
  SysResult<void> change_start_type(ScHandle service, std::uint32_t start_type) override;
  SysResult<void> change_delayed_auto_start(ScHandle service, bool delayed) override;
  SysResult<void> start_service(ScHandle service) override;
  SysResult<void> stop_service(ScHandle service) override;
};

}  // namespace kova::platform::win32

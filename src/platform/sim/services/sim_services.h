#pragma once
// The simulated Service Control Manager: services kept in the machine state, handles
// with the access they were opened for, pending states that settle on the machine's
// clock, and a test API for what other programs and the user do to a service.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimServices final : public ServiceManager {
 public:
  explicit SimServices(SimMachine& machine) : machine_(machine) {}

  SysResult<ScHandle> open_manager(std::uint32_t access) override;
  SysResult<ScHandle> open_service(ScHandle manager, const std::string& name,
                                   std::uint32_t access) override;
  SysResult<void> close_handle(ScHandle handle) override;
  SysResult<ServiceStatusProcess> query_status(ScHandle service) override;
  ServiceConfigSize query_config_size(ScHandle service) override;
  SysResult<ServiceConfig> query_config(ScHandle service, std::uint32_t capacity) override;
  SysResult<bool> query_delayed_auto_start(ScHandle service) override;
  SysResult<void> change_start_type(ScHandle service, std::uint32_t start_type) override;
  SysResult<void> change_delayed_auto_start(ScHandle service, bool delayed) override;
  SysResult<void> start_service(ScHandle service) override;
  SysResult<void> stop_service(ScHandle service) override;

  // Test API: services installed and removed, and changes made by someone else.
  void install(SimService service);
  void uninstall(const std::string& name);
  void outside_set_start_type(const std::string& name, std::uint32_t start_type);
  void outside_set_delayed_auto_start(const std::string& name, bool delayed);
  // The service is now in `state` (no pending phase).
  void outside_set_state(const std::string& name, std::uint32_t state);
  // The service sits in `pending` until `settle_after` has passed on the clock, then
  // turns into `target`; a zero duration never settles.
  void set_pending(const std::string& name, std::uint32_t pending, std::uint32_t target,
                   std::chrono::milliseconds settle_after);
  // Another program moves the service to `state` right after the service's next
  // `queries` status queries (a change between two reads).
  void change_state_after_queries(const std::string& name, int queries, std::uint32_t state);
  std::optional<SimService> service(const std::string& name);
  // Every change request made through the manager, e.g. "ControlService SysMain",
  // "StartServiceW SysMain", "ChangeServiceConfigW SysMain 4",
  // "ChangeServiceConfig2W SysMain 1".
  std::vector<std::string> requests();
  std::size_t open_handle_count();

 private:
  struct OpenHandle {
    bool manager = false;
    std::string name;
    std::uint32_t access = 0;
  };
  struct ScheduledChange {
    int queries_left = 0;
    std::uint32_t state = 0;
  };
  std::optional<OpenHandle> handle(ScHandle h);
  // Runs `change` on the named service with pending states settled first; false when
  // the service is gone.
  bool with_service(const std::string& name, const std::function<void(SimService&)>& change);
  SysResult<OpenHandle> service_handle(ScHandle h, std::uint32_t right);
  void record(std::string request);

  SimMachine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, OpenHandle> handles_;
  std::uintptr_t next_handle_ = 0x5000;
  std::map<std::string, ScheduledChange> scheduled_;  // keyed by lower-case name
  std::vector<std::string> requests_;
};

}  // namespace kova::platform::sim

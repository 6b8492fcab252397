#pragma once
// The only way the tweaks touch the Service Control Manager: services of a fixed
// allow-list, a consistent picture of one (start type, delayed flag, settled run
// state), changes that are read back, and the one change the service tweaks make
// (disabled and stopped) applied and undone against a recorded state. A service whose
// state no longer matches the record is left alone: outside changes are never
// overwritten.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

struct ServiceState {
  std::uint32_t schema = 1;
  std::string service;
  std::uint32_t start_type = 0;
  bool delayed_auto_start = false;
  std::uint32_t state = 0;

  bool operator==(const ServiceState&) const = default;
  static auto json_record() {
    using namespace json;
    return record<ServiceState>("ServiceState", field("schema", &ServiceState::schema),
                                field("service", &ServiceState::service),
                                field("start_type", &ServiceState::start_type),
                                field("delayed_auto_start", &ServiceState::delayed_auto_start),
                                field("state", &ServiceState::state));
  }
};

// An open service; closing it is part of its end (a failed close is ignored).
class ServiceHandle {
 public:
  ServiceHandle(platform::ServiceManager& manager, platform::Clock& clock, std::string name,
                platform::ScHandle h, std::stop_token stop = {})
      : manager_(&manager), clock_(&clock), name_(std::move(name)), handle_(h), stop_(std::move(stop)) {}
  ServiceHandle(ServiceHandle&& other) noexcept;
  ServiceHandle& operator=(ServiceHandle&&) = delete;
  ~ServiceHandle();

  const std::string& name() const { return name_; }
  platform::ServiceManager& manager() { return *manager_; }
  platform::Clock& clock() { return *clock_; }
  platform::ScHandle handle() const { return handle_; }
  // Ends every wait on the service's state (the process's ending).
  const std::stop_token& stop() const { return stop_; }

 private:
  platform::ServiceManager* manager_;
  platform::Clock* clock_;
  std::string name_;
  platform::ScHandle handle_;
  std::stop_token stop_;
  bool owned_ = true;
};

bool is_allowed_service_name(std::string_view name);

// Writable opens for query and change of the configuration, status, start and stop;
// read-only for configuration and status. An absent service is nullopt, not a failure.
// `stop` ends the handle's waits.
Result<std::optional<ServiceHandle>> open_service(platform::ServiceManager& manager,
                                                  platform::Clock& clock, const std::string& name,
                                                  bool writable, std::stop_token stop = {});
Result<platform::ServiceStatusProcess> query_service_status(ServiceHandle& handle);
// Stopped (1) or running (4), waiting up to 10 s through start / stop pending; the
// handle's stop ends the wait as a failure that confirms nothing.
Result<std::uint32_t> wait_for_stable_service_state(ServiceHandle& handle);
Result<ServiceState> read_service_state(ServiceHandle& handle);
Result<void> set_service_start_type(ServiceHandle& handle, std::uint32_t start_type);
Result<void> set_delayed_auto_start(ServiceHandle& handle, bool delayed);
// Starts or stops the service unless it already is so, and waits for the result.
Result<void> set_service_running(ServiceHandle& handle, bool running);

Result<void> validate_service_state(const ServiceState& state);
json::Value serialize_service_state(const ServiceState& state);
// `ServiceState { schema: 1, service: "SysMain", ... }`, as messages show it.
std::string service_state_text(const ServiceState& state);
Result<ServiceState> parse_service_snapshot(const json::Value& original_value,
                                            std::string_view expected_service);

std::expected<void, TweakApplyFailure> apply_service_disable(ServiceHandle& handle,
                                                             const ServiceState& snapshot);
Result<void> restore_service_state(ServiceHandle& handle, const ServiceState& snapshot);

}  // namespace kova::tweaks

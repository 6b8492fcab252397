#include "tweaks/services/service_control.h"

#include <array>
#include <chrono>

#include "platform/stop_sleep.h"

namespace kova::tweaks {
namespace {

namespace svc = platform::svc;
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 8> kAllowedServices{
    "SysMain",    "WSearch",     "Spooler",       "MapsBroker",
    "XboxGipSvc", "XblGameSave", "XboxNetApiSvc", "XblAuthManager"};

constexpr auto kWaitLimit = 10s;
constexpr auto kPollInterval = 100ms;

constexpr const char* kWaitStoppedByQuit = " 等待服务状态时应用正在退出，不确认成功或恢复";
constexpr const char* kIncomplete = "服务状态或快照不完整，拒绝猜测原始设置";
constexpr const char* kDisabledButRunning =
    "服务已禁用但仍在运行，无法保证精确恢复此组合，未执行修改";
constexpr const char* kOutsideChange = "服务配置已被外部修改，拒绝覆盖；原始快照保留";

std::unexpected<Error> scm_fail(std::string_view step, const platform::SysError& error) {
  return fail("服务" + std::string(step) + "失败：" + platform::win32_hresult_text(error) +
              "；未绕过权限或服务保护");
}

std::unexpected<TweakApplyFailure> refuse(std::string message) {
  return std::unexpected(TweakApplyFailure{std::move(message), false});
}
std::unexpected<TweakApplyFailure> failed_after_write(std::string message) {
  return std::unexpected(TweakApplyFailure{std::move(message), true});
}

}  // namespace

ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept
    : manager_(other.manager_),
      clock_(other.clock_),
      name_(std::move(other.name_)),
      handle_(other.handle_),
      stop_(std::move(other.stop_)),
      owned_(other.owned_) {
  other.owned_ = false;
}

ServiceHandle::~ServiceHandle() {
  if (owned_) (void)manager_->close_handle(handle_);
}

bool is_allowed_service_name(std::string_view name) {
  for (auto allowed : kAllowedServices)
    if (allowed == name) return true;
  return false;
}

Result<std::optional<ServiceHandle>> open_service(platform::ServiceManager& manager,
                                                  platform::Clock& clock, const std::string& name,
                                                  bool writable, std::stop_token stop) {
  if (!is_allowed_service_name(name)) return fail("服务不在固定功能白名单中，拒绝打开");
  auto scm = manager.open_manager(svc::kManagerConnect);
  if (!scm) return scm_fail("连接服务管理器", scm.error());
  const std::uint32_t access = writable ? svc::kQueryConfig | svc::kChangeConfig |
                                              svc::kQueryStatus | svc::kStart | svc::kStop
                                        : svc::kQueryConfig | svc::kQueryStatus;
  auto opened = manager.open_service(*scm, name, access);
  (void)manager.close_handle(*scm);
  if (!opened) {
    if (opened.error().code == svc::kErrorServiceDoesNotExist)
      return std::optional<ServiceHandle>();
    auto message = scm_fail("打开服务", opened.error());
    return fail(name + ": " + message.error().message);
  }
  return std::optional<ServiceHandle>(std::in_place, manager, clock, name, *opened, std::move(stop));
}

Result<platform::ServiceStatusProcess> query_service_status(ServiceHandle& handle) {
  auto status = handle.manager().query_status(handle.handle());
  if (!status) return scm_fail("读取运行状态", status.error());
  return *status;
}

Result<std::uint32_t> wait_for_stable_service_state(ServiceHandle& handle) {
  auto& clock = handle.clock();
  const std::uint64_t deadline =
      clock.monotonic_ns() +
      static_cast<std::uint64_t>(std::chrono::nanoseconds(kWaitLimit).count());
  while (true) {
    auto status = query_service_status(handle);
    if (!status) return fail(status.error());
    const std::uint32_t state = status->current_state;
    if (state == svc::kStopped || state == svc::kRunning) return state;
    if (state != svc::kStartPending && state != svc::kStopPending)
      return fail(handle.name() + " 当前服务状态 " + std::to_string(state) + " 不支持安全操作");
    if (clock.monotonic_ns() >= deadline)
      return fail(handle.name() + " 等待服务状态超时，当前状态 " + std::to_string(state) +
                  "，不确认成功或恢复");
    if (!platform::sleep_unless_stopped(clock, kPollInterval, handle.stop()))
      return fail(handle.name() + kWaitStoppedByQuit);
  }
}

Result<ServiceState> read_service_state(ServiceHandle& handle) {
  auto settled = wait_for_stable_service_state(handle);
  if (!settled) return fail(settled.error());
  const auto size = handle.manager().query_config_size(handle.handle());
  if (size.bytes_needed < 64 || size.bytes_needed > 8192) {
    const std::string outcome =
        size.result_code == 0 ? "查询成功"
                              : platform::win32_hresult_text(platform::sys_error(size.result_code));
    return fail(handle.name() + " 服务配置大小无效：" + std::to_string(size.bytes_needed) + "，" +
                outcome);
  }
  auto config = handle.manager().query_config(handle.handle(), (size.bytes_needed + 7) / 8 * 8);
  if (!config) return scm_fail("读取启动类型", config.error());
  auto delayed = handle.manager().query_delayed_auto_start(handle.handle());
  if (!delayed) return scm_fail("读取延迟启动", delayed.error());
  auto again = query_service_status(handle);
  if (!again) return fail(again.error());
  if (again->current_state != *settled)
    return fail(handle.name() + " 读取期间运行状态变化，请重新验证");
  return ServiceState{1, handle.name(), config->start_type, *delayed, *settled};
}

Result<void> set_service_start_type(ServiceHandle& handle, std::uint32_t start_type) {
  if (auto r = handle.manager().change_start_type(handle.handle(), start_type); !r)
    return scm_fail("设置启动类型", r.error());
  return {};
}

Result<void> set_delayed_auto_start(ServiceHandle& handle, bool delayed) {
  if (auto r = handle.manager().change_delayed_auto_start(handle.handle(), delayed); !r)
    return scm_fail("恢复延迟启动", r.error());
  return {};
}

Result<void> set_service_running(ServiceHandle& handle, bool running) {
  const std::uint32_t target = running ? svc::kRunning : svc::kStopped;
  auto before = wait_for_stable_service_state(handle);
  if (!before) return fail(before.error());
  if (*before == target) return {};
  if (running) {
    if (auto r = handle.manager().start_service(handle.handle()); !r)
      return scm_fail("启动服务", r.error());
  } else {
    if (auto r = handle.manager().stop_service(handle.handle()); !r)
      return scm_fail("停止服务", r.error());
  }
  auto after = wait_for_stable_service_state(handle);
  if (!after) return fail(after.error());
  if (*after != target)
    return fail(handle.name() + " 服务状态未达到目标 " + std::to_string(target) + "，实际 " +
                std::to_string(*after));
  return {};
}

Result<void> validate_service_state(const ServiceState& state) {
  const bool start_ok = state.start_type == svc::kAutoStart ||
                        state.start_type == svc::kDemandStart || state.start_type == svc::kDisabled;
  const bool state_ok = state.state == svc::kStopped || state.state == svc::kRunning;
  if (state.schema != 1 || !is_allowed_service_name(state.service) || !start_ok || !state_ok)
    return fail(kIncomplete);
  if (state.start_type == svc::kDisabled && state.state == svc::kRunning)
    return fail(kDisabledButRunning);
  return {};
}

json::Value serialize_service_state(const ServiceState& state) { return json::encode(state); }

std::string service_state_text(const ServiceState& state) {
  return "ServiceState { schema: " + std::to_string(state.schema) +
         ", service: " + json::write_compact(json::Value(state.service)) +
         ", start_type: " + std::to_string(state.start_type) +
         ", delayed_auto_start: " + (state.delayed_auto_start ? "true" : "false") +
         ", state: " + std::to_string(state.state) + " }";
}

Result<ServiceState> parse_service_snapshot(const json::Value& original_value,
                                            std::string_view expected_service) {
  auto state = json::decode<ServiceState>(original_value);
  if (!state)
    return fail("服务快照未完整记录启动类型、延迟启动和运行状态，不能用于精确恢复；已保留记录");
  if (auto valid = validate_service_state(*state); !valid) return fail(valid.error());
  if (state->service != expected_service) return fail("快照与目标服务身份不一致，拒绝写入");
  return std::move(*state);
}

std::expected<void, TweakApplyFailure> apply_service_disable(ServiceHandle& handle,
                                                             const ServiceState& snapshot) {
  if (auto valid = validate_service_state(snapshot); !valid) return refuse(valid.error().message);
  auto current = read_service_state(handle);
  if (!current) return refuse(current.error().message);
  if (!(*current == snapshot)) return refuse("服务状态在快照后发生变化，未覆盖外部修改");
  if (current->start_type == svc::kDisabled && current->state == svc::kStopped)
    return refuse("服务已符合目标，未重复写入");

  if (auto r = set_service_start_type(handle, svc::kDisabled); !r)
    return failed_after_write(r.error().message);
  if (auto r = set_service_running(handle, false); !r) return failed_after_write(r.error().message);
  auto after = read_service_state(handle);
  if (!after) return failed_after_write(after.error().message);
  if (after->service != current->service || after->start_type != svc::kDisabled ||
      after->state != svc::kStopped || after->delayed_auto_start != current->delayed_auto_start)
    return failed_after_write("服务禁用后的身份、启动类型、停止状态或延迟启动标记回读不一致");
  return {};
}

Result<void> restore_service_state(ServiceHandle& handle, const ServiceState& snapshot) {
  if (auto valid = validate_service_state(snapshot); !valid) return valid;
  auto current = read_service_state(handle);
  if (!current) return fail(current.error());
  if (current->service != snapshot.service) return fail("快照与当前服务身份不一致，拒绝恢复");

  if (current->start_type != snapshot.start_type) {
    // Only the tweak's own change (disabled, flag untouched) is taken back.
    if (current->start_type != svc::kDisabled ||
        current->delayed_auto_start != snapshot.delayed_auto_start)
      return fail(kOutsideChange);
    if (auto r = set_service_start_type(handle, snapshot.start_type); !r) return r;
  } else if (current->delayed_auto_start != snapshot.delayed_auto_start) {
    return fail(kOutsideChange);
  } else if (current->state == snapshot.state) {
    return {};
  }

  // Changing the start type can clear the delayed flag on its way.
  auto now = read_service_state(handle);
  if (!now) return fail(now.error());
  if (now->delayed_auto_start != snapshot.delayed_auto_start)
    if (auto r = set_delayed_auto_start(handle, snapshot.delayed_auto_start); !r) return r;
  if (auto r = set_service_running(handle, snapshot.state == svc::kRunning); !r) return r;

  auto after = read_service_state(handle);
  if (!after) return fail(after.error());
  if (!(*after == snapshot))
    return fail("服务原值恢复回读不一致：预期 " + service_state_text(snapshot) + "，实际 " +
                service_state_text(*after) + "；快照保留");
  return {};
}

}  // namespace kova::tweaks

/*
 * Simulates the service control manager on the services in the machine's state. A call on a
 * service handle first checks the handle and its rights, then the injected fault for its API name,
 * and then reaches the service by name through with_service. That helper ends a due start or stop
 * phase before and after the change, so here a phase ends when a call touches the service, not by
 * a timer. One mutex guards the handles, the request log and the scheduled outside changes, while
 * the services themselves live in the machine.
 */
#include "platform/sim/services/sim_services.h"

#include "core/text.h"
#include "platform/sim/processes/sim_process_model.h"

#include <algorithm>
#include <cctype>

namespace kova::platform::sim {
namespace {

bool is_pending(std::uint32_t state) {
  return state == svc::kStartPending || state == svc::kStopPending ||
         state == svc::kContinuePending || state == svc::kPausePending;
}

// The service has stopped: the process it runs ends with it, and a service that
// restarts itself brings a fresh instance of that process back up.
void stopped(MachineState& machine, SimService& s, std::uint64_t now) {
  s.state = svc::kStopped;
  // Without an image there is no process to end, and the restart below is not reached either.
  if (s.process_image.empty()) return;
  std::optional<SimProcess> ended;
  // The search starts anew each round, because ending a process may change the list and leave the
  // iterator stale. The loop ends because an ended process no longer counts as running.
  for (;;) {
    const auto it = std::find_if(machine.processes.begin(), machine.processes.end(), [&](const SimProcess& p) {
      return process_runs(p, now) && text::equal_ignoring_ascii_case(p.image_path, s.process_image);
    });
    if (it == machine.processes.end()) break;
    ended = *it;
    end_running_process(machine, it->pid, 0, now);
  }
  // A restart needs a process that was running until now, since the new one is modelled on it.
  if (!s.restarts_after_stop || !ended) return;
  // The traits listed here carry over from the last process ended; the rest start at their
  // defaults.
  SimProcess again;
  again.parent_pid = ended->parent_pid;
  again.exe_name = ended->exe_name;
  again.image_path = ended->image_path;
  again.session_id = ended->session_id;
  again.elevated = ended->elevated;
  again.protection = ended->protection;
  again.deny_limited_query = ended->deny_limited_query;
  // The service counts as running again only if its process could be added; otherwise it stays
  // stopped.
  if (add_process(machine, std::move(again), now)) s.state = svc::kRunning;
}

void settle(MachineState& machine, SimService& s, std::uint64_t now) {
  // A zero target or a zero time means that no timed end is planned, so such a service keeps its
  // pending state.
  if (is_pending(s.state) && s.pending_target != 0 && s.settles_at_filetime != 0 &&
      now >= s.settles_at_filetime) {
    const std::uint32_t target = s.pending_target;
    s.state = target;
    s.pending_target = 0;
    s.settles_at_filetime = 0;
    // This comes last, because a restart may set the state back to running and must not be
    // overwritten.
    if (target == svc::kStopped) stopped(machine, s, now);
  }
}

std::uint64_t after(std::uint64_t now, std::uint32_t ms) {
  // A FILETIME counts steps of 100 nanoseconds, 10,000 to the millisecond, so 50 ms add 500,000.
  return now + std::uint64_t{ms} * 10'000;
}

// What QueryServiceConfigW needs: the 64-bit structure (four numbers, five string
// pointers) plus the strings as UTF-16 with their NULs.
std::uint32_t config_bytes(const SimService& s) {
  // A size set on the service takes the place of the computed one.
  if (s.config_size) return s.config_size;
  const std::size_t chars = s.binary_path.size() + s.display_name.size() + s.name.size() + 4;
  // With lengths of 20, 10 and 5 the result is 56 + 2 * (35 + 4) = 134 bytes.
  return static_cast<std::uint32_t>(56 + 2 * chars);
}

}  // namespace

SysResult<ScHandle> SimServices::open_manager(std::uint32_t access) {
  if (auto code = machine_.faults().check("OpenSCManagerW")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Values rise by 8 and are not given out again after a close, so a stale handle is refused and
  // does not reach a later one.
  const std::uintptr_t value = next_handle_;
  next_handle_ += 8;
  handles_[value] = OpenHandle{true, {}, access};
  return ScHandle{value};
}

SysResult<ScHandle> SimServices::open_service(ScHandle manager, const std::string& name,
                                              std::uint32_t access) {
  if (auto code = machine_.faults().check("OpenServiceW")) return sys_fail(*code);
  const auto m = handle(manager);
  if (!m || !m->manager) return sys_fail(win32::kInvalidHandle);
  std::optional<std::uint32_t> refused;
  std::string exact;
  const bool found = machine_.with_state(MachineArea::services, [&](const MachineState& s) {
    for (const auto& service : s.services)
      if (text::equal_ignoring_ascii_case(service.name, name)) {
        // A single denied bit among the rights asked for refuses the whole open.
        if (service.deny_access & access) refused = win32::kAccessDenied;
        // The handle keeps the name as the service spells it, and the request log shows that
        // spelling whatever the caller typed.
        exact = service.name;
        return true;
      }
    return false;
  });
  if (!found) return sys_fail(svc::kErrorServiceDoesNotExist);
  if (refused) return sys_fail(*refused);
  std::lock_guard lock(mutex_);
  const std::uintptr_t value = next_handle_;
  next_handle_ += 8;
  handles_[value] = OpenHandle{false, exact, access};
  return ScHandle{value};
}

SysResult<void> SimServices::close_handle(ScHandle h) {
  if (auto code = machine_.faults().check("CloseServiceHandle")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  if (handles_.erase(h.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

// Returns a copy, so the lock is not held while the caller works with the entry.
std::optional<SimServices::OpenHandle> SimServices::handle(ScHandle h) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(h.value);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

SysResult<SimServices::OpenHandle> SimServices::service_handle(ScHandle h, std::uint32_t right) {
  auto open = handle(h);
  if (!open || open->manager) return sys_fail(win32::kInvalidHandle);
  // All bits of the needed right must have been asked for when the handle was opened.
  if ((open->access & right) != right) return sys_fail(win32::kAccessDenied);
  return *open;
}

// Gives false, without calling the change, when no service has the name; callers turn that into
// "does not exist", as after an uninstall with the handle still open.
bool SimServices::with_service(const std::string& name,
                               const std::function<void(SimService&)>& change) {
  bool found = false;
  // A stop that settles ends the service's process, so the processes move with it.
  machine_.mutate(MachineArea::services | kProcessScopedAreas, [&](MachineState& s) {
    const std::uint64_t now = machine_.clock().precise_filetime();
    for (auto& service : s.services)
      if (text::equal_ignoring_ascii_case(service.name, name)) {
        // A phase that is already due ends first, so the change sees the present state: a stop is
        // accepted once the start's delay has passed, even if nobody queried in between.
        settle(s, service, now);
        change(service);
        // A change that settles at once (a stop without a pending phase) takes effect now.
        settle(s, service, now);
        found = true;
        return;
      }
  });
  return found;
}

void SimServices::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

SysResult<ServiceStatusProcess> SimServices::query_status(ScHandle h) {
  auto open = service_handle(h, svc::kQueryStatus);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("QueryServiceStatusEx")) return sys_fail(*code);
  std::optional<std::uint32_t> outside_state;
  {
    std::lock_guard lock(mutex_);
    const auto it = scheduled_.find(text::ascii_lower(open->name));
    // Only queries that passed the handle and fault checks count. With a count of 3, the third
    // query still reports the old state and then applies the new one; a count of 1 or less does so
    // on the first.
    if (it != scheduled_.end() && --it->second.queries_left <= 0) {
      outside_state = it->second.state;
      scheduled_.erase(it);
    }
  }
  ServiceStatusProcess status;
  const bool found = with_service(open->name, [&](SimService& s) {
    status.service_type = s.service_type;
    status.current_state = s.state;
    status.controls_accepted = s.accepts_stop && s.state == svc::kRunning ? 1u : 0u;
    // The number comes from the length of the name, not from the process list: a name of 5
    // characters gives 0x1000 + 20 = 0x1014.
    status.process_id =
        s.state == svc::kStopped ? 0 : 0x1000 + static_cast<std::uint32_t>(s.name.size()) * 4;
    status.wait_hint = is_pending(s.state) ? 2000 : 0;
    // The query answers what held when it ran; the other program acts right after.
    if (outside_state) {
      s.state = *outside_state;
      s.pending_target = 0;
      s.settles_at_filetime = 0;
    }
  });
  if (!found) return sys_fail(svc::kErrorServiceDoesNotExist);
  return status;
}

ServiceConfigSize SimServices::query_config_size(ScHandle h) {
  auto open = service_handle(h, svc::kQueryConfig);
  if (!open) return {0, open.error().code};
  if (auto code = machine_.faults().check("QueryServiceConfigW")) return {0, *code};
  // The insufficient-buffer code is the normal answer here, as when the real call is made without
  // a buffer; other codes mean failure.
  ServiceConfigSize size{0, win32::kInsufficientBuffer};
  if (!with_service(open->name, [&](SimService& s) { size.bytes_needed = config_bytes(s); }))
    return {0, svc::kErrorServiceDoesNotExist};
  return size;
}

SysResult<ServiceConfig> SimServices::query_config(ScHandle h, std::uint32_t capacity) {
  auto open = service_handle(h, svc::kQueryConfig);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("QueryServiceConfigW")) return sys_fail(*code);
  ServiceConfig config;
  std::uint32_t needed = 0;
  if (!with_service(open->name, [&](SimService& s) {
        needed = config_bytes(s);
        config = ServiceConfig{s.service_type, s.start_type, 1, s.binary_path, s.display_name};
      }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  // The size is computed again for this call, so a configuration that grew since the size query is
  // refused and the caller has to ask for the size again.
  if (capacity < needed) return sys_fail(win32::kInsufficientBuffer);
  return config;
}

SysResult<bool> SimServices::query_delayed_auto_start(ScHandle h) {
  auto open = service_handle(h, svc::kQueryConfig);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("QueryServiceConfig2W")) return sys_fail(*code);
  bool delayed = false;
  if (!with_service(open->name, [&](SimService& s) { delayed = s.delayed_auto_start; }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  return delayed;
}

SysResult<void> SimServices::change_start_type(ScHandle h, std::uint32_t start_type) {
  auto open = service_handle(h, svc::kChangeConfig);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("ChangeServiceConfigW")) return sys_fail(*code);
  // Boot and system start belong to drivers; a Win32 service refuses them.
  if (start_type < svc::kAutoStart || start_type > svc::kDisabled)
    return sys_fail(win32::kInvalidParameter);
  // Logged only after the rights, the fault and the range have passed, so a request refused for
  // one of these leaves no entry.
  record("ChangeServiceConfigW " + open->name + " " + std::to_string(start_type));
  if (!with_service(open->name, [&](SimService& s) {
        // The delayed flag is cleared only by a real change to automatic start; setting automatic
        // on a service that already has it keeps the flag.
        if (s.start_type != start_type && start_type == svc::kAutoStart &&
            s.auto_start_change_clears_delayed)
          s.delayed_auto_start = false;
        s.start_type = start_type;
      }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  return {};
}

SysResult<void> SimServices::change_delayed_auto_start(ScHandle h, bool delayed) {
  auto open = service_handle(h, svc::kChangeConfig);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("ChangeServiceConfig2W")) return sys_fail(*code);
  record("ChangeServiceConfig2W " + open->name + " " + (delayed ? "1" : "0"));
  if (!with_service(open->name, [&](SimService& s) { s.delayed_auto_start = delayed; }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  return {};
}

SysResult<void> SimServices::start_service(ScHandle h) {
  auto open = service_handle(h, svc::kStart);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("StartServiceW")) return sys_fail(*code);
  record("StartServiceW " + open->name);
  // The callback returns nothing, so a refusal is carried out in this variable; 0 means accepted.
  std::uint32_t refused = 0;
  if (!with_service(open->name, [&](SimService& s) {
        // The start type is checked before the state, so a disabled service that is still running
        // answers "disabled", not "already running".
        if (s.start_type == svc::kDisabled) {
          refused = svc::kErrorServiceDisabled;
        } else if (s.state != svc::kStopped) {
          refused = svc::kErrorServiceAlreadyRunning;
        } else if (s.start_delay_ms == 0) {
          s.state = svc::kRunning;
        } else {
          s.state = svc::kStartPending;
          s.pending_target = svc::kRunning;
          s.settles_at_filetime = after(machine_.clock().precise_filetime(), s.start_delay_ms);
        }
      }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  if (refused) return sys_fail(refused);
  return {};
}

SysResult<void> SimServices::stop_service(ScHandle h) {
  auto open = service_handle(h, svc::kStop);
  if (!open) return std::unexpected(open.error());
  if (auto code = machine_.faults().check("ControlService")) return sys_fail(*code);
  record("ControlService " + open->name);
  std::uint32_t refused = 0;
  if (!with_service(open->name, [&](SimService& s) {
        if (s.state == svc::kStopped) {
          refused = svc::kErrorServiceNotActive;
        } else if (is_pending(s.state)) {
          // A service between two states takes no control until the phase ends, whether it is
          // starting or stopping.
          refused = svc::kErrorServiceCannotAcceptCtrl;
        } else if (!s.accepts_stop) {
          refused = svc::kErrorInvalidServiceControl;
        } else {
          // Even a stop without delay goes through the pending state, because it is settle() that
          // calls stopped(), which ends the process.
          s.state = svc::kStopPending;
          s.pending_target = svc::kStopped;
          s.settles_at_filetime = after(machine_.clock().precise_filetime(), s.stop_delay_ms);
        }
      }))
    return sys_fail(svc::kErrorServiceDoesNotExist);
  if (refused) return sys_fail(refused);
  return {};
}

void SimServices::install(SimService service) {
  machine_.mutate(MachineArea::services, [&](MachineState& s) {
    // A service of the same name is replaced, whatever its letter case. The comparison reads the
    // new service's name, so the move has to come afterwards. Handles hold names, so one opened
    // earlier reaches the new service.
    std::erase_if(s.services, [&](const SimService& x) { return text::equal_ignoring_ascii_case(x.name, service.name); });
    s.services.push_back(std::move(service));
  });
}

void SimServices::uninstall(const std::string& name) {
  machine_.mutate(MachineArea::services, [&](MachineState& s) {
    std::erase_if(s.services, [&](const SimService& x) { return text::equal_ignoring_ascii_case(x.name, name); });
  });
}

void SimServices::outside_set_start_type(const std::string& name, std::uint32_t start_type) {
  // Sets the type as another program would, past the handles and the log, and leaves the delayed
  // flag alone.
  with_service(name, [&](SimService& s) { s.start_type = start_type; });
}

void SimServices::outside_set_delayed_auto_start(const std::string& name, bool delayed) {
  with_service(name, [&](SimService& s) { s.delayed_auto_start = delayed; });
}

void SimServices::outside_set_state(const std::string& name, std::uint32_t state) {
  // A pending phase is dropped as well, or its end would later overwrite the state set here.
  with_service(name, [&](SimService& s) {
    s.state = state;
    s.pending_target = 0;
    s.settles_at_filetime = 0;
  });
}

void SimServices::set_pending(const std::string& name, std::uint32_t pending, std::uint32_t target,
                              std::chrono::milliseconds settle_after) {
  with_service(name, [&](SimService& s) {
    s.state = pending;
    s.pending_target = target;
    // A zero time leaves the service pending until another call changes its state, which lets a
    // test model a service that is stuck.
    s.settles_at_filetime = settle_after.count() == 0
                                ? 0
                                : after(machine_.clock().precise_filetime(),
                                        static_cast<std::uint32_t>(settle_after.count()));
  });
}

void SimServices::change_state_after_queries(const std::string& name, int queries,
                                             std::uint32_t state) {
  std::lock_guard lock(mutex_);
  // The key is in lower case because query_status looks it up that way. A second plan for the same
  // service replaces the first.
  scheduled_[text::ascii_lower(name)] = ScheduledChange{queries, state};
}

std::optional<SimService> SimServices::service(const std::string& name) {
  std::optional<SimService> out;
  // The copy is taken after a due phase has ended, so it shows the present state; it is empty when
  // no service has the name.
  with_service(name, [&](SimService& s) { out = s; });
  return out;
}

std::vector<std::string> SimServices::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t SimServices::open_handle_count() {
  std::lock_guard lock(mutex_);
  // Counts manager and service handles alike, so a value above zero after the work shows a handle
  // that was not closed.
  return handles_.size();
}

}  // namespace kova::platform::sim

/*
 * Admits one exclusive operation at a time by changing a shared state under a mutex and handing
 * out a guard that remembers the state before it. When the guard ends, it puts that state back if
 * still armed and then runs a quit kept meanwhile. Each operation gets its own stop source, which
 * also serves as its identity: a guard whose source is no longer the gate's cannot touch a newer
 * operation's quit. Stop requests and the resume callback run outside the lock, because they may
 * call back into the gate and the mutex is not recursive.
 */
#include "app/operation_gate.h"

namespace kova::app {

Result<void> OperationGate::check_exit_gate() const {
  std::lock_guard lock(shared_->mutex);
  switch (shared_->state) {
    case GateState::Idle: return {};
    case GateState::ExitRestoreIncomplete: return fail(kGateRestoreIncomplete);
    default: return fail(kGateLeaving);
  }
}

Result<OperationGuard> OperationGate::begin_exclusive_operation(ExclusiveKind kind) {
  std::lock_guard lock(shared_->mutex);
  return begin_locked(kind);
}

Result<OperationGuard> OperationGate::begin_locked(ExclusiveKind kind) {
  const GateState current = shared_->state;
  // After a failed restore only these two kinds pass. An Exit admitted then remembers
  // ExitRestoreIncomplete as its previous state, so dropping its armed guard brings that state
  // back.
  const bool retry_kind = kind == ExclusiveKind::Exit || kind == ExclusiveKind::UpdateInstall;
  if (current == GateState::ExitRestoreIncomplete && !retry_kind) return fail(kGateRetryExitFirst);
  if (current != GateState::Idle && current != GateState::ExitRestoreIncomplete) return fail(kGateBusy);
  // The cast needs the two enums to agree on their shared values: ComponentInstall is 2 in both.
  shared_->state = static_cast<GateState>(kind);
  // Each operation starts keeping a quit until it ends; one that may be cut short says so.
  shared_->quit = std::stop_source();
  shared_->quit_cuts_short = false;
  return OperationGuard(shared_, current, shared_->quit);
}

Result<std::variant<OperationGuard, QuitKept>> OperationGate::request_exit(platform::shell::QuitCause cause,
                                                                           std::function<void()> resume) {
  std::stop_source stop(std::nostopstate);
  {
    std::lock_guard lock(shared_->mutex);
    switch (shared_->state) {
      case GateState::ComponentInstall:
      case GateState::UpdateInstall:
      case GateState::ComponentUninstall:
        shared_->pending_quit = std::move(resume);
        // The session's end waits for no installer: what it leaves running outlives us.
        if (!shared_->quit_cuts_short && cause != platform::shell::QuitCause::session_end) return QuitKept::after_run;
        // The copy shares the operation's stop state, so it can be used after the lock is
        // released.
        stop = shared_->quit;
        break;
      default: {
        // Under the same lock: no install may begin between the look and the exit.
        auto guard = begin_locked(ExclusiveKind::Exit);
        if (!guard) return std::unexpected(guard.error());
        return std::move(*guard);
      }
    }
  }
  // Outside the lock: the operation's stop callbacks run here.
  stop.request_stop();
  return QuitKept::cancelling;
}

GateState OperationGate::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

bool OperationGate::ending() const {
  std::lock_guard lock(shared_->mutex);
  switch (shared_->state) {
    case GateState::Exit:
    case GateState::InstallerHandoff: return true;
    case GateState::ComponentInstall:
    case GateState::UpdateInstall:
    case GateState::ComponentUninstall: return static_cast<bool>(shared_->pending_quit);
    default: return false;
  }
}

bool OperationGate::quit_kept_until_run_ends() const {
  std::lock_guard lock(shared_->mutex);
  switch (shared_->state) {
    case GateState::ComponentInstall:
    case GateState::UpdateInstall:
    case GateState::ComponentUninstall: return shared_->pending_quit && !shared_->quit_cuts_short;
    default: return false;
  }
}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : gate_(std::move(other.gate_)),
      previous_(other.previous_),
      quit_(std::move(other.quit_)),
      restore_on_drop_(other.restore_on_drop_) {
  other.restore_on_drop_ = false;
}

OperationGuard::~OperationGuard() {
  // A moved-from guard has a null gate and must do nothing, or one operation would end twice.
  if (!gate_) return;
  // The state goes back first: a resumed quit that asks for an exit would otherwise still find the
  // finished operation holding the gate.
  if (restore_on_drop_) set_state(previous_);
  end();
}

void OperationGuard::end() {
  std::function<void()> resume;
  {
    std::lock_guard lock(gate_->mutex);
    // A guard that outlived its operation (a failed exit's) takes nobody's quit.
    if (gate_->quit != quit_) return;
    resume = std::move(gate_->pending_quit);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    gate_->pending_quit = nullptr;
    gate_->quit_cuts_short = false;
  }
  if (resume) resume();
}

void OperationGuard::let_quit_cut_short() {
  bool kept = false;
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->quit != quit_) return;
    gate_->quit_cuts_short = true;
    kept = static_cast<bool>(gate_->pending_quit);
  }
  if (kept) quit_.request_stop();
}

bool OperationGuard::keep_quit_until_end() {
  std::lock_guard lock(gate_->mutex);
  if (gate_->quit == quit_) gate_->quit_cuts_short = false;
  return !quit_.stop_requested();
}

void OperationGuard::set_state(GateState state) {
  std::lock_guard lock(gate_->mutex);
  gate_->state = state;
}

void mark_installer_launching(OperationGuard& guard) { guard.set_state(GateState::InstallerHandoff); }

void mark_exit_restore_failed(OperationGuard& guard) {
  guard.set_state(GateState::ExitRestoreIncomplete);
  // Still armed, the guard's destructor would overwrite the state just set with the previous one.
  guard.restore_on_drop_ = false;
}

// Taking the guard by value ends it with this call, so a kept quit resumes once the gate is Idle.
void release_operation_guard(OperationGuard guard) {
  guard.restore_on_drop_ = false;
  guard.set_state(GateState::Idle);
}

}  // namespace kova::app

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
  const GateState current = shared_->state;
  const bool retry_kind = kind == ExclusiveKind::Exit || kind == ExclusiveKind::UpdateInstall;
  if (current == GateState::ExitRestoreIncomplete && !retry_kind) return fail(kGateRetryExitFirst);
  if (current != GateState::Idle && current != GateState::ExitRestoreIncomplete) return fail(kGateBusy);
  shared_->state = static_cast<GateState>(kind);
  return OperationGuard(shared_, current);
}

GateState OperationGate::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : gate_(std::move(other.gate_)), previous_(other.previous_), restore_on_drop_(other.restore_on_drop_) {
  other.restore_on_drop_ = false;
}

OperationGuard::~OperationGuard() {
  if (gate_ && restore_on_drop_) set_state(previous_);
}

void OperationGuard::set_state(GateState state) {
  std::lock_guard lock(gate_->mutex);
  gate_->state = state;
}

void mark_installer_launching(OperationGuard& guard) { guard.set_state(GateState::InstallerHandoff); }

void mark_exit_restore_failed(OperationGuard& guard) {
  guard.set_state(GateState::ExitRestoreIncomplete);
  guard.restore_on_drop_ = false;
}

void release_operation_guard(OperationGuard guard) {
  guard.restore_on_drop_ = false;
  guard.set_state(GateState::Idle);
}

}  // namespace kova::app

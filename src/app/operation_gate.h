#pragma once
// The operation gate: at most one of exit, update install, component install and
// component removal runs at a time, and a failed exit restore is remembered until a
// later exit or update install gets through. The lock is held only while the state
// byte is read or written.
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/result.h"

namespace kova::app {

enum class GateState : std::uint8_t {
  Exit = 0,
  UpdateInstall = 1,
  ComponentInstall = 2,
  ComponentUninstall = 3,
  Idle = 4,
  InstallerHandoff = 6,
  ExitRestoreIncomplete = 7,
};

enum class ExclusiveKind : std::uint8_t { Exit = 0, UpdateInstall = 1, ComponentInstall = 2, ComponentUninstall = 3 };

inline constexpr const char* kGateRestoreIncomplete = "退出恢复未完成，请先从托盘重试安全退出。";
inline constexpr const char* kGateLeaving = "应用正在退出或更新，暂不能执行此操作。";
inline constexpr const char* kGateRetryExitFirst = "上次退出恢复未完成，请先重试安全退出。";
inline constexpr const char* kGateBusy = "已有退出或安装操作正在进行，请等待当前操作完成。";

class OperationGuard;

class OperationGate {
 public:
  OperationGate() : shared_(std::make_shared<Shared>()) {}

  // Ordinary work passes only while the gate is idle.
  Result<void> check_exit_gate() const;
  Result<OperationGuard> begin_exclusive_operation(ExclusiveKind kind);
  GateState state() const;

 private:
  friend class OperationGuard;
  struct Shared {
    mutable std::mutex mutex;
    GateState state = GateState::Idle;
  };
  std::shared_ptr<Shared> shared_;
};

// The token of a running exclusive operation; it moves into whatever does the work.
// Ending it while armed puts the remembered state back.
class OperationGuard {
 public:
  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&&) = delete;
  ~OperationGuard();

  GateState previous() const { return previous_; }
  bool restore_on_drop() const { return restore_on_drop_; }
  // Stops the guard from putting `previous` back when it ends.
  void disarm() { restore_on_drop_ = false; }

 private:
  friend class OperationGate;
  friend void mark_installer_launching(OperationGuard& guard);
  friend void mark_exit_restore_failed(OperationGuard& guard);
  friend void release_operation_guard(OperationGuard guard);
  OperationGuard(std::shared_ptr<OperationGate::Shared> gate, GateState previous)
      : gate_(std::move(gate)), previous_(previous) {}
  void set_state(GateState state);

  std::shared_ptr<OperationGate::Shared> gate_;
  GateState previous_;
  bool restore_on_drop_ = true;
};

// The update install has restored the system and starts the installer.
void mark_installer_launching(OperationGuard& guard);
// The restore failed: the gate stays ExitRestoreIncomplete after the guard ends.
void mark_exit_restore_failed(OperationGuard& guard);
// Back to idle, whatever was remembered.
void release_operation_guard(OperationGuard guard);

}  // namespace kova::app

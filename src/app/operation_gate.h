#pragma once
// The operation gate: at most one of exit, update install, component install and
// component removal runs at a time, and a failed exit restore is remembered until a
// later exit or update install gets through. The lock is held only while the state
// byte is read or written.
//
// A quit is never refused by an install or removal that holds the gate: it is kept
// and carried out the moment the operation ends. While the operation may still be
// cut short (a status check, a download) the quit also stops it through its guard's
// quit token; an installer's own run is waited for, except at the session's end.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <variant>

#include "core/result.h"
#include "platform/shell/quit_cause.h"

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

// Said wherever the quit can be told while an installer's run keeps it.
inline constexpr const char* kQuitAfterInstall = "Kova 将在安装结束后退出";

// How a quit met an install or removal holding the gate.
enum class QuitKept {
  cancelling,   // the operation was asked to stop; the exit follows its end
  after_run,    // the operation runs to its end (an installer's own run); the exit follows
};

class OperationGuard;

class OperationGate {
 public:
  OperationGate() : shared_(std::make_shared<Shared>()) {}

  // Ordinary work passes only while the gate is idle.
  Result<void> check_exit_gate() const;
  Result<OperationGuard> begin_exclusive_operation(ExclusiveKind kind);
  // A quit: the exit's guard when the gate lets an exit begin. While an install or
  // removal holds the gate the quit is kept instead: `resume` runs once, on the thread
  // that ends that operation, right after its guard ended (a later quit meanwhile
  // replaces it). Refused with the busy text while an exit or the installer hand-off
  // is under way.
  Result<std::variant<OperationGuard, QuitKept>> request_exit(platform::shell::QuitCause cause,
                                                              std::function<void()> resume);
  GateState state() const;
  // Whether the application is on its way out: an exit under way (or carried through),
  // the installer taking over, or a quit kept until the running operation ends. An exit
  // whose restore failed leaves the application running: not ending. Any thread.
  bool ending() const;
  // Whether a quit waits for the running operation's own run (an installer's) to end:
  // from the quit until it is carried out, what says so must keep saying it. Any thread.
  bool quit_kept_until_run_ends() const;

 private:
  friend class OperationGuard;
  // Under the gate's lock.
  Result<OperationGuard> begin_locked(ExclusiveKind kind);
  struct Shared {
    mutable std::mutex mutex;
    GateState state = GateState::Idle;
    // The running operation's: whether a quit stops it now, and how it is told.
    bool quit_cuts_short = false;
    std::stop_source quit;
    // A quit kept until the running operation ends.
    std::function<void()> pending_quit;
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

  // Fires when a quit asks the operation to stop: while it lets a quit cut it short,
  // or at the session's end.
  std::stop_token quit_token() const { return quit_.get_token(); }
  // From here a quit stops the operation (a status check, a download). A quit kept
  // before stops it at once.
  void let_quit_cut_short();
  // From here a quit waits for the operation to end (an installer's own run). False
  // when a quit has already asked it to stop: the run should not begin.
  bool keep_quit_until_end();

 private:
  friend class OperationGate;
  friend void mark_installer_launching(OperationGuard& guard);
  friend void mark_exit_restore_failed(OperationGuard& guard);
  friend void release_operation_guard(OperationGuard guard);
  OperationGuard(std::shared_ptr<OperationGate::Shared> gate, GateState previous, std::stop_source quit)
      : gate_(std::move(gate)), previous_(previous), quit_(std::move(quit)) {}
  void set_state(GateState state);
  // The operation is over: a quit kept meanwhile goes on.
  void end();

  std::shared_ptr<OperationGate::Shared> gate_;
  GateState previous_;
  std::stop_source quit_;
  bool restore_on_drop_ = true;
};

// The update install has restored the system and starts the installer.
void mark_installer_launching(OperationGuard& guard);
// The restore failed: the gate stays ExitRestoreIncomplete after the guard ends.
void mark_exit_restore_failed(OperationGuard& guard);
// Back to idle, whatever was remembered.
void release_operation_guard(OperationGuard guard);

}  // namespace kova::app

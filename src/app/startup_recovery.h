#pragma once
// Start-up recovery: every journal an earlier process left behind is replayed once,
// in a fixed order, on the thread "startup-recovery"; one status tells the rest of
// the system whether it passed. After a failure hardware writes stay off until the
// process ends.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::app {

enum class RecoveryStatus : std::uint8_t { Running = 0, Passed = 1, Failed = 2 };

inline constexpr const char* kRecoveryFailedSummary = "启动恢复未通过，硬件写入保持关闭：";

// The status byte, written once by the recovery thread; the desktop's end waits for
// that write. A lock and a condition, not an atomic wait: the Windows build's library
// has no futex, and its atomic wait can miss a wake-up that lands between its look at
// the value and its sleep.
class RecoveryStatusCell {
 public:
  std::uint8_t load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::uint8_t value) {
    {
      std::lock_guard lock(mutex_);
      value_ = value;
    }
    changed_.notify_all();
  }
  void wait_while_running() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return value_ != static_cast<std::uint8_t>(RecoveryStatus::Running); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint8_t value_ = static_cast<std::uint8_t>(RecoveryStatus::Running);
};

// The managed state: one shared status.
struct StartupRecoveryState {
  std::shared_ptr<RecoveryStatusCell> status = std::make_shared<RecoveryStatusCell>();
  std::uint8_t value() const { return status->load(); }
};

struct RecoveryStep {
  // Ends in ": "; a failure is reported as the prefix followed by the message.
  std::string prefix;
  // The process-wide lock held around the step, if any.
  std::mutex* lock = nullptr;
  std::function<Result<void>()> run;
};

// Runs every step in order (a failure never skips a later one), then sets the status
// and, after failures, writes the summary line. `error_line` receives each line
// without its line end.
void recover_at_startup(RecoveryStatusCell& status, const std::vector<RecoveryStep>& steps,
                        const std::function<void(std::string_view)>& error_line);

}  // namespace kova::app

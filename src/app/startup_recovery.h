#pragma once
// Start-up recovery: every journal an earlier process left behind is replayed once,
// in a fixed order, on the thread "startup-recovery"; one status tells the rest of
// the system whether it passed. After a failure hardware writes stay off until the
// process ends.
#include <atomic>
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

// The managed state: one shared status byte, written once by the recovery thread.
struct StartupRecoveryState {
  std::shared_ptr<std::atomic<std::uint8_t>> status =
      std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(RecoveryStatus::Running));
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
void recover_at_startup(std::atomic<std::uint8_t>& status, const std::vector<RecoveryStep>& steps,
                        const std::function<void(std::string_view)>& error_line);

}  // namespace kova::app

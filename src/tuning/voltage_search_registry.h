#pragma once
// Where a running CPU core-voltage pre-screen would be registered, so that the cancel
// action can reach it. Starting a pre-screen is paused, so nothing ever registers and
// the cancel always answers that none runs. Its lock is its own and is never held
// with the hardware write lock: the answer never waits for a restore or a replay.
#include <mutex>
#include <string>

namespace kova::tuning {

inline constexpr const char* kNoVoltageSearch = "当前没有 CPU 电压预筛任务";
inline constexpr const char* kVoltageCancelRequested = "已请求取消；等待停止负载及精确恢复";

struct VoltageSearchRegistry {
  std::mutex mutex;
  // Set by a running pre-screen's cancel request; nothing registers one in this build.
  bool running = false;
  bool cancel_requested = false;
};

// Asks a running pre-screen to stop, or says that none runs. Never fails.
inline std::string voltage_cancel_status(VoltageSearchRegistry& registry) {
  const std::lock_guard held(registry.mutex);
  if (!registry.running) return kNoVoltageSearch;
  registry.cancel_requested = true;
  return kVoltageCancelRequested;
}

}  // namespace kova::tuning

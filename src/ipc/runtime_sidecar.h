#pragma once
// The application's side of the runtime sidecar: at most one recorded sidecar child
// with its connected pipe, the start, status and stop operations, and one frame
// measurement run through a fresh sidecar.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/sidecar/sidecar_pipe.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::ipc {

inline constexpr const char* kSidecarLockBroken = "Runtime 状态锁损坏";
inline constexpr const char* kSidecarBusy = "已有 Runtime 侧车或诊断任务正在运行";
inline constexpr const char* kEarlierSidecarEnding = "上一个 Runtime 侧车仍在结束，请稍后再试";
inline constexpr const char* kSidecarStopped = "Runtime 侧车已停止，本次采集没有结果";

// The sidecar child and the client connected to it. Dropping it closes the child's
// handles and the pipe; the child is not ended.
struct RuntimeSidecarHandle {
  std::unique_ptr<platform::StartedChild> child;
  std::unique_ptr<games::sidecar::SidecarClient> client;
  // Set for a sidecar whose measurement runs the system trace: a sidecar ended before
  // it could stop the trace leaves its kernel session running, so whoever ends it
  // stops the session too.
  platform::EventTracing* system_trace = nullptr;
};

// The managed state: one slot behind a lock. A holder that failed in the middle of
// its work breaks the lock for good. A measurement's sidecar leaves the slot while its
// result is awaited (nothing else may touch it meanwhile); the stop reaches it through
// the stop source the measurement lends here for that time.
class RuntimeSidecarState {
 public:
  // Runs `work` on the slot under the lock; a broken lock fails with its message.
  template <class F>
  auto with_slot(F&& work) -> Result<decltype(work(std::declval<std::optional<RuntimeSidecarHandle>&>()))> {
    return locked([&] { return work(slot_); });
  }
  // Runs `work` on the lent stop source of the measurement under way (null when none
  // is), under the same lock.
  template <class F>
  auto with_measurement(F&& work) -> Result<decltype(work(std::declval<std::stop_source*&>()))> {
    return locked([&] { return work(measuring_); });
  }

 private:
  template <class F>
  auto locked(F&& work) -> Result<decltype(work())> {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(kSidecarLockBroken);
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        return {};
      } else {
        return work();
      }
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  bool broken_ = false;
  std::optional<RuntimeSidecarHandle> slot_;
  std::stop_source* measuring_ = nullptr;
};

// True when a new sidecar was started, connected and recorded; false when one was
// recorded already.
Result<bool> runtime_sidecar_start(platform::Platform& platform, const std::vector<std::string>& extra_args,
                                   RuntimeSidecarState& state);
// The whole result object the sidecar sent for one measurement ("sample" or
// "diagnostic"), its "ok" not yet looked at. The sidecar is ended, with the system
// trace it may have left, once `ending` is requested (the process is ending) or the
// stop asks for it.
Result<json::Value> run_sidecar_result(platform::Platform& platform, std::string_view kind,
                                       const std::string& game_id, std::uint8_t seconds, RuntimeSidecarState& state,
                                       std::stop_token ending);
// The sidecar's "report" for one measurement ("sample" or "diagnostic").
Result<json::Value> run_sidecar_measurement(platform::Platform& platform, std::string_view kind,
                                            const std::string& game_id, std::uint8_t seconds,
                                            RuntimeSidecarState& state, std::stop_token ending);
// The result object the sidecar sent; waits at most `seconds` and a minute more, and
// ends the sidecar once `stop` is requested. After the result the sidecar has a few
// seconds of `clock` to end by itself before it is ended.
Result<json::Value> receive_sidecar_result(platform::Clock& clock, RuntimeSidecarHandle handle,
                                           std::uint8_t seconds, std::stop_token stop);
// The report inside the sidecar's result object, or the failure it carries.
Result<json::Value> sidecar_report_of(const json::Value& result);
Result<bool> runtime_sidecar_status(RuntimeSidecarState& state);
// Ends the recorded sidecar, or the sidecar of the measurement under way (whose wait
// then fails with kSidecarStopped); false when neither runs.
Result<bool> runtime_sidecar_stop(RuntimeSidecarState& state);

}  // namespace kova::ipc

#pragma once
// One resource measurement of the application with its main window shown or hidden
// to the tray: reserve the slot, hide the window first in tray mode, settle, sample
// the process tree, judge comparability, record, bring a hidden window back with a
// timed return, and answer the report. And the shorter explicit check without
// settling that the acceptance run samples its panels with.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "measure/resource/resource_baseline_state.h"
#include "measure/resource/resource_shell.h"

namespace kova::games::resident {
class ResidentState;
}

namespace kova::measure {

inline constexpr const char* kTraceRetired = "连续隐藏诊断已退役，请使用普通资源测量";
inline constexpr const char* kWindowStateNotKept = "窗口未保持所选状态，测量已取消；未替换上次结果";
// Followed by the text of the failure that ended the sampling task abnormally.
inline constexpr const char* kSamplingTaskFailed = "资源测量线程失败：";
inline constexpr const char* kResourceStoppedByQuit = "应用正在退出，资源测量已停止；未替换上次结果";

struct ResourceSession {
  platform::Platform& platform;
  std::shared_ptr<ResourceShell> shell;
  const games::resident::ResidentState& resident;
  // The process's ending: the settling and the sampling window stop at it, and no
  // timed return of the window follows.
  std::stop_token ending = {};
};

// The command `measure_runtime_resource_baseline`.
Result<ResourceSnapshot> measure_runtime_resource_baseline(ResourceSession& session, ResourceBaselineState& state,
                                                           SampleMode mode, std::optional<bool> trace);

Result<ResourceSnapshot> run_resource_sampling_window(ResourceSession& session, platform::WindowHandle hwnd,
                                                      SampleMode mode);
Result<ResourceSnapshot> run_explicit_resource_check(ResourceSession& session, platform::WindowHandle hwnd,
                                                     std::uint64_t window_seconds, SampleMode mode);

}  // namespace kova::measure

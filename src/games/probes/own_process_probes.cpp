/*
 * Tests two priority changes on the application itself, one on its GPU scheduling class and one on
 * a helper thread, without a journal or a game. Both read the original, raise it, read back,
 * restore and read back again, and record failed steps in the report instead of stopping at the
 * first mismatch. Setup failures, such as no device or no readable original, return an error with
 * no report. The thread test parks its helper on a stop signal, so the thread id stays valid while
 * the calling thread works on it.
 */
#include "games/probes/own_process_probes.h"

#include <chrono>
#include <future>
#include <memory>

#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/probes/thread_calls.h"
#include "platform/gpu.h"
#include "platform/priorities.h"

namespace kova::games::probes {

namespace {

namespace prio = platform::priority;

// Bounds only the wait for the thread id; the join at the end of the probe has no time limit.
constexpr auto kProbeThreadStartWait = std::chrono::seconds(2);

std::string own_gpu_class_name(std::int32_t value) {
  return value < 0 ? "Unknown(" + std::to_string(value) + ")" : gpu_priority_class_name(static_cast<std::uint32_t>(value));
}

// The temporary device, released (context first) when the object goes.
class TemporaryDevice {
 public:
  // Takes over the device even when creation failed, since the caller checks the result only
  // afterwards.
  TemporaryDevice(platform::Gpu& gpu, platform::D3d11Device device) : gpu_(gpu), device_(device) {}
  TemporaryDevice(const TemporaryDevice&) = delete;
  TemporaryDevice& operator=(const TemporaryDevice&) = delete;
  ~TemporaryDevice() {
    // Either handle being nonzero is enough, so a device that came without its context is still
    // released.
    if (device_.device != 0 || device_.context != 0) gpu_.release_d3d11_device(device_);
  }

 private:
  platform::Gpu& gpu_;
  platform::D3d11Device device_;
};

// Fills name even on a mismatch, so the report shows what was really found; a failed read leaves
// it empty. error is written only when something went wrong, so an empty error afterwards means
// the expected class was read.
void read_back_gpu(platform::Platform& p, platform::ProcessHandle self, std::int32_t expected,
                   std::optional<std::string>& name, std::optional<std::string>& error, std::string_view read_failed,
                   std::string_view mismatch) {
  auto now = query_gpu_scheduling_priority(p, self);
  if (!now) {
    error = std::string(read_failed) + now.error().message;
    return;
  }
  name = own_gpu_class_name(*now);
  if (*now != expected) error = std::string(mismatch);
}

// Thread counterpart of read_back_gpu with the same contract: a mismatch sets both name and error,
// a failed read sets only error.
void read_back_thread(platform::Priorities& priorities, platform::ThreadHandle thread, int expected,
                      std::optional<std::string>& name, std::optional<std::string>& error, std::string_view read_failed,
                      std::string_view mismatch) {
  auto now = get_thread_priority_checked(priorities, thread);
  if (!now) {
    error = std::string(read_failed) + now.error().message;
    return;
  }
  name = thread_priority_name(*now);
  if (*now != expected) error = std::string(mismatch);
}

// The probe's work on the opened thread: steps read, raise, read back, restore.
Result<ThreadPriorityProbeReport> probe_opened_thread(platform::Platform& p, std::uint32_t tid) {
  auto handle = p.processes.open_thread(tid, platform::kThreadQueryLimitedInformation |
                                                 platform::kThreadSetLimitedInformation);
  if (!handle) return fail("无法取得探针线程的有限设置权限: " + system_error_text(handle.error()));
  OpenedThread thread(p.processes, *handle);
  auto original = get_thread_priority_checked(p.priorities, thread.handle());
  if (!original) return std::unexpected(original.error());
  ThreadPriorityProbeReport report;
  report.thread_id = tid;
  report.original_priority = thread_priority_name(*original);
  // A refused raise changed nothing, so this returns without a restore; supported keeps its
  // default of false.
  if (auto set = p.priorities.set_thread_priority(thread.handle(), prio::kThreadAboveNormal); !set) {
    report.apply_error = system_error_text(set.error());
    return report;
  }
  // A failed or mismatched read back does not return early, because the raise may have taken
  // effect and must still be undone.
  read_back_thread(p.priorities, thread.handle(), prio::kThreadAboveNormal, report.readback_priority,
                   report.apply_error, "设置后回读失败: ", "设置后回读并非 AboveNormal");
  if (auto restored = p.priorities.set_thread_priority(thread.handle(), *original); !restored) {
    report.restore_error = system_error_text(restored.error());
  } else {
    read_back_thread(p.priorities, thread.handle(), *original, report.restored_priority, report.restore_error,
                     "恢复后回读失败: ", "恢复后回读与原值不一致");
  }
  // Both halves must succeed: a raise that worked followed by a restore that did not is reported
  // as unsupported.
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

}  // namespace

Result<GpuSchedulingProbeReport> probe_gpu_scheduling_high(platform::Platform& p) {
  const platform::D3d11Device created = p.gpu.create_d3d11_device();
  // Built before the checks below so that each early return releases whatever was created. It also
  // keeps the device alive through the raise and the restore.
  const TemporaryDevice device(p.gpu, created);
  // An HRESULT signals failure in its top bit, so the cast turns failures negative: 0x80004005 is
  // below zero, while 0 and 1 count as success.
  if (static_cast<std::int32_t>(created.hresult) < 0) {
    return fail("无法创建临时 D3D11 硬件设备: " + system_error_text({created.hresult, {}}));
  }
  if (created.device == 0) return fail("D3D11 未返回设备");
  if (created.context == 0) return fail("D3D11 未返回即时上下文");
  const std::uint32_t own_pid = p.processes.current_process_id();
  // The application's own process, with the rights its pseudo handle carries.
  auto self = open_process_limited_set(p.processes, own_pid);
  if (!self) return std::unexpected(self.error());
  auto original = query_gpu_scheduling_priority(p, self->handle());
  if (!original) return std::unexpected(original.error());

  GpuSchedulingProbeReport report;
  report.process_id = own_pid;
  report.original_priority = own_gpu_class_name(*original);
  const std::uint32_t applied = p.gpu.set_process_scheduling_priority_class(self->handle(), platform::kGpuPriorityHigh);
  report.apply_status = format_hex_code(applied);
  if (status_failed(applied)) {
    report.apply_error = "设置 GPU 调度 High 失败: " + *report.apply_status;
  } else {
    read_back_gpu(p, self->handle(), platform::kGpuPriorityHigh, report.readback_priority, report.apply_error,
                  "设置后回读失败: ", "设置后回读并非 High");
  }
  // Always put the class back, a failed raise included.
  const std::uint32_t restored = p.gpu.set_process_scheduling_priority_class(self->handle(), *original);
  report.restore_status = format_hex_code(restored);
  if (status_failed(restored)) {
    report.restore_error = "恢复原 GPU 调度优先级失败: " + *report.restore_status;
  } else {
    read_back_gpu(p, self->handle(), *original, report.restored_priority, report.restore_error, "恢复后回读失败: ",
                  "恢复后回读与原值不一致");
  }
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

Result<ThreadPriorityProbeReport> probe_thread_priority_above_normal(platform::Platform& p) {
  // The start channel carries the probe thread's id; the stop channel releases it.
  auto started = std::make_shared<std::promise<std::uint32_t>>();
  // Taken before the thread starts, as a promise gives out its future only once. The body holds
  // its own shared pointer to the promise.
  auto started_id = started->get_future();
  std::promise<void> stop;
  std::shared_future<void> stopped = stop.get_future().share();
  // A plain bool is enough because it is read only after join, which orders the thread's write
  // before that read.
  bool ended_abnormally = false;
  auto body = [&p, started, stopped, &ended_abnormally] {
    // Keeps exceptions inside the body. If reading the thread id throws, no id is sent, the wait
    // below times out, and the flag then replaces the timeout message.
    try {
      started->set_value(p.processes.current_thread_id());
      stopped.wait();
    } catch (...) {
      ended_abnormally = true;
    }
  };
  auto thread = p.threads.spawn("kova-thread-probe", 0, std::move(body));
  if (!thread) return fail("无法创建探针线程: " + system_error_text(thread.error()));

  // Starts out as the timeout failure and is overwritten only when the id arrives in time.
  Result<ThreadPriorityProbeReport> result = fail("等待探针线程启动失败: 探针线程未在 2 秒内报告线程 ID");
  if (started_id.wait_for(kProbeThreadStartWait) == std::future_status::ready) {
    result = probe_opened_thread(p, started_id.get());
  }
  // Must come before join and on the timeout path too; otherwise the thread would wait for the
  // signal while join waited for the thread.
  stop.set_value();
  (*thread)->join();
  if (ended_abnormally) return fail("探针线程异常退出");
  return result;
}

}  // namespace kova::games::probes

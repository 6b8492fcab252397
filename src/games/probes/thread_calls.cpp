/*
 * Wraps system thread calls so that failures come back as readable errors and a thread handle
 * closes with its owner. verify_thread_in_game ties the pieces together: it reads the process's
 * creation time, opens the thread, checks its owner, then reads the thread's creation time through
 * the same handle.
 */
#include "games/probes/thread_calls.h"

#include "games/probes/probe_text.h"
#include "storage/process_identity.h"

namespace kova::games::probes {

// Leaves a zero handle in the moved-from object, which the destructor skips, so the handle is
// closed once.
OpenedThread::OpenedThread(OpenedThread&& other) noexcept
    : processes_(other.processes_), handle_(std::exchange(other.handle_, {})) {}

OpenedThread::~OpenedThread() {
  if (handle_.value != 0) (void)processes_->close_handle(handle_);
}

Result<OpenedThread> open_thread_limited(platform::Processes& processes, std::uint32_t tid) {
  auto handle = processes.open_thread(
      tid, platform::kThreadQueryLimitedInformation | platform::kThreadSetLimitedInformation);
  if (!handle) return fail("无法取得候选线程的有限设置权限: " + system_error_text(handle.error()));
  return OpenedThread(processes, *handle);
}

Result<std::uint64_t> thread_creation_time(platform::Processes& processes, platform::ThreadHandle thread) {
  auto times = processes.thread_times(thread);
  if (!times) return fail("读取线程创建时间失败: " + system_error_text(times.error()));
  return times->creation;
}

Result<int> get_thread_priority_checked(platform::Priorities& priorities, platform::ThreadHandle thread) {
  auto priority = priorities.thread_priority(thread);
  if (!priority) return fail(system_error_text(priority.error()));
  return *priority;
}

bool thread_id_present(platform::Processes& processes, std::uint32_t tid) {
  auto snapshot = processes.create_thread_snapshot();
  if (!snapshot) return true;
  bool present = false;
  auto entry = processes.first_thread(*snapshot);
  // A failed first entry means the walk did not work, not that the id is gone.
  if (!entry) {
    present = true;
  } else {
    for (; entry; entry = processes.next_thread(*snapshot)) {
      if (entry->thread_id == tid) {
        present = true;
        break;
      }
    }
  }
  (void)processes.close_handle(*snapshot);
  return present;
}

Result<std::pair<std::uint64_t, std::uint64_t>> verify_thread_in_game(platform::Processes& processes,
                                                                      std::uint32_t pid, std::uint32_t tid) {
  auto process_created = storage::process_creation_time(processes, pid);
  if (!process_created) return std::unexpected(process_created.error());
  auto thread = open_thread_limited(processes, tid);
  if (!thread) return std::unexpected(thread.error());
  // Owner and creation time are read through one handle, so both describe the same thread object.
  // A failed owner query is refused like a foreign owner.
  auto owner = processes.process_id_of_thread(thread->handle());
  if (!owner || *owner != pid) return fail("线程当前不属于保存策略中的游戏进程");
  auto thread_created = thread_creation_time(processes, thread->handle());
  if (!thread_created) return std::unexpected(thread_created.error());
  // Process first, thread second: both are plain 64-bit values, so a swap would compile unnoticed.
  return std::pair{*process_created, *thread_created};
}

}  // namespace kova::games::probes

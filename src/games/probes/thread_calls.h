#pragma once
// The thread calls the hot-thread work shares: a thread opened with the limited query
// and set rights, its creation time, its priority read as the system reports it, its
// presence among all threads of the system, and whether it belongs to a given game
// process. A thread's identity is its id and creation time inside its process's
// identity; an id now used by another process or a newer thread is another thread.
#include <cstdint>
#include <utility>

#include "core/result.h"
#include "platform/platform.h"

namespace kova::games::probes {

// A thread handle that is closed when the object goes (a failing close is ignored).
class OpenedThread {
 public:
  OpenedThread(platform::Processes& processes, platform::ThreadHandle handle) : processes_(&processes), handle_(handle) {}
  OpenedThread(OpenedThread&& other) noexcept;
  OpenedThread& operator=(OpenedThread&&) = delete;
  OpenedThread(const OpenedThread&) = delete;
  ~OpenedThread();
  platform::ThreadHandle handle() const { return handle_; }

 private:
  platform::Processes* processes_;
  platform::ThreadHandle handle_;
};

// THREAD_QUERY_LIMITED_INFORMATION | THREAD_SET_LIMITED_INFORMATION, not inheritable;
// "无法取得候选线程的有限设置权限: " and the system error text on failure.
Result<OpenedThread> open_thread_limited(platform::Processes& processes, std::uint32_t tid);
// GetThreadTimes' creation FILETIME as one value; "读取线程创建时间失败: " and the
// system error text on failure.
Result<std::uint64_t> thread_creation_time(platform::Processes& processes, platform::ThreadHandle thread);
// GetThreadPriority; THREAD_PRIORITY_ERROR_RETURN fails with the system error text alone.
Result<int> get_thread_priority_checked(platform::Priorities& priorities, platform::ThreadHandle thread);
// Whether any thread of the system has the id, whatever process owns it. A snapshot
// that cannot be taken or walked answers present, so no journal is dropped on it.
bool thread_id_present(platform::Processes& processes, std::uint32_t tid);
// The creation times of process `pid` and of thread `tid`, which must belong to it:
// "线程当前不属于保存策略中的游戏进程" otherwise.
Result<std::pair<std::uint64_t, std::uint64_t>> verify_thread_in_game(platform::Processes& processes,
                                                                      std::uint32_t pid, std::uint32_t tid);

}  // namespace kova::games::probes

#pragma once
// The running process's handle table on the simulated machine. A handle belongs to
// the process that opened it, as on Windows, so the table lives in this process's
// memory: it names the object it was opened on by identity (ids and creation
// times) and keeps the rights it was granted.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/processes.h"

namespace kova::platform::sim {

enum class HandleKind { process, thread, thread_snapshot, token };

struct SimHandle {
  HandleKind kind = HandleKind::process;
  std::uint32_t granted = 0;
  std::uint32_t pid = 0;
  std::uint64_t process_creation = 0;
  std::uint32_t tid = 0;  // threads
  std::uint64_t thread_creation = 0;
  // Thread snapshots: the entries taken and the walk's position.
  std::vector<ToolhelpThreadEntry> entries;
  std::size_t cursor = 0;
};

class SimHandleTable {
 public:
  std::uintptr_t add(SimHandle handle);
  // A copy of the handle when `value` is an open handle of `kind`.
  std::optional<SimHandle> get(std::uintptr_t value, HandleKind kind);
  // Runs `use` on the open handle of `kind`; false when there is none.
  template <class F>
  bool with(std::uintptr_t value, HandleKind kind, F&& use) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(value);
    if (it == handles_.end() || it->second.kind != kind) return false;
    use(it->second);
    return true;
  }
  // CloseHandle: any kind.
  bool close(std::uintptr_t value);
  std::size_t open_count(HandleKind kind);

 private:
  std::mutex mutex_;
  std::map<std::uintptr_t, SimHandle> handles_;
  std::uintptr_t next_ = 0x100;
};

}  // namespace kova::platform::sim

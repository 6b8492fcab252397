/*
 * Keeps the open handles in a map under one mutex, with get handing out copies so that a caller
 * can work on after the handle is closed.
 */
#include "platform/sim/processes/sim_handles.h"

namespace kova::platform::sim {

std::uintptr_t SimHandleTable::add(SimHandle handle) {
  std::lock_guard lock(mutex_);
  const std::uintptr_t value = next_;
  // Values run 0x100, 0x104, 0x108 and are not given out again after a close, so a closed value
  // does not come to name a later handle.
  next_ += 4;
  handles_[value] = std::move(handle);
  return value;
}

std::optional<SimHandle> SimHandleTable::get(std::uintptr_t value, HandleKind kind) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(value);
  if (it == handles_.end() || it->second.kind != kind) return std::nullopt;
  return it->second;
}

bool SimHandleTable::close(std::uintptr_t value) {
  std::lock_guard lock(mutex_);
  return handles_.erase(value) != 0;
}

std::size_t SimHandleTable::open_count(HandleKind kind) {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [value, h] : handles_)
    if (h.kind == kind) ++n;
  return n;
}

}  // namespace kova::platform::sim

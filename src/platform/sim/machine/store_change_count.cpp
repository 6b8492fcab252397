/*
 * Keeps a change count in a file mapped into memory, so processes that map the same file see one
 * number. An object from map() owns its mapping, hands it on when moved and unmaps it when
 * destroyed. A writer brackets its change with change_begins and change_ends, while readers
 * compare values of now().
 */
#include "platform/sim/machine/store_change_count.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kova::platform::sim {
namespace {

// An atomic that fell back on a lock would keep it in one process's own memory, where the others
// could not see it.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free, "the count is shared between processes");

Error count_failure(const std::string& step, const std::string& path) {
  return Error{"模拟机器存储失败 (" + step + " " + path + "): " + std::strerror(errno)};
}

}  // namespace

Result<StoreChangeCount> StoreChangeCount::map(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(count_failure("stat", path));
  // Growing only: two processes growing it at once both leave it 8 bytes long.
  if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) && ::ftruncate(fd, sizeof(std::uint64_t)) != 0)
    return fail(count_failure("size", path));
  // Bytes added by ftruncate read as zero, so a new file starts at an even count. The mapping
  // stays valid after fd is closed.
  void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return fail(count_failure("map", path));
  return StoreChangeCount(static_cast<std::uint64_t*>(mapped));
}

StoreChangeCount& StoreChangeCount::operator=(StoreChangeCount&& other) noexcept {
  if (this != &other) {
    if (count_) ::munmap(count_, sizeof(std::uint64_t));
    count_ = other.count_;
    other.count_ = nullptr;
  }
  return *this;
}

StoreChangeCount::~StoreChangeCount() {
  if (count_) ::munmap(count_, sizeof(std::uint64_t));
}

// Needs a mapped object: a default-constructed or moved-from one holds a null pointer.
std::uint64_t StoreChangeCount::now() const { return std::atomic_ref(*count_).load(std::memory_order_acquire); }

void StoreChangeCount::change_begins() {
  std::atomic_ref count(*count_);
  // Setting the low bit, not adding 1, keeps a count left odd by a killed writer odd: 6 becomes 7,
  // and 7 stays 7.
  count.store(count.load(std::memory_order_relaxed) | 1u, std::memory_order_release);
}

void StoreChangeCount::change_ends() {
  std::atomic_ref count(*count_);
  // 7 becomes 8. The load and the store are separate steps, so two writers at once could lose a
  // change.
  count.store((count.load(std::memory_order_relaxed) | 1u) + 1u, std::memory_order_release);
}

}  // namespace kova::platform::sim

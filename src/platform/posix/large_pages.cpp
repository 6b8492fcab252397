#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kova::platform {

void prefer_large_pages(void* data, std::size_t bytes) {
  // Only whole large pages inside the block can be mapped as such.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (bytes < kLargePage || last <= first) return;
  // Refused where the kernel has no such pages: the memory stays as it was.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kova::platform

#include "platform/large_pages.h"

namespace kova::platform {

// Large pages on Windows come only with VirtualAlloc(MEM_LARGE_PAGES) and the
// right to lock pages in memory, which a desktop user does not hold: the block keeps
// its ordinary pages.
void prefer_large_pages(void*, std::size_t) {}

}  // namespace kova::platform

#pragma once
// Large pages for a block of memory filled once from front to back (all the decoded
// samples of a source): where the system maps an ordinary process's memory in 2 MiB
// pages on request, the first write of the block faults once per 2 MiB instead of
// once per 4 KiB, which for a few hundred MiB is most of the cost of holding it. Only
// a request: the memory and its contents are the same either way, and where the
// system has no such pages for the process (Windows without the right to lock pages)
// nothing changes.
#include <cstddef>

namespace kova::platform {

void prefer_large_pages(void* data, std::size_t bytes);

}  // namespace kova::platform

// The pages made present ahead of a writer on Linux: the helper changes no byte of
// the block, and it never runs further ahead of the writer than its lead.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/pages_ahead.h"

namespace kova::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether the page at `offset` of the mapping is resident.
bool resident(unsigned char* base, std::size_t offset) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  unsigned char vector = 0;
  if (::mincore(base + offset / page * page, page, &vector) != 0) return false;
  return (vector & 1) != 0;
}

TEST(PosixPagesAhead, TheHelperRunsAheadOfTheWriterWithinItsLeadAndChangesNothing) {
  const std::size_t bytes = PagesAhead::kLeadBytes + 32 * kMiB;
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* block = static_cast<unsigned char*>(mapped);
  // The writer fills the first 12 MiB (and one byte past them) from the block's second
  // byte on, telling the helper as it goes, at places that are no page boundary.
  const std::size_t written = 12 * kMiB + 1;
  {
    PagesAhead ahead(block + 1, bytes - 1);
    for (std::size_t at = 0; at < written; ++at) {
      block[1 + at] = static_cast<unsigned char>(at * 7 + 1);
      if (at % 65536 == 100) ahead.reached(at);
    }
    ahead.reached(written);
    // The pages a lead past the writer become present; a bounded wait, as the helper
    // is a thread of its own.
    const std::size_t near_lead = written + PagesAhead::kLeadBytes - 2 * PagesAhead::kStepBytes;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!resident(block, near_lead) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(resident(block, near_lead));
  }
  // Stopped: nothing past the lead (and the large page it may round up to) is there.
  for (std::size_t offset = written + PagesAhead::kLeadBytes + 2 * PagesAhead::kStepBytes; offset < bytes;
       offset += 4096)
    ASSERT_FALSE(resident(block, offset)) << offset;
  bool kept = block[0] == 0;
  for (std::size_t at = 0; at < written; ++at) kept = kept && block[1 + at] == static_cast<unsigned char>(at * 7 + 1);
  for (std::size_t at = 1 + written; at < written + PagesAhead::kLeadBytes; ++at) kept = kept && block[at] == 0;
  EXPECT_TRUE(kept);
  ::munmap(mapped, bytes);
}

}  // namespace
}  // namespace kova::platform

// The large-page request on Linux: only whole 2 MiB pages inside the block are asked
// for, so memory around it keeps its own mapping.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/large_pages.h"

namespace kova::platform {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_at(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = address >= start && address < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

bool asks_large_pages(std::uintptr_t address) { return vm_flags_at(address).find(" hg ") != std::string::npos; }

// Whether this kernel takes the request at all (it has transparent huge pages).
bool kernel_has_large_pages() {
  void* probe = ::mmap(nullptr, kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool taken = ::madvise(probe, kLargePage, MADV_HUGEPAGE) == 0;
  ::munmap(probe, kLargePage);
  return taken;
}

TEST(PosixLargePages, OnlyTheWholeLargePagesInsideTheBlockAreAskedFor) {
  if (!kernel_has_large_pages()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  // Five large pages of room; the block starts just past a boundary and ends just past
  // the second one after the next, so two whole large pages lie inside it.
  const std::size_t room = 5 * kLargePage;
  void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto base = (reinterpret_cast<std::uintptr_t>(mapped) + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t begin = base + 4096 + 16;
  const std::size_t bytes = 3 * kLargePage;
  auto* block = reinterpret_cast<unsigned char*>(begin);
  prefer_large_pages(block, bytes);
  for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 7);

  EXPECT_FALSE(asks_large_pages(begin)) << "the partial page at the block's start";
  EXPECT_TRUE(asks_large_pages(base + kLargePage));
  EXPECT_TRUE(asks_large_pages(base + 3 * kLargePage - 1));
  EXPECT_FALSE(asks_large_pages(base + 3 * kLargePage)) << "the partial page at the block's end";
  bool kept = true;
  for (std::size_t i = 0; i < bytes; ++i) kept = kept && block[i] == static_cast<unsigned char>(i * 7);
  EXPECT_TRUE(kept);

  // A block smaller than one large page asks for nothing, even on a boundary.
  const std::uintptr_t small = base + 3 * kLargePage;
  prefer_large_pages(reinterpret_cast<void*>(small), kLargePage - 1);
  EXPECT_FALSE(asks_large_pages(small));
  ::munmap(mapped, room);
}

}  // namespace
}  // namespace kova::platform

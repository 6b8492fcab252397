#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "games/cpu_sets/cpu_set_topology.h"

namespace kova::games {
namespace {

// Builds the system's buffer entry by entry.
class CpuSetBuffer {
 public:
  CpuSetBuffer& cpu_set(std::uint32_t id, std::uint16_t group, std::uint8_t lp, std::uint8_t core,
                        std::uint8_t efficiency = 0, std::uint8_t flags = 0, std::uint32_t size = 32) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    put(at, size, 4);
    put(at + 4, 0, 4);
    put(at + 8, id, 4);
    put(at + 12, group, 2);
    bytes_[at + 14] = lp;
    bytes_[at + 15] = core;
    bytes_[at + 16] = 1;  // last-level cache
    bytes_[at + 17] = 0;  // NUMA node
    bytes_[at + 18] = efficiency;
    bytes_[at + 19] = flags;
    bytes_[at + 20] = 7;  // scheduling class
    return *this;
  }
  CpuSetBuffer& other_entry(std::uint32_t type, std::uint32_t size) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size, 0xee);
    put(at, size, 4);
    put(at + 4, type, 4);
    return *this;
  }
  CpuSetBuffer& raw(std::size_t count, std::uint8_t fill = 0) {
    bytes_.resize(bytes_.size() + count, fill);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint32_t> ids_of(const CpuSetTopology& topology) {
  std::vector<std::uint32_t> ids;
  for (const auto& set : topology.cpu_sets) ids.push_back(set.id);
  return ids;
}

TEST(CpuSetWalkerTest, ReadsEveryFieldOfACpuSetEntry) {
  auto topology = walk_cpu_set_buffer(CpuSetBuffer().cpu_set(300, 1, 5, 2, 1, 0x3 | 0x4).bytes());
  ASSERT_TRUE(topology);
  ASSERT_EQ(topology->cpu_sets.size(), 1u);
  EXPECT_EQ(topology->cpu_sets[0], (CpuSetInfo{.id = 300, .group = 1, .logical_processor_index = 5,
                                               .core_index = 2, .last_level_cache_index = 1,
                                               .numa_node_index = 0, .efficiency_class = 1,
                                               .scheduling_class = 7, .parked = true,
                                               .allocated = true}));
  EXPECT_EQ(topology->efficiency_classes, std::vector<std::uint8_t>{1});
}

TEST(CpuSetWalkerTest, WalkEndsAndSkipsWhereTheBufferSays) {
  struct Case {
    const char* what;
    CpuSetBuffer buffer;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {"other types are skipped by their size",
       CpuSetBuffer().cpu_set(256, 0, 0, 0).other_entry(1, 48).cpu_set(257, 0, 1, 0), {256, 257}},
      {"a longer entry moves by its own size", CpuSetBuffer().cpu_set(256, 0, 0, 0, 0, 0, 40).cpu_set(257, 0, 1, 0),
       {256, 257}},
      {"size 0 ends the walk with bytes left",
       CpuSetBuffer().cpu_set(256, 0, 0, 0).raw(32).cpu_set(257, 0, 1, 0), {256}},
      {"a tail shorter than an entry ends it", CpuSetBuffer().cpu_set(256, 0, 0, 0).raw(31, 0x20), {256}},
      {"two groups in group, then index order",
       CpuSetBuffer().cpu_set(270, 1, 1, 0).cpu_set(257, 0, 1, 0).cpu_set(269, 1, 0, 0).cpu_set(256, 0, 0, 0),
       {256, 257, 269, 270}},
  };
  for (const auto& c : cases) {
    auto topology = walk_cpu_set_buffer(c.buffer.bytes());
    ASSERT_TRUE(topology) << c.what;
    EXPECT_EQ(ids_of(*topology), c.ids) << c.what;
  }
}

TEST(CpuSetWalkerTest, NoCpuSetEntryIsAFailure) {
  for (const auto& buffer : {CpuSetBuffer(), CpuSetBuffer().other_entry(1, 32), CpuSetBuffer().raw(64)}) {
    auto topology = walk_cpu_set_buffer(buffer.bytes());
    ASSERT_FALSE(topology);
    EXPECT_EQ(topology.error().message, kNoCpuSets);
  }
}

CpuSetTopology topology_of(std::vector<std::uint8_t> classes) {
  CpuSetBuffer buffer;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    buffer.cpu_set(static_cast<std::uint32_t>(256 + i), 0, static_cast<std::uint8_t>(i),
                   static_cast<std::uint8_t>(i / 2), classes[i]);
  }
  return *walk_cpu_set_buffer(buffer.bytes());
}

std::vector<std::uint32_t> ids_from(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

TEST(DefaultCpuPlanTest, FastestClassLeavingTheSystemItsShare) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint32_t> plan;
  };
  const Case cases[] = {
      {"uniform 2", {0, 0}, {}},
      {"uniform 3", {0, 0, 0}, ids_from(256, 2)},
      {"uniform 4", {0, 0, 0, 0}, ids_from(256, 3)},
      {"uniform 8", std::vector<std::uint8_t>(8, 0), ids_from(256, 6)},
      {"uniform 16", std::vector<std::uint8_t>(16, 0), ids_from(256, 12)},
      {"hybrid: the performance cores", {1, 1, 1, 1, 0, 0, 0, 0}, ids_from(256, 4)},
      {"hybrid, fast cores last", {0, 0, 0, 1, 1}, {259, 260}},
      {"single top-class CPU Set: all but the last", {0, 0, 1, 0}, ids_from(256, 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_cpu_plan(topology_of(c.classes)), c.plan) << c.what;
  }
}

}  // namespace
}  // namespace kova::games

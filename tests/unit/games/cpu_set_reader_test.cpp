#include "games/cpu_sets/cpu_set_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/platform/profile_machine_test.h"

namespace kova::games {
namespace {

class CpuSetReaderTest : public testing::ProfileMachineTest {};

TEST_F(CpuSetReaderTest, EachMachineGivesItsTopologyAndDefaultPlan) {
  struct Case {
    std::string profile;
    std::size_t sets;
    std::vector<std::uint8_t> classes;
    std::size_t plan;
  };
  const Case cases[] = {
      {"", 16, {0}, 12},
      {"hybrid-laptop.json", 24, {0, 1}, 16},
      {"two-group-workstation.json", 72, {0}, 54},
      {"dual-core.json", 2, {0}, 0},
  };
  for (const auto& c : cases) {
    use_profile(c.profile);
    auto topology = read_cpu_set_topology(platform().cpu_sets);
    ASSERT_TRUE(topology) << c.profile << ": " << topology.error().message;
    EXPECT_EQ(topology->cpu_sets.size(), c.sets) << c.profile;
    EXPECT_EQ(topology->efficiency_classes, c.classes) << c.profile;
    EXPECT_EQ(default_cpu_plan(*topology).size(), c.plan) << c.profile;
    for (std::size_t i = 1; i < topology->cpu_sets.size(); ++i) {
      const auto& a = topology->cpu_sets[i - 1];
      const auto& b = topology->cpu_sets[i];
      EXPECT_TRUE(a.group < b.group || (a.group == b.group && a.logical_processor_index < b.logical_processor_index))
          << c.profile << " at " << i;
    }
  }
  use_profile("hybrid-laptop.json");
  const auto plan = default_cpu_plan(*read_cpu_set_topology(platform().cpu_sets));
  EXPECT_EQ(plan.front(), 256u);
  EXPECT_EQ(plan.back(), 271u);
}

TEST_F(CpuSetReaderTest, FailedCallsAreTold) {
  use_profile("");
  faults().fail_next("GetSystemCpuSetInformation", platform::win32::kInvalidParameter, 1);
  auto read = read_cpu_set_topology(platform().cpu_sets);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, kCpuSetReadFailed);
  faults().fail_next("GetSystemCpuSetInformation", platform::win32::kInvalidParameter);
  read = read_cpu_set_topology(platform().cpu_sets);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, kCpuSetBufferSizeMissing);
}

}  // namespace
}  // namespace kova::games

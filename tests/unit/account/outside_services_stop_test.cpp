// The outside services end when the test stops them, also when the stop comes at the
// instant their address line appears, before their server has begun to accept.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

TEST(OutsideServicesStop, AStopSentAsTheAddressAppearsEndsTheServices) {
  // The window is narrow: many rounds, several services at once on one processor, so
  // that each start is interrupted at every point of it.
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &one);
      break;
    }
  constexpr int kServices = 4;
  constexpr int kRounds = 12;
  std::vector<std::string> roots;
  for (int i = 0; i < kServices; ++i) roots.push_back(make_scratch_folder("OutsideServicesStop"));
  std::vector<std::thread> starters;
  for (const std::string& root : roots)
    starters.emplace_back([&root, one] {
      // The services started from this thread inherit its processor.
      if (sched_setaffinity(0, sizeof one, &one) != 0) ADD_FAILURE() << "cannot keep to one processor";
      for (int round = 0; round < kRounds; ++round) {
        OutsideServices services(root);
        if (!services.start()) {
          ADD_FAILURE() << services.first_output();
          return;
        }
        services.stop();
      }
    });
  for (std::thread& starter : starters) starter.join();
  for (const std::string& root : roots) remove_tree(root);
}

}  // namespace
}  // namespace kova::testing

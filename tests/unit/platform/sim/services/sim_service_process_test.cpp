// A simulated service that names its process: a stop ends that process once the stop
// settles on the machine clock, and a service that restarts itself brings a new
// instance back under a new pid and creation time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/sim_test.h"

namespace kova::testing {
namespace {

using namespace std::chrono_literals;
namespace svc = platform::svc;

class SimServiceProcessTest : public SimTest {
 protected:
  // The service knows its process by image path alone, so the process is started first with that
  // same path. The pid returned is this first instance's; a restart brings another.
  std::uint32_t install(bool restarts, std::uint32_t stop_delay_ms) {
    platform::sim::SimProcess p;
    p.exe_name = "Watcher.exe";
    p.image_path = kImage;
    const std::uint32_t pid = machine().start_process(std::move(p));
    platform::sim::SimService s;
    s.name = "Watcher";
    s.state = svc::kRunning;
    s.stop_delay_ms = stop_delay_ms;
    s.process_image = kImage;
    s.restarts_after_stop = restarts;
    host().services().install(std::move(s));
    return pid;
  }
  // A failed assertion here leaves only this helper, not the test that called it. Returning means
  // the stop was accepted; with a stop delay the service is still stopping.
  void stop() {
    auto& sc = platform().services;
    auto manager = sc.open_manager(svc::kManagerConnect);
    ASSERT_TRUE(manager);
    auto service = sc.open_service(*manager, "Watcher", svc::kStop);
    ASSERT_TRUE(service);
    ASSERT_TRUE(sc.stop_service(*service));
    (void)sc.close_handle(*service);
    (void)sc.close_handle(*manager);
  }
  // Reads the machine's state from its root folder and leaves out processes with an exit time, so
  // an ended instance that is still listed does not count.
  std::vector<platform::sim::SimProcess> watchers() {
    std::vector<platform::sim::SimProcess> out;
    for (const auto& p : read_machine(root_).processes)
      if (p.image_path == kImage && p.exit_filetime == 0) out.push_back(p);
    return out;
  }
  static constexpr const char* kImage = "C:\\Program Files\\Watcher\\Watcher.exe";
};

TEST_F(SimServiceProcessTest, StopEndsTheProcessWhenItSettles) {
  install(false, 400);
  stop();
  EXPECT_EQ(watchers().size(), 1u) << "still stopping";
  // The delay is 400 ms and the clock moves only when told to, so one process is seen before this
  // step and none after it.
  clock_.advance(400ms);
  EXPECT_EQ(host().services().service("Watcher")->state, svc::kStopped);
  EXPECT_TRUE(watchers().empty());
}

TEST_F(SimServiceProcessTest, ARestartingServiceBringsANewInstance) {
  const std::uint32_t first = install(true, 0);
  const std::uint64_t created = watchers().at(0).creation_filetime;
  // Without this step both instances could be created at the same instant, and the later check
  // needs a strictly greater time.
  clock_.advance(10ms);
  stop();
  const auto now = watchers();
  // The stop delay is 0, so no clock step is needed. Exactly one live process means that the old
  // instance ended and a new one took its place.
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].pid, first);
  EXPECT_GT(now[0].creation_filetime, created);
  EXPECT_EQ(host().services().service("Watcher")->state, svc::kRunning);
}

}  // namespace
}  // namespace kova::testing

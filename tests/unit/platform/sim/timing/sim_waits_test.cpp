// The scheduler clock: time jumps only when every joined thread waits, signals and
// notifies wake at the current instant, device-signalled events wake their waiters on
// the period, and a run whose joined threads all wait without a deadline ends,
// naming the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/threads.h"
#include "platform/sim/timing/sim_waits.h"

namespace kova::platform::sim {
namespace {

// Nanoseconds in a millisecond: monotonic_ns() counts in nanoseconds, while the waits below take
// their timeouts in milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

class SimWaitsTest : public ::testing::Test {
 protected:
  SimWaits waits_{kFiletimeUnixEpoch};
  posix::PosixThreads threads_;
};

TEST_F(SimWaitsTest, ASleepJumpsAndATimeOutEndsWhenEveryJoinedThreadWaits) {
  auto member = waits_.join_clock("test");
  const std::uint64_t start = waits_.monotonic_ns();
  waits_.sleep_for(std::chrono::seconds(3600));
  // Exact equality holds because the test is the only joined thread: its own sleep is enough to
  // let the clock jump the full hour, with no real time spent.
  EXPECT_EQ(waits_.monotonic_ns() - start, 3600'000 * kMs);
  auto event = waits_.create_event(false, false);
  ASSERT_TRUE(event);
  EXPECT_EQ(waits_.wait_for_single_object(*event, 20).result, kWaitTimeout);
  EXPECT_EQ(waits_.monotonic_ns() - start, 3600'020 * kMs);
  // Nobody waits at this moment, so the event keeps the signal and the next wait takes it without
  // using any of its 20 ms.
  ASSERT_TRUE(waits_.set_event(*event));
  EXPECT_EQ(waits_.wait_for_single_object(*event, 20).result, kWaitObject0);
  // Auto-reset: the wait took the signal.
  EXPECT_EQ(waits_.wait_for_single_object(*event, 0).result, kWaitTimeout);
  EXPECT_EQ(waits_.wait_for_single_object(0x1234, 0).result, kWaitFailed);
}

TEST_F(SimWaitsTest, TwoThreadsPlayPingPongWithoutTimePassing) {
  auto member = waits_.join_clock("test");
  auto ping = waits_.create_event(false, false);
  auto pong = waits_.create_event(false, false);
  // Never signalled. It sits first in the array below, so a wake by pong must report index 1,
  // kWaitObject0 + 1.
  auto idle = waits_.create_event(true, false);
  ASSERT_TRUE(ping && pong && idle);
  const std::uint64_t start = waits_.monotonic_ns();
  auto thread = spawn_clock_thread(threads_, waits_, "ponger", 0, [&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(waits_.wait_for_single_object(*ping, 1000).result, kWaitObject0);
      ASSERT_TRUE(waits_.set_event(*pong));
    }
  });
  ASSERT_TRUE(thread);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(waits_.set_event(*ping));
    const EventHandle both[] = {*idle, *pong};
    ASSERT_EQ(waits_.wait_for_multiple_objects(both, 1000).result, kWaitObject0 + 1);
  }
  (*thread)->join();
  // The 1000 ms timeouts are only a backstop: one lost signal would leave both threads waiting,
  // and the clock would jump to a deadline and break this equality.
  EXPECT_EQ(waits_.monotonic_ns(), start);
}

TEST_F(SimWaitsTest, APeriodicSignalWakesOnItsPeriodAndALateOneComesLate) {
  auto member = waits_.join_clock("test");
  auto event = waits_.create_event(false, false);
  ASSERT_TRUE(event);
  const std::uint64_t start = waits_.monotonic_ns();
  waits_.arm_periodic_signal(*event, start + 10 * kMs, 10 * kMs);
  std::vector<std::uint64_t> at;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(waits_.wait_for_single_object(*event, 100).result, kWaitObject0);
    at.push_back((waits_.monotonic_ns() - start) / kMs);
  }
  // The signal after 30 ms is due at 40 and now comes at 70. The next follows at 80: the periods
  // that passed meanwhile, 50 and 60, are not made up for.
  waits_.delay_next_signal(*event, 30 * kMs);
  ASSERT_EQ(waits_.wait_for_single_object(*event, 100).result, kWaitObject0);
  at.push_back((waits_.monotonic_ns() - start) / kMs);
  ASSERT_EQ(waits_.wait_for_single_object(*event, 100).result, kWaitObject0);
  at.push_back((waits_.monotonic_ns() - start) / kMs);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{10, 20, 30, 70, 80}));
  waits_.disarm_periodic_signal(*event);
  // Still armed, the event would be signalled at 90 ms, well inside this wait, which runs from 80
  // to 130.
  EXPECT_EQ(waits_.wait_for_single_object(*event, 50).result, kWaitTimeout);
}

TEST_F(SimWaitsTest, AMonitorIsNotifiedAtTheCurrentInstantOrTimesOut) {
  auto member = waits_.join_clock("test");
  auto monitor = waits_.create_monitor("channel");
  int value = 0;
  auto thread = spawn_clock_thread(threads_, waits_, "producer", 0, [&] {
    waits_.sleep_for(std::chrono::milliseconds(5));
    std::unique_lock lock(*monitor);
    value = 1;
    monitor->notify_all();
  });
  ASSERT_TRUE(thread);
  // The producer cannot have finished its 5 ms sleep yet: this thread has joined and is still
  // running, so the clock stands still until it waits below.
  const std::uint64_t start = waits_.monotonic_ns();
  {
    std::unique_lock lock(*monitor);
    while (value == 0) ASSERT_TRUE(monitor->wait_until(start + 1000 * kMs));
    // No second notify comes, so this wait runs to its deadline and returns false: 5 ms for the
    // producer plus 7 ms here gives the 12 checked below.
    EXPECT_FALSE(monitor->wait_until(waits_.monotonic_ns() + 7 * kMs));
  }
  EXPECT_EQ(waits_.monotonic_ns() - start, 12 * kMs);
  (*thread)->join();
}

TEST_F(SimWaitsTest, JoinedThreadsThatAllWaitWithoutADeadlineEndTheRunNamingTheirWaits) {
  std::string stalled;
  std::atomic<bool> seen = false;
  // With an action set, the stall is reported here and the process lives on, so the test can undo
  // the stall and read the text.
  waits_.set_stall_action([&](const std::string& text) {
    stalled = text;
    // Set after the text is stored, since the rescuer acts as soon as it sees the flag.
    seen = true;
  });
  auto member = waits_.join_clock("main");
  auto monitor = waits_.create_monitor("never-notified");
  auto event = waits_.create_event(false, false);
  ASSERT_TRUE(event);
  std::atomic<bool> release = false;
  auto thread = spawn_clock_thread(threads_, waits_, "worker", 0, [&] {
    std::unique_lock lock(*monitor);
    while (!release) monitor->wait();
  });
  ASSERT_TRUE(thread);
  // A plain thread that never joins the clock. Joined, it would count as a running thread while it
  // polls, and the stall would never be declared.
  std::thread rescuer([&] {
    // Outside the clock: ends the stall the test provoked once it has been seen.
    while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Changing the flag under the monitor's lock keeps the worker from reading it as false and
    // then missing the notify.
    std::unique_lock lock(*monitor);
    release = true;
    monitor->notify_all();
    (void)waits_.set_event(*event);
  });
  EXPECT_EQ(waits_.wait_for_single_object(*event, kInfinite).result, kWaitObject0);
  rescuer.join();
  (*thread)->join();
  EXPECT_NE(stalled.find("every joined thread waits and none has a deadline"), std::string::npos) << stalled;
  EXPECT_NE(stalled.find("worker: monitor never-notified without a deadline"), std::string::npos) << stalled;
  EXPECT_NE(stalled.find("main: WaitForSingleObject without a deadline"), std::string::npos) << stalled;
}

TEST(SimWaitsStall, ADeadlockEndsTheProcessWithCodeThree) {
  // This style runs the death test in a freshly executed copy of the test binary, not just a fork,
  // which suits code that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SimWaits waits(kFiletimeUnixEpoch);
        auto member = waits.join_clock("main");
        auto event = waits.create_event(false, false);
        (void)waits.wait_for_single_object(*event, kInfinite);
      },
      ::testing::ExitedWithCode(kStalledRunExitCode), "main: WaitForSingleObject without a deadline");
}

}  // namespace
}  // namespace kova::platform::sim

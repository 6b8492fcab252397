// Kernel events and the waits on them, and monitors, on every backend: the WAIT_*
// answers and the errors of wrong handles and counts are the system's own.
#include <mutex>
#include <vector>

#include "platform_contract/clock_ticker.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

constexpr std::uint64_t kNsPerMs = 1'000'000;

class WaitsContract : public ContractTest {
 protected:
  Waits& waits() { return platform().waits; }

  EventHandle event(bool manual_reset, bool initially_signalled) {
    auto created = waits().create_event(manual_reset, initially_signalled);
    EXPECT_TRUE(created) << created.error().message;
    EXPECT_NE(created.value_or(0), 0u);
    if (created) opened_.push_back(*created);
    return created.value_or(0);
  }

  void TearDown() override {
    for (const EventHandle handle : opened_) EXPECT_TRUE(waits().close_handle(handle));
  }

 private:
  std::vector<EventHandle> opened_;
};

TEST_F(WaitsContract, AnAutoResetEventEndsOneWaitAManualResetEventEvery) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    const EventHandle e = event(manual, true);
    EXPECT_EQ(waits().wait_for_single_object(e, 0).result, kWaitObject0);
    EXPECT_EQ(waits().wait_for_single_object(e, 0).result, manual ? kWaitObject0 : kWaitTimeout);
    ASSERT_TRUE(waits().reset_event(e));
    EXPECT_EQ(waits().wait_for_single_object(e, 0).result, kWaitTimeout);
    ASSERT_TRUE(waits().set_event(e));
    ASSERT_TRUE(waits().set_event(e));
    const WaitAnswer ended = waits().wait_for_single_object(e, kInfinite);
    EXPECT_EQ(ended.result, kWaitObject0);
    EXPECT_EQ(ended.error, 0u);
    EXPECT_EQ(waits().wait_for_single_object(e, 0).result, manual ? kWaitObject0 : kWaitTimeout);
  }
  EXPECT_EQ(waits().wait_for_single_object(event(false, false), 0).result, kWaitTimeout);
}

TEST_F(WaitsContract, AnyOfSeveralAnswersTheLowestSignalledAndResetsOnlyThatOne) {
  const EventHandle first = event(false, false), second = event(false, false), manual = event(true, false);
  const std::vector<EventHandle> all{first, second, manual};
  EXPECT_EQ(waits().wait_for_multiple_objects(all, 0).result, kWaitTimeout);
  ASSERT_TRUE(waits().set_event(manual));
  ASSERT_TRUE(waits().set_event(second));
  EXPECT_EQ(waits().wait_for_multiple_objects(all, 0).result, kWaitObject0 + 1);
  EXPECT_EQ(waits().wait_for_multiple_objects(all, 0).result, kWaitObject0 + 2);
  EXPECT_EQ(waits().wait_for_multiple_objects(all, kInfinite).result, kWaitObject0 + 2);
  ASSERT_TRUE(waits().reset_event(manual));
  ASSERT_TRUE(waits().set_event(first));
  ASSERT_TRUE(waits().set_event(second));
  EXPECT_EQ(waits().wait_for_multiple_objects(all, 0).result, kWaitObject0);
  EXPECT_EQ(waits().wait_for_single_object(second, 0).result, kWaitObject0);
  EXPECT_EQ(waits().wait_for_multiple_objects(all, 0).result, kWaitTimeout);
}

TEST_F(WaitsContract, AnotherThreadsSignalEndsAWaitWithoutTimeOut) {
  const EventHandle never = event(true, false), signalled = event(false, false);
  auto setter = platform().threads.spawn("contract-setter", 0, [&] { EXPECT_TRUE(waits().set_event(signalled)); });
  ASSERT_TRUE(setter);
  const std::vector<EventHandle> both{never, signalled};
  EXPECT_EQ(waits().wait_for_multiple_objects(both, kInfinite).result, kWaitObject0 + 1);
  (*setter)->join();
  EXPECT_EQ(waits().wait_for_single_object(signalled, 0).result, kWaitTimeout);
}

TEST_F(WaitsContract, ATimedWaitEndsAtItsTimeOut) {
  const EventHandle e = event(false, false);
  const std::vector<EventHandle> twice{e, event(true, false)};
  ClockTicker ticker(platform());
  const std::uint64_t started = platform().clock.monotonic_ns();
  const WaitAnswer one = waits().wait_for_single_object(e, 20);
  EXPECT_EQ(one.result, kWaitTimeout);
  EXPECT_EQ(one.error, 0u);
  EXPECT_EQ(waits().wait_for_multiple_objects(twice, 20).result, kWaitTimeout);
  EXPECT_GE(platform().clock.monotonic_ns() - started, 40 * kNsPerMs);
}

TEST_F(WaitsContract, WrongHandlesAndCountsFailWithTheSystemsCodes) {
  // Made before the closed one: the system hands a closed handle's value out again.
  const EventHandle open = event(false, true);
  auto closed_event = waits().create_event(false, true);
  ASSERT_TRUE(closed_event);
  const EventHandle closed = *closed_event;
  ASSERT_TRUE(waits().close_handle(closed));
  for (const EventHandle wrong : {EventHandle{0}, closed}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(waits().set_event(wrong).error().code, win32::kInvalidHandle);
    EXPECT_EQ(waits().reset_event(wrong).error().code, win32::kInvalidHandle);
    const WaitAnswer single = waits().wait_for_single_object(wrong, 0);
    EXPECT_EQ(single.result, kWaitFailed);
    EXPECT_EQ(single.error, win32::kInvalidHandle);
    const std::vector<EventHandle> with_open{open, wrong};
    const WaitAnswer several = waits().wait_for_multiple_objects(with_open, 0);
    EXPECT_EQ(several.result, kWaitFailed);
    EXPECT_EQ(several.error, win32::kInvalidHandle);
    EXPECT_EQ(waits().close_handle(wrong).error().code, win32::kInvalidHandle);
  }
  // The failed waits took nothing.
  EXPECT_EQ(waits().wait_for_single_object(open, 0).result, kWaitObject0);
  const std::vector<EventHandle> none;
  const std::vector<EventHandle> too_many(65, open);
  for (const auto* handles : {&none, &too_many}) {
    const WaitAnswer refused = waits().wait_for_multiple_objects(*handles, 0);
    EXPECT_EQ(refused.result, kWaitFailed) << handles->size();
    EXPECT_EQ(refused.error, win32::kInvalidParameter) << handles->size();
  }
}

TEST_F(WaitsContract, AMonitorWakesOnANotifyAndEndsAtItsDeadline) {
  auto monitor = waits().create_monitor("contract");
  ASSERT_TRUE(monitor);
  bool told = false;
  auto notifier = spawn_clock_thread(platform().threads, waits(), "contract-notifier", 0, [&] {
    std::lock_guard held(*monitor);
    told = true;
    monitor->notify_all();
  });
  ASSERT_TRUE(notifier);
  {
    std::unique_lock held(*monitor);
    while (!told) monitor->wait();
  }
  (*notifier)->join();

  ClockTicker ticker(platform());
  std::unique_lock held(*monitor);
  const std::uint64_t deadline = platform().clock.monotonic_ns() + 20 * kNsPerMs;
  // Nobody notifies: an early wake-up may come, the deadline ends it.
  while (monitor->wait_until(deadline)) {
  }
  EXPECT_GE(platform().clock.monotonic_ns(), deadline);
  EXPECT_FALSE(monitor->wait_until(deadline));
}

}  // namespace
}  // namespace kova::contract

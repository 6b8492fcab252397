// The engine's thread kit on the scheduler clock: bounded channels that tell closed
// from empty and full and wait only where the clock sees it, and named threads whose
// failure is seen at join.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/bounded_channel.h"
#include "engine/named_thread.h"
#include "platform/posix/threads.h"
#include "platform/sim/timing/sim_waits.h"

namespace kova::audio {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

class ThreadKitTest : public ::testing::Test {
 protected:
  platform::sim::SimWaits waits_{platform::kFiletimeUnixEpoch};
  platform::posix::PosixThreads threads_;
  std::unique_ptr<platform::ClockMembership> member_ = waits_.join_clock("test");
};

TEST_F(ThreadKitTest, AChannelKeepsOrderAndTellsFullEmptyAndClosedApart) {
  auto [tx, rx] = make_bounded_channel<std::unique_ptr<int>>(waits_, 2, "pair");
  EXPECT_EQ(rx.try_recv().error(), ReceiveError::empty);
  auto one = std::make_unique<int>(1), two = std::make_unique<int>(2),
       three = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(one), SendStatus::sent);
  EXPECT_EQ(tx.try_send(two), SendStatus::sent);
  EXPECT_EQ(tx.try_send(three), SendStatus::full);
  ASSERT_TRUE(three) << "a refused value stays with the sender";
  EXPECT_EQ(**rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(three), SendStatus::sent);
  // A copy is a second sender: the channel closes only when both are gone, and what
  // was sent before is still received.
  auto second = tx;
  tx.close();
  EXPECT_EQ(tx.try_send(one), SendStatus::closed);
  EXPECT_EQ(**rx.recv(), 2);
  EXPECT_EQ(**rx.recv(), 3);
  EXPECT_EQ(rx.try_recv().error(), ReceiveError::empty);
  second.close();
  EXPECT_EQ(rx.try_recv().error(), ReceiveError::closed);
  EXPECT_EQ(rx.recv().error(), ReceiveError::closed);
}

TEST_F(ThreadKitTest, AGoneReceiverClosesTheChannelForSendersAndDropsWhatItHeld) {
  auto [tx, rx] = make_bounded_channel<std::shared_ptr<int>>(waits_, 1, "gone");
  auto held = std::make_shared<int>(7);
  auto kept = held;
  EXPECT_EQ(tx.try_send(kept), SendStatus::sent);
  EXPECT_EQ(held.use_count(), 2);
  rx.close();
  EXPECT_EQ(held.use_count(), 1);
  auto value = std::make_shared<int>(8);
  EXPECT_EQ(tx.try_send(value), SendStatus::closed);
  EXPECT_EQ(tx.send(value), SendStatus::closed);
  EXPECT_TRUE(value);
}

TEST_F(ThreadKitTest, ADeadlinedReceiveEndsOnVirtualTimeAndAValueSentMeanwhileWakesItAtOnce) {
  auto [tx, rx] = make_bounded_channel<int>(waits_, 1, "deadline");
  const std::uint64_t start = waits_.monotonic_ns();
  EXPECT_EQ(rx.recv_until(start + 20 * kMs).error(), ReceiveError::timed_out);
  EXPECT_EQ(waits_.monotonic_ns() - start, 20 * kMs);

  auto producer =
      NamedThread::spawn(threads_, waits_, "producer", 0, [&, tx = std::move(tx)]() mutable {
        waits_.sleep_for(std::chrono::milliseconds(5));
        int v = 42;
        (void)tx.send(v);
        v = 43;
        // Full until the receiver takes 42: the send waits without time passing.
        (void)tx.send(v);
      });
  ASSERT_TRUE(producer);
  const std::uint64_t before = waits_.monotonic_ns();
  EXPECT_EQ(rx.recv_until(before + 1000 * kMs).value(), 42);
  EXPECT_EQ(waits_.monotonic_ns() - before, 5 * kMs);
  EXPECT_EQ(rx.recv().value(), 43);
  EXPECT_TRUE(producer->join());
  // The producer's sender went with its body: closed, not a time-out.
  EXPECT_EQ(rx.recv_until(waits_.monotonic_ns() + 10 * kMs).error(), ReceiveError::closed);
  EXPECT_EQ(waits_.monotonic_ns() - before, 5 * kMs);
}

TEST_F(ThreadKitTest, AThreadsFailureIsSeenAtJoinAndATasksValueIsHandedOver) {
  auto failing = NamedThread::spawn(threads_, waits_, "failing", 0,
                                    [] { throw std::runtime_error("disk gone"); });
  ASSERT_TRUE(failing);
  auto end = failing->join();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().thread_name, "failing");
  EXPECT_EQ(end.error().what, "disk gone");
  EXPECT_FALSE(failing->join()) << "a second join answers as the first";

  auto task = NamedTask<std::string>::spawn(threads_, waits_, "task", 0, [&] {
    waits_.sleep_for(std::chrono::milliseconds(30));
    return std::string("sealed");
  });
  ASSERT_TRUE(task);
  const std::uint64_t start = waits_.monotonic_ns();
  EXPECT_FALSE(task->wait_finished_until(start + 10 * kMs));
  EXPECT_EQ(waits_.monotonic_ns() - start, 10 * kMs);
  EXPECT_FALSE(task->finished());
  EXPECT_EQ(task->join().value(), "sealed");
  EXPECT_EQ(waits_.monotonic_ns() - start, 30 * kMs);
  EXPECT_TRUE(task->finished());
}

}  // namespace
}  // namespace kova::audio

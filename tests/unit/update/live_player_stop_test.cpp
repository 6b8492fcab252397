// Reaping and stopping the live-player host, with real host processes on the machine:
// the stop closes the input and waits, never kills, and puts a host that stays back.
#include <gtest/gtest.h>

#include <thread>

#include "unit/update/live_player_fixture.h"
#include "update/live_player_stop.h"

namespace kova::update {
namespace {

using namespace std::chrono_literals;

class LivePlayerStopTest : public testing::LivePlayerTest {
 protected:
  bool registered() {
    LockedHost locked(state_);
    return locked.slot().has_value();
  }
  Result<bool> reap() {
    LockedHost locked(state_);
    return reap_live_player_host(locked);
  }
  // Real time for a host to end on its own, looked at the way the launch looks.
  bool reaped_within(std::chrono::seconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
      auto running = reap();
      if (running && !*running) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(LivePlayerStopTest, ReapingLeavesARunningHostAndTakesOutAnExitedOne) {
  auto nothing = reap();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  start_registered_host(R"({"close_cancelled":true})");
  state_.closing = true;
  auto running = reap();
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_TRUE(*running);
  EXPECT_TRUE(state_.closing);

  // The end of its input makes the host leave; the next look reaps it.
  {
    LockedHost locked(state_);
    locked.slot()->input.reset();
  }
  ASSERT_TRUE(reaped_within(20s));
  EXPECT_FALSE(registered());
  EXPECT_FALSE(state_.closing);
  auto again = reap();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(LivePlayerStopTest, AStopClosesTheInputAndWaitsForTheHostToLeave) {
  start_registered_host("{}");
  state_.closing = true;
  ASSERT_TRUE(stop_live_player_host(clock_, state_));
  EXPECT_FALSE(registered());
  EXPECT_FALSE(state_.closing);
  EXPECT_FALSE(state_.stopping);
  // Nothing registered: the stop succeeds at once.
  EXPECT_TRUE(stop_live_player_host(clock_, state_));
}

TEST_F(LivePlayerStopTest, AHostThatStaysIsPutBackAndWaitedForAgain) {
  state_.limits.stop = 400ms;
  start_registered_host(R"({"ignore_eof":8})");
  const auto before = clock_.monotonic_ns();
  auto stopped = stop_live_player_host(clock_, state_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "组件未在 15 秒内完成退出，主程序暂未退出；未强杀组件");
  EXPECT_GE(clock_.monotonic_ns() - before, 400'000'000u);
  EXPECT_TRUE(registered());
  EXPECT_FALSE(state_.stopping);
  {
    LockedHost locked(state_);
    EXPECT_FALSE(locked.slot()->input) << "the input stays closed";
  }
  // Once the host has left on its own, the next stop finds it gone.
  state_.limits.stop = 20s;
  EXPECT_TRUE(stop_live_player_host(clock_, state_));
  EXPECT_FALSE(registered());
}

TEST_F(LivePlayerStopTest, AStopWhileAnotherRunsIsRefused) {
  state_.stopping = true;
  auto stopped = stop_live_player_host(clock_, state_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "正在等待组件退出");
  EXPECT_TRUE(state_.stopping);
}

TEST_F(LivePlayerStopTest, TheExitStopKeepsStoppingRaisedUntilTheFlagsAreLowered) {
  start_registered_host("{}");
  ASSERT_TRUE(stop_live_player_host_on_exit(clock_, state_));
  EXPECT_FALSE(registered());
  EXPECT_TRUE(state_.stopping);
  auto later = stop_live_player_host(clock_, state_);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "正在等待组件退出");
  lower_host_stopping(state_);
  EXPECT_TRUE(stop_live_player_host(clock_, state_));
}

struct ExitCase {
  const char* name;
  std::uint32_t code;
  const char* message;
};

class LivePlayerStopExitCodes : public LivePlayerStopTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LivePlayerStopExitCodes, AHostThatLeavesWithAFailureNamesItsCode) {
  start_registered_host(R"({"exit_code":)" + std::to_string(GetParam().code) + "}");
  auto stopped = stop_live_player_host(clock_, state_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, GetParam().message);
  EXPECT_TRUE(registered()) << "a failed wait puts the host back";
  EXPECT_FALSE(reap().value_or(true));
  EXPECT_FALSE(registered());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LivePlayerStopExitCodes,
    ::testing::Values(ExitCase{"Decimal", 3, "组件清理退出失败（exit code: 3），请检查组件诊断"},
                      ExitCase{"HighBitInHex", 0xC0000005u, "组件清理退出失败（exit code: 0xc0000005），请检查组件诊断"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::update

/*
 * Checks the timer tweak from saved target through apply, restart, re-apply and release, using a
 * simulated system timer that records a request per process. A target has to be saved before the
 * tweak can be applied. The saved configuration outlives a restart, the process's own request does
 * not, and reapply_timer_at_startup brings the two together again. Targets are given in
 * milliseconds, while the timer counts in units of 100 ns, so 0.5 ms appears as 5000 and the idle
 * 15.625 ms as 156250. The last test makes file queries fail one at a time and checks that timer
 * and configuration stay in step.
 */
#include <gtest/gtest.h>

#include "storage/data_folder.h"
#include "unit/games/failed_query_sweep.h"
#include "tweak_test_fixture.h"
#include "tweaks/measured/timer_config.h"
#include "tweaks/measured/timer_precision.h"
#include "tweaks/measured/timer_resolution.h"
#include "tweaks/transactions.h"

namespace kova::testing {
namespace {

class TimerPrecisionTest : public TweakTest {
 protected:
  // Asked for on each use rather than stored, since the tests restart the process.
  std::uint32_t self() { return host().processes().current_process_id(); }
};

TEST_F(TimerPrecisionTest, OwnedRequestIsReappliedAtStartupAndReleasedAtExit) {
  ASSERT_TRUE(tweaks::save_timer_precision_config(context(), 0.5));
  auto reply = tweaks::apply_tweak_by_id(context(), "timer_precision");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 5000u);

  // The new process starts without the old one's request until it re-applies it.
  restart_process();
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 156250u);
  auto reapplied = tweaks::reapply_timer_at_startup(context());
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  // The result has three outcomes: an error, true when a request was made again, and false when
  // there was nothing to re-apply.
  EXPECT_TRUE(*reapplied);
  EXPECT_EQ(host().ntdll_timer().request_of(self()), 5000u);

  ASSERT_TRUE(tweaks::release_timer_at_exit(context()));
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 156250u);
}

TEST_F(TimerPrecisionTest, SystemResolutionFollowsTheFinestLiveRequest) {
  const std::uint32_t game = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  // Another process asks for 1 ms and this one for 2 ms. The smaller number wins, so 10000 is in
  // force until the game exits, and then 20000.
  host().ntdll_timer().outside_request(game, 10000);
  ASSERT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, true, 20000));
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 10000u);
  machine().exit_process(game);
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 20000u);
  // The process asked Windows to honour its request in the background.
  EXPECT_EQ(machine().self_entry()->power_throttling_control, platform::kPowerThrottlingIgnoreTimerResolution);
}

TEST_F(TimerPrecisionTest, ReleasingARequestWindowsNeverSetCountsAsReleased) {
  ASSERT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, true, 10000));
  // The request disappears behind the application's back while its state still records one as
  // owned. The release must succeed anyway and clear that record.
  host().ntdll_timer().outside_request(self(), std::nullopt);
  EXPECT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, false, 0));
  EXPECT_FALSE(tweaks::read_owned_timer_request(context().state.timer).owned);
}

TEST_F(TimerPrecisionTest, ApplyWithoutTargetIsRefusedAndDisableHasNoDefault) {
  auto reply = tweaks::apply_tweak_by_id(context(), "timer_precision");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "尚无有效计时器目标值，请先扫描或在参数设置中输入");
  // 0.3 ms lies below the lower bound of 0.5. The message prints both bounds with four decimals.
  EXPECT_EQ(tweaks::validate_timer_target(0.3, 0.5, 15.625).error().message,
            "计时器参数必须在 0.5000–15.6250 ms 范围内");
}

// A saved configuration whose query fails is neither "no configuration" at start nor
// overwritten with the defaults by a new target: both stop with the query's text.
TEST_F(TimerPrecisionTest, AConfigurationThatCannotBeQueriedIsNeitherDefaultNorOverwritten) {
  const std::string path = *storage::data_file_path(platform().environment, tweaks::kTimerConfigFile);
  struct Case {
    const char* name;
    std::uint32_t fault;  // 0: no configuration saved
  };
  const Case cases[] = {{"absent", 0},
                        {"access denied", platform::win32::kAccessDenied},
                        {"held by another program", platform::win32::kSharingViolation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a process that holds no timer request and with no saved configuration.
    restart_process();
    (void)platform().files.delete_file(path);
    if (c.fault) {
      // Applying is what marks the saved configuration as enabled; saving alone leaves it off. The
      // restart then drops the request but keeps the file, which is the situation at a normal
      // start.
      ASSERT_TRUE(tweaks::save_timer_precision_config(context(), 0.5));
      ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "timer_precision"));
      restart_process();
    }
    const std::string before = c.fault ? read_host_file(path) : "";
    const std::string failure = "读取计时器配置失败: " + platform::os_error_text(platform::sys_error(c.fault));

    // A fault is spent by the first matching query, so it is armed again for the save below.
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
    auto reapplied = tweaks::reapply_timer_at_startup(context());
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
    auto saved = tweaks::save_timer_precision_config(context(), 1.0);
    if (!c.fault) {
      EXPECT_EQ(reapplied, false);
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_FALSE(saved->enabled);
      continue;
    }
    ASSERT_FALSE(reapplied);
    EXPECT_EQ(reapplied.error().message, failure);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, failure);
    // The save must stop before writing. A failed query taken for "no file" would replace the
    // user's settings with defaults.
    EXPECT_EQ(read_host_file(path), before) << "the saved configuration stays";
    EXPECT_FALSE(host().ntdll_timer().request_of(self()));

    // Turning the tweak off: whichever query fails, the timer and the saved "enabled"
    // go together: both as they were (the configuration's own read fails before
    // anything is released) or both off (a look after the restore failed).
    bool config_query_failed = false;
    // The loop lets skip queries succeed and fails the one after them, so successive rounds move
    // the failure through the whole turn-off. It ends with the first round in which the turn-off
    // finishes before reaching the query that was to fail.
    for (int skip = 0;; ++skip) {
      // Puts file and timer request back to the same starting point, whatever the previous round
      // left behind.
      write_host_file(path, before);
      ASSERT_TRUE(tweaks::reapply_timer_at_startup(context()));
      std::optional<Result<json::Value>> disabled;
      bool reached = false;
      {
        const OneFailedQuery failing(faults(), "GetFileAttributesExW", c.fault, skip);
        disabled = tweaks::disable_tweak(context(), "timer_precision", false);
        reached = failing.reached();
        // Clears a fault that was not reached, so that it cannot strike the checks or the next
        // round.
        faults().clear();
      }
      const bool timer_kept = host().ntdll_timer().request_of(self()) == 5000u;
      const bool enabled_kept = read_host_file(path) == before;
      if (!reached) {
        ASSERT_TRUE(*disabled) << disabled->error().message;
        EXPECT_FALSE(timer_kept || enabled_kept);
        break;
      }
      ASSERT_FALSE(*disabled) << "a turn-off that lost query " << skip << " succeeded";
      // Either both are kept or both are gone. A timer released while the file still says enabled
      // would come back at the next start.
      EXPECT_EQ(timer_kept, enabled_kept) << disabled->error().message;
      // Remembers that at least one round failed in the configuration's own read with the timer
      // untouched. Without this the loop could pass and not have covered that case.
      config_query_failed |= timer_kept && disabled->error().message == failure;
    }
    EXPECT_TRUE(config_query_failed);
  }
}

}  // namespace
}  // namespace kova::testing

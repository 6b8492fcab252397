/*
 * Runs numbered steps through recover_at_startup, makes chosen ones fail or throw, and checks
 * which ran, which lines were written and the final status. recover() builds the steps and gathers
 * those results into one RecoveryRun. The steps do no real recovery work, so the tests pin order,
 * message text and locking.
 */
#include "app/startup_recovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kova::app {
namespace {

struct RecoveryRun {
  std::vector<std::string> lines;
  std::vector<int> ran;
  // 1 after a run without failures, 2 once a step failed or threw.
  std::uint8_t status = 0;
};

// Steps 1..n; the ones in `failing` fail with "坏了 <n>", the ones in `throwing` throw.
RecoveryRun recover(int n, std::vector<int> failing, std::vector<int> throwing = {}, std::mutex* lock = nullptr) {
  RecoveryRun run;
  std::vector<RecoveryStep> steps;
  for (int i = 1; i <= n; ++i)
    steps.push_back({"步骤" + std::to_string(i) + "失败: ", lock, [&run, i, failing, throwing]() -> Result<void> {
                       // Recorded before the step can fail or throw, so a failed step still counts
                       // as run.
                       run.ran.push_back(i);
                       if (std::find(throwing.begin(), throwing.end(), i) != throwing.end())
                         throw std::runtime_error("boom");
                       if (std::find(failing.begin(), failing.end(), i) != failing.end())
                         return fail("坏了 " + std::to_string(i));
                       return {};
                     }});
  RecoveryStatusCell status;
  recover_at_startup(status, steps, [&](std::string_view line) { run.lines.emplace_back(line); });
  run.status = status.load();
  return run;
}

TEST(StartupRecovery, NoFailuresPassQuietly) {
  const RecoveryRun r = recover(15, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.ran.size(), 15u);
}

TEST(StartupRecovery, AFailureNeverStopsLaterSteps) {
  const RecoveryRun r = recover(15, {10});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.ran.size(), 15u);
  // One failure gives two lines: its label plus error text, then the closing line that repeats it.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"步骤10失败: 坏了 10", "启动恢复未通过，硬件写入保持关闭：步骤10失败: 坏了 10"}));
}

TEST(StartupRecovery, FailuresJoinInStepOrderAndAThrowIsAFailure) {
  const RecoveryRun r = recover(5, {4}, {2});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.ran, (std::vector<int>{1, 2, 3, 4, 5}));
  // Two failures give a line each, plus the closing line that joins them.
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], "步骤2失败: 步骤异常终止：boom");
  EXPECT_EQ(r.lines[2], "启动恢复未通过，硬件写入保持关闭：步骤2失败: 步骤异常终止：boom；步骤4失败: 坏了 4");
}

TEST(StartupRecovery, TheLockIsGivenBackEvenWhenAStepThrows) {
  std::mutex lock;
  recover(3, {}, {1, 2, 3}, &lock);
  EXPECT_TRUE(lock.try_lock());
  // A mutex must not be destroyed while held, so the successful try_lock is undone.
  lock.unlock();
}

}  // namespace
}  // namespace kova::app

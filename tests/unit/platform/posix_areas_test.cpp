// The real Linux areas: child programs, threads and the blocking pool.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>

#include "platform/posix/children.h"
#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"

namespace kova::platform::posix {
namespace {

TEST(PosixChildren, CollectsBothStreamsStdinAndTheExitCode) {
  PosixChildPrograms children;
  ChildRequest r;
  r.program = "/bin/sh";
  // cat ends only at end of input, so run must close the child's stdin before the message and exit
  // code 3 can appear.
  r.args = {"-c", "cat; echo \"err $KOVA_CHILD_VAR\" >&2; exit 3"};
  r.env = {{"KOVA_CHILD_VAR", "set"}};
  // cat writes back while it is still being fed. A parent that wrote all the input before reading
  // any output would block for good once both pipes were full.
  r.stdin_data = std::string(200'000, 'x');  // more than a pipe holds
  auto out = children.run(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->stdout_data.size(), 200'000u);
  EXPECT_EQ(out->stderr_data, "err set\n");
  EXPECT_FALSE(out->killed_at_time_limit);
}

TEST(PosixChildren, KillsAtTheTimeLimitAndReportsIt) {
  PosixChildPrograms children;
  ChildRequest r;
  r.program = "/bin/sh";
  // exec puts sleep in the shell's own process, so killing that process leaves no sleep behind
  // holding the output streams open.
  r.args = {"-c", "echo partial; exec sleep 30"};
  r.time_limit = std::chrono::milliseconds(200);
  auto out = children.run(r);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->killed_at_time_limit);
  EXPECT_NE(out->exit_code, 0);
}

TEST(PosixChildren, AMissingProgramIsAFailure) {
  PosixChildPrograms children;
  // A program that cannot be started is an error of run itself, not a result with an exit code.
  auto out = children.run({.program = "/no/such/program"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, win32::kFileNotFound);
}

TEST(PosixThreads, NamedThreadWithItsStackSize) {
  PosixThreads threads;
  std::string name;
  std::size_t stack = 0;
  auto t = threads.spawn("startup-recovery", 8 << 20, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    // This fills attr with the running thread's real values and may allocate, hence the destroy
    // below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t);
  (*t)->join();
  // Read only after the join, since the thread writes name and stack by reference. The
  // 16-character name loses its last letter.
  EXPECT_EQ(name, "startup-recover");  // Linux keeps 15 bytes
  // At least 8 MiB, because the system may round a stack size up.
  EXPECT_GE(stack, std::size_t{8} << 20);
}

TEST(ThreadTaskPool, RunsEveryTaskAndDropsTasksAfterShutdown) {
  PosixThreads threads;
  ThreadTaskPool pool(threads, 3);
  std::atomic<int> ran = 0;
  // One count for each task. Waiting for zero before the shutdown keeps the result independent of
  // what shutdown does with queued tasks.
  std::latch done(100);
  for (int i = 0; i < 100; ++i)
    pool.submit([&] {
      ++ran;
      done.count_down();
    });
  done.wait();
  pool.shutdown();
  // Had this task run, the count would be 101.
  pool.submit([&] { ++ran; });
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace kova::platform::posix

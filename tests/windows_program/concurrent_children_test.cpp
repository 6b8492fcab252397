// Children started on two threads at once: a quick run next to the start of a child
// that lives long. A run ends when its own child ends; it never waits for the other
// child, whatever streams that one was started with.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_host.h"
#include "windows_program/program_paths.h"

namespace concurrent_children {

using namespace kova::platform;

// The child the platform check plays: "sleep" waits two minutes, a number answers at once.
ChildRequest long_or_quick_child(const std::string& mode) {
  ChildRequest request;
  request.program = kova::testing::program_path("platform-check");
  request.args = {"--contract-child", mode};
  return request;
}

enum class LongChildStreams { pipes, null_device, output_file };

struct LongChildCase {
  const char* name;
  LongChildStreams streams;
};

class ConcurrentChildren : public ::testing::TestWithParam<LongChildCase> {};

TEST_P(ConcurrentChildren, ARunEndsWithItsOwnChildNotWithOneStartedBesideIt) {
  kova::platform::win32::Win32Host host;
  Platform& platform = host.platform();
  const auto temp = platform.environment.temp_folder();
  ASSERT_TRUE(temp);
  std::vector<std::unique_ptr<StartedChild>> long_children;
  std::vector<FileHandle> outputs;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    ChildRequest long_child = long_or_quick_child("sleep");
    if (GetParam().streams == LongChildStreams::pipes) long_child.pipe_streams = true;
    if (GetParam().streams == LongChildStreams::output_file) {
      const std::string path =
          *temp + "\\kova-concurrent-" + GetParam().name + "-" + std::to_string(round) + ".log";
      (void)platform.files.delete_file(path);
      auto file = platform.files.create_new(path);
      ASSERT_TRUE(file) << file.error().code;
      outputs.push_back(*file);
      long_child.output_file = *file;
    }
    // Both threads go at once, so the start falls inside the run's own start.
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false, run_ended = false;
    SysResult<ChildOutcome> outcome = sys_fail(0);
    std::thread runner([&] {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return go; });
      }
      outcome = platform.children.run(long_or_quick_child("0"));
      std::lock_guard lock(mutex);
      run_ended = true;
      changed.notify_all();
    });
    {
      std::lock_guard lock(mutex);
      go = true;
      changed.notify_all();
    }
    auto started = platform.children.start(long_child, kCreateNoWindow);
    ASSERT_TRUE(started) << started.error().code;
    long_children.push_back(std::move(*started));
    bool ended_in_time = false;
    {
      std::unique_lock lock(mutex);
      ended_in_time = changed.wait_for(lock, std::chrono::seconds(20), [&] { return run_ended; });
    }
    // A run held by the long children ends only with them.
    if (!ended_in_time)
      for (auto& child : long_children) (void)child->terminate(1);
    runner.join();
    EXPECT_TRUE(ended_in_time) << GetParam().name << ": the run waited for a child it did not start (round "
                               << round << ")";
    ASSERT_TRUE(outcome) << outcome.error().code;
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_data, "out:");
    EXPECT_EQ(outcome->stderr_data, "err");
    EXPECT_FALSE(outcome->killed_at_time_limit);
    if (!ended_in_time) break;
  }
  for (auto& child : long_children) {
    (void)child->terminate(1);
    (void)child->wait(std::chrono::minutes(1));
  }
  for (FileHandle file : outputs) (void)platform.files.close(file);
}

// The run's child hands its output pipe to a grandchild and ends at once: the run
// still ends by its time limit, with what came by then, while the grandchild lives on
// holding the pipe.
TEST(ChildRun, ARunEndsByItsTimeLimitWhenItsStreamsOutliveItsChild) {
  kova::platform::win32::Win32Host host;
  Platform& platform = host.platform();
  auto self = platform.children.current_executable();
  const auto temp = platform.environment.temp_folder();
  ASSERT_TRUE(self && temp);
  const std::string pid_file = *temp + "\\kova-left-grandchild.txt";
  (void)platform.files.delete_file(pid_file);
  ChildRequest request;
  request.program = *self;
  request.args = {"--leave-grandchild", kova::testing::program_path("platform-check"), pid_file};
  request.time_limit = std::chrono::seconds(3);
  std::mutex mutex;
  std::condition_variable changed;
  bool run_ended = false;
  SysResult<ChildOutcome> outcome = sys_fail(0);
  std::thread runner([&] {
    outcome = platform.children.run(request);
    std::lock_guard lock(mutex);
    run_ended = true;
    changed.notify_all();
  });
  bool ended_in_time = false;
  {
    std::unique_lock lock(mutex);
    ended_in_time = changed.wait_for(lock, std::chrono::seconds(20), [&] { return run_ended; });
  }
  auto grandchild_id = platform.files.read_file(pid_file);
  ASSERT_TRUE(grandchild_id) << "the child started no grandchild";
  HANDLE grandchild = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(*grandchild_id));
  ASSERT_NE(grandchild, nullptr) << GetLastError();
  // The run ended while the grandchild still held its pipe.
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(grandchild, 1);
  WaitForSingleObject(grandchild, 10'000);
  CloseHandle(grandchild);
  runner.join();
  EXPECT_TRUE(ended_in_time) << "the run waited for a process it did not start";
  ASSERT_TRUE(outcome) << outcome.error().code;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_FALSE(outcome->killed_at_time_limit);
  // The grandchild's own words may come after the child's.
  EXPECT_EQ(outcome->stdout_data.rfind("left", 0), 0u) << outcome->stdout_data;
  (void)platform.files.delete_file(pid_file);
}

INSTANTIATE_TEST_SUITE_P(LongChildKinds, ConcurrentChildren,
                         ::testing::Values(LongChildCase{"pipes", LongChildStreams::pipes},
                                           LongChildCase{"null_device", LongChildStreams::null_device},
                                           LongChildCase{"output_file", LongChildStreams::output_file}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace concurrent_children

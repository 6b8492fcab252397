// The real Linux areas: child programs, threads, the blocking pool and file metadata.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/posix/children.h"
#include "platform/posix/files.h"
#include "platform/posix/http_client.h"
#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"
#include "support/child_end.h"
#include "support/sim_test.h"

namespace kova::platform::posix {
namespace {

TEST(PosixChildren, CollectsBothStreamsStdinAndTheExitCode) {
  PosixChildPrograms children;
  ChildRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "cat; echo \"err $KOVA_CHILD_VAR\" >&2; exit 3"};
  r.env = {{"KOVA_CHILD_VAR", "set"}};
  r.stdin_data = std::string(200'000, 'x');  // more than a pipe holds
  auto out = children.run(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->stdout_data.size(), 200'000u);
  EXPECT_EQ(out->stderr_data, "err set\n");
  EXPECT_FALSE(out->killed_at_time_limit);
}

// The limit holds for the whole run: a child that closed both output streams and
// goes on running is killed at the limit too, not waited for.
TEST(PosixChildren, KillsAtTheTimeLimitAndReportsIt) {
  for (const char* script : {"echo partial; exec sleep 30", "echo partial; exec >&- 2>&- sleep 30"}) {
    SCOPED_TRACE(script);
    PosixChildPrograms children;
    ChildRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", script};
    r.time_limit = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    auto out = children.run(r);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->killed_at_time_limit);
    EXPECT_NE(out->exit_code, 0);
    EXPECT_EQ(out->stdout_data, "partial\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

// A stop ends the run also when it comes while the child writes nothing, after the
// child closed its output streams and went on running, and after the child ended
// while a program it started still holds its output. A tied child is killed at it; an
// untied one is left to finish, and the run does not wait for it. The ending of the
// starter (`end_runs`) is such a stop for every run. Each child would otherwise end
// well after the looks here, so a run that missed its stop fails them.
TEST(PosixChildren, AStopEndsTheRunWhateverTheChildHoldsOpen) {
  const std::string marker = testing::make_scratch_folder("child-stop") + "/running";
  struct Case {
    const char* script;
    bool tied;
    bool by_ending;
  };
  const Case cases[] = {
      {"echo partial; touch \"$1\"; exec sleep 10", true, false},
      {"echo partial; exec >&- 2>&-; touch \"$1\"; exec sleep 10", true, false},
      {"echo partial; sleep 5 & touch \"$1\"; exit 0", true, false},
      {"echo partial; touch \"$1\"; exec sleep 10", false, false},
      {"echo partial; exec >&- 2>&-; touch \"$1\"; exec sleep 10", false, false},
      {"echo partial; sleep 5 & touch \"$1\"; exit 0", false, false},
      {"echo partial; touch \"$1\"; exec sleep 10", true, true},
      {"echo partial; touch \"$1\"; exec sleep 10", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.tied ? ", tied" : ", untied") + (c.by_ending ? ", the ending" : ""));
    std::remove(marker.c_str());
    PosixChildPrograms children;
    std::stop_source stop;
    ChildRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", c.script, "sh", marker};
    r.time_limit = std::chrono::minutes(2);
    r.stop = stop.get_token();
    r.tied_to_starter = c.tied;
    std::thread stopper([&] {
      for (int looks = 0; looks < 30'000 && !std::ifstream(marker); ++looks) usleep(1000);
      if (c.by_ending) children.end_runs();
      else stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto out = children.run(r);
    stopper.join();
    ASSERT_TRUE(out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(out->killed_at_stop, c.tied);
    EXPECT_EQ(out->left_running_at_stop, !c.tied);
    EXPECT_FALSE(out->killed_at_time_limit);
    // A child that had ended by itself keeps its own code.
    if (c.tied && !std::string_view(c.script).ends_with("exit 0")) {
      EXPECT_EQ(out->exit_code, 128 + SIGKILL);
    }
  }
  // Once the starter is ending, a later run starts nothing.
  PosixChildPrograms children;
  children.end_runs();
  std::remove(marker.c_str());
  auto out = children.run({.program = "/bin/sh", .args = {"-c", "touch \"$1\"", "sh", marker}});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->stopped());
  EXPECT_FALSE(std::ifstream(marker));
}

TEST(PosixChildren, AMissingProgramIsAFailure) {
  PosixChildPrograms children;
  auto out = children.run({.program = "/no/such/program"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, win32::kFileNotFound);
}

// libcurl is loaded by the first request: a machine without it fails that request
// and every later one with what the loader said, and nothing else breaks.
TEST(PosixHttpClient, WithoutItsLibraryEveryRequestFailsWithTheLoadersText) {
  CurlHttpClient client("libkova-missing-curl.so.4");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto response = client.get({.url = "http://127.0.0.1:9/", .user_agent = "test"});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("HTTP 客户端不可用"), std::string::npos) << response.error().message;
    EXPECT_NE(response.error().message.find("libkova-missing-curl.so.4"), std::string::npos)
        << response.error().message;
  }
}

TEST(PosixFiles, LinkMetadataReportsTheLinkAndMetadataWhatItPointsTo) {
  const std::string dir = kova::testing::make_scratch_folder("PosixFiles");
  kova::testing::write_host_file(dir + "/file", "12345");
  (void)PosixFileSystem().create_directory(dir + "/folder");
  kova::testing::make_host_symlink(dir + "/file", dir + "/to-file");
  kova::testing::make_host_symlink(dir + "/folder", dir + "/to-folder");
  kova::testing::make_host_symlink(dir + "/gone", dir + "/dangling");
  struct Case {
    const char* name;
    bool follows;               // metadata finds something
    bool follows_to_directory;  // ... and it is a folder
    bool link;                  // link_metadata reports a link
    bool link_is_directory;
  };
  const Case cases[] = {
      {"file", true, false, false, false},     {"folder", true, true, false, true},
      {"to-file", true, false, true, false},   {"to-folder", true, true, true, false},
      {"dangling", false, false, true, false},
  };
  PosixFileSystem files;
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    auto followed = files.metadata(path);
    EXPECT_EQ(followed.has_value(), c.follows) << c.name;
    if (followed) {
      EXPECT_EQ(followed->is_directory, c.follows_to_directory) << c.name;
      EXPECT_FALSE(followed->is_symlink) << c.name;
    }
    auto own = files.link_metadata(path);
    ASSERT_TRUE(own) << c.name;
    EXPECT_EQ(own->is_symlink, c.link) << c.name;
    EXPECT_EQ(own->is_directory, c.link_is_directory) << c.name;
  }
  EXPECT_EQ(files.metadata(dir + "/file")->size, 5u);
  EXPECT_EQ(files.link_metadata(dir + "/none").error().code, win32::kFileNotFound);
  // The final path resolves links to what they name, folders included.
  const auto real_file = files.final_path(dir + "/file");
  ASSERT_TRUE(real_file);
  EXPECT_EQ(files.final_path(dir + "/to-file").value(), *real_file);
  EXPECT_EQ(files.final_path(dir + "/to-folder").value(), files.final_path(dir + "/folder").value());
  EXPECT_EQ(files.final_path(dir + "/dangling").error().code, win32::kFileNotFound);
  EXPECT_EQ(files.final_path("C:\\Games\\a.exe").error().code, win32::kFileNotFound);
  kova::testing::remove_tree(dir);
}

// Windows tells a name that cannot be made because a folder on the way is missing
// (ERROR_PATH_NOT_FOUND) from a missing file that was to be opened (ERROR_FILE_NOT_FOUND).
TEST(PosixFiles, EveryCreateInAMissingFolderIsPathNotFoundAndAMissingFileToOpenIsFileNotFound) {
  const std::string dir = kova::testing::make_scratch_folder("PosixFilesMissing");
  kova::testing::write_host_file(dir + "/there", "x");
  PosixFileSystem files;
  const std::string_view bytes = "data";
  const auto closed = [&](SysResult<FileHandle> file) -> SysResult<void> {
    if (!file) return std::unexpected(file.error());
    return files.close(*file);
  };
  const auto open = [&](Disposition disposition) {
    return [&, disposition](const std::string& path) {
      return closed(files.open_file(path, FileRights{.write = true}, FileRights{}, disposition));
    };
  };
  struct Case {
    const char* operation;
    std::function<SysResult<void>(const std::string& path)> call;
  };
  const Case creates[] = {
      {"write_whole", [&](const std::string& p) { return files.write_whole(p, bytes); }},
      {"append_once", [&](const std::string& p) { return files.append_once(p, bytes); }},
      {"copy_file", [&](const std::string& p) { return files.copy_file(dir + "/there", p); }},
      {"create_new", [&](const std::string& p) { return closed(files.create_new(p)); }},
      {"create_new_temporary", [&](const std::string& p) { return closed(files.create_new_temporary(p)); }},
      {"open_append_no_follow", [&](const std::string& p) { return closed(files.open_append_no_follow(p)); }},
      {"create_directory", [&](const std::string& p) { return files.create_directory(p); }},
      {"open_file create_new", open(Disposition::create_new)},
      {"open_file create_always", open(Disposition::create_always)},
      {"open_file open_always", open(Disposition::open_always)},
  };
  for (const Case& c : creates) {
    const auto made = c.call(dir + "/nope/deeper/x.json");
    ASSERT_FALSE(made) << c.operation;
    EXPECT_EQ(made.error().code, win32::kPathNotFound) << c.operation;
  }
  // Opens of a file that is not there, in a folder that is.
  const Case opens[] = {
      {"read_file",
       [&](const std::string& p) -> SysResult<void> {
         auto read = files.read_file(p);
         if (!read) return std::unexpected(read.error());
         return {};
       }},
      {"open_read_shared", [&](const std::string& p) { return closed(files.open_read_shared(p)); }},
      {"open_file open_existing", open(Disposition::open_existing)},
  };
  for (const Case& c : opens) {
    const auto opened = c.call(dir + "/absent.json");
    ASSERT_FALSE(opened) << c.operation;
    EXPECT_EQ(opened.error().code, win32::kFileNotFound) << c.operation;
  }
  kova::testing::remove_tree(dir);
}

// A file held with read sharing only: readers go on, every writer, rename and delete
// fails with a sharing violation (also in another process) until it is closed.
TEST(PosixFiles, AFileHeldWithReadSharingRefusesWritersRenamesAndDeletesUntilClosed) {
  const std::string dir = kova::testing::make_scratch_folder("PosixFilesHeld");
  const std::string held_path = dir + "/package.msi";
  const std::string other = dir + "/other";
  kova::testing::write_host_file(held_path, "checked bytes");
  kova::testing::write_host_file(other, "other bytes");
  PosixFileSystem files;
  auto held = files.open_read_shared(held_path);
  ASSERT_TRUE(held);
  EXPECT_EQ(files.handle_metadata(*held)->size, 13u);
  // A second reader with the same sharing and a plain read both go on.
  auto second = files.open_read_shared(held_path);
  ASSERT_TRUE(second);
  EXPECT_EQ(files.read_file(held_path).value(), "checked bytes");

  struct Attempt {
    const char* name;
    std::function<SysResult<void>()> run;
    std::uint32_t code = win32::kSharingViolation;
  };
  const std::string moved_away = dir + "/moved";
  const std::span<const char> bytes("x", 1);
  const Attempt attempts[] = {
      {"replace over it", [&] { return files.replace_file(other, held_path); }, win32::kAccessDenied},
      {"rename it away", [&] { return files.replace_file(held_path, moved_away); }},
      {"delete it", [&] { return files.delete_file(held_path); }},
      {"rewrite it", [&] { return files.write_whole(held_path, bytes); }},
      {"append to it", [&] { return files.append_once(held_path, bytes); }},
  };
  for (const auto& a : attempts) {
    auto outcome = a.run();
    ASSERT_FALSE(outcome) << a.name;
    EXPECT_EQ(outcome.error().code, a.code) << a.name;
  }
  // Another process meets the same refusal.
  const pid_t child = ::fork();
  if (child == 0) {
    auto removed = PosixFileSystem().delete_file(held_path);
    ::_exit(removed ? 0 : static_cast<int>(removed.error().code));
  }
  const kova::testing::ChildEnd deleter = kova::testing::await_child(child, std::chrono::seconds(60));
  EXPECT_TRUE(deleter.in_time) << "the other process's delete did not end within 60 s";
  EXPECT_EQ(WEXITSTATUS(deleter.status), static_cast<int>(win32::kSharingViolation));

  // The bytes read through the handle are the ones that were there.
  char buffer[64];
  auto n = files.read(*held, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "checked bytes");
  EXPECT_EQ(files.read(*held, buffer).value(), 0u);

  ASSERT_TRUE(files.close(*held));
  EXPECT_FALSE(files.delete_file(held_path)) << "the second reader still holds it";
  ASSERT_TRUE(files.close(*second));
  EXPECT_TRUE(files.replace_file(other, held_path));
  EXPECT_EQ(kova::testing::read_host_file(held_path), "other bytes");
  EXPECT_TRUE(files.delete_file(held_path));
  EXPECT_EQ(files.open_read_shared(held_path).error().code, win32::kFileNotFound);
  kova::testing::remove_tree(dir);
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
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t);
  (*t)->join();
  EXPECT_EQ(name, "startup-recover");  // Linux keeps 15 bytes
  EXPECT_GE(stack, std::size_t{8} << 20);
}

TEST(ThreadTaskPool, RunsEveryTaskAndDropsTasksAfterShutdown) {
  PosixThreads threads;
  ThreadTaskPool pool(threads, {.max_threads = 3});
  std::atomic<int> ran = 0;
  std::latch done(100);
  for (int i = 0; i < 100; ++i)
    pool.submit([&] {
      ++ran;
      done.count_down();
    });
  done.wait();
  pool.shutdown();
  pool.submit([&] { ++ran; });
  EXPECT_EQ(ran.load(), 100);
}

// Long tasks that hold their worker until released, and a count of tasks begun.
class Holds {
 public:
  std::function<void()> long_task() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++begun_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  std::function<void()> short_task() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++begun_;
      changed_.notify_all();
    };
  }
  // Bounded: false when fewer than `n` tasks began in time.
  bool begun_at_least(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return begun_ >= n; });
  }
  int begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  bool released_ = false;
};

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadTaskPool, AShortTaskRunsWhileEightLongOnesHoldTheirWorkers) {
  PosixThreads threads;
  ThreadTaskPool pool(threads);
  Holds holds;
  for (int i = 0; i < 8; ++i) pool.submit(holds.long_task());
  ASSERT_TRUE(holds.begun_at_least(8));
  pool.submit(holds.short_task());
  EXPECT_TRUE(holds.begun_at_least(9)) << "the short task queued behind the long ones";
  EXPECT_EQ(pool.worker_count(), 9u);
  holds.release();
}

TEST(ThreadTaskPool, AtTheCapTasksWaitForAWorkerAndStillRun) {
  PosixThreads threads;
  ThreadTaskPool pool(threads, {.max_threads = 2});
  Holds holds;
  for (int i = 0; i < 3; ++i) pool.submit(holds.long_task());
  ASSERT_TRUE(holds.begun_at_least(2));
  // Both workers are held, and there is no third one to start the last task.
  EXPECT_EQ(pool.worker_count(), 2u);
  EXPECT_EQ(holds.begun(), 2);
  holds.release();
  EXPECT_TRUE(holds.begun_at_least(3));
}

TEST(ThreadTaskPool, IdleWorkersEndAfterTheIdlePeriodAndTheNextTaskStartsOne) {
  PosixThreads threads;
  {
    ThreadTaskPool pool(threads, {.idle_period = std::chrono::nanoseconds(0)});
    Holds holds;
    for (int i = 0; i < 4; ++i) pool.submit(holds.long_task());
    ASSERT_TRUE(holds.begun_at_least(4));
    holds.release();
    EXPECT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
    pool.submit(holds.short_task());
    EXPECT_TRUE(holds.begun_at_least(5));
  }
  // Within the idle period the workers stay for the next burst; shutdown does not
  // wait the period out.
  ThreadTaskPool pool(threads, {.idle_period = std::chrono::hours(1)});
  Holds holds;
  for (int i = 0; i < 3; ++i) pool.submit(holds.long_task());
  ASSERT_TRUE(holds.begun_at_least(3));
  holds.release();
  EXPECT_EQ(pool.worker_count(), 3u);
  pool.shutdown();
  EXPECT_EQ(pool.worker_count(), 0u);
}

// Threads whose next start fails, as when the process is out of thread resources.
class RefusingThreads final : public Threads {
 public:
  bool refuse_next = true;
  SysResult<std::unique_ptr<Thread>> spawn(const std::string& name, std::size_t stack,
                                           std::function<void()> body) override {
    if (std::exchange(refuse_next, false)) return sys_fail(win32::kNotEnoughMemory);
    return real_.spawn(name, stack, std::move(body));
  }
  SysResult<void> spawn_detached(const std::string& name, std::size_t stack,
                                 std::function<void()> body) override {
    return real_.spawn_detached(name, stack, std::move(body));
  }

 private:
  PosixThreads real_;
};

TEST(ThreadTaskPool, ATaskWithoutAThreadWaitsForTheNextStartAndShutdownReleasesIt) {
  RefusingThreads threads;
  Holds holds;
  {
    ThreadTaskPool pool(threads);
    pool.submit(holds.short_task());
    EXPECT_EQ(pool.worker_count(), 0u);
    pool.submit(holds.short_task());  // this start succeeds and takes both
    EXPECT_TRUE(holds.begun_at_least(2));
  }
  threads.refuse_next = true;
  auto owned = std::make_shared<int>(0);
  ThreadTaskPool pool(threads);
  pool.submit([owned] {});
  pool.shutdown();
  EXPECT_EQ(owned.use_count(), 1) << "a dropped task keeps what it owns";
}

}  // namespace
}  // namespace kova::platform::posix

namespace kova::platform::posix {
namespace {

std::unique_ptr<StartedChild> start_shell(PosixChildPrograms& children, const std::string& script) {
  ChildRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", script};
  auto child = children.start(r, kCreateNoWindow);
  EXPECT_TRUE(child);
  return child ? std::move(*child) : nullptr;
}

TEST(PosixStartedChild, ExitCodeIsReadWithoutWaitingAndAfterTheEnd) {
  PosixChildPrograms children;
  auto done = start_shell(children, "exit 4");
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->wait(std::chrono::minutes(1)));
  EXPECT_EQ(done->exit_code().value(), std::optional<std::uint32_t>(4));
  // Ending a process that has exited counts as ended and keeps its code.
  EXPECT_TRUE(done->terminate(1));
  EXPECT_EQ(done->exit_code().value(), std::optional<std::uint32_t>(4));
}

TEST(PosixStartedChild, TerminatedChildEndsWithTheGivenCode) {
  PosixChildPrograms children;
  auto running = start_shell(children, "exec sleep 30");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->exit_code().value(), std::nullopt);
  ASSERT_TRUE(running->terminate(1));
  ASSERT_TRUE(running->wait(std::chrono::minutes(1)));
  EXPECT_EQ(running->exit_code().value(), std::optional<std::uint32_t>(1));
}

TEST(PosixStartedChild, StandardStreamsAreTheNullDevice) {
  PosixChildPrograms children;
  auto child = start_shell(children, "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && "
                                     "test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
                                     "test \"$(readlink /proc/$$/fd/2)\" = /dev/null");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait(std::chrono::minutes(1)));
  EXPECT_EQ(child->exit_code().value(), std::optional<std::uint32_t>(0));
}

TEST(PosixStartedChild, UsageIsReadWhileItRunsAndKeptAfterTheEnd) {
  PosixChildPrograms children;
  // Busy for a moment first, so its processor time is more than nothing.
  auto child = start_shell(children, "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done; exec sleep 30");
  ASSERT_TRUE(child);
  ChildUsage running;
  for (int tries = 0; tries < 200 && running.user_time_100ns + running.kernel_time_100ns == 0; ++tries) {
    auto seen = child->usage();
    ASSERT_TRUE(seen);
    running = *seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(running.peak_working_set_bytes, 0u);
  EXPECT_GT(running.user_time_100ns + running.kernel_time_100ns, 0u);

  ASSERT_TRUE(child->terminate(1));
  ASSERT_TRUE(child->wait(std::chrono::minutes(1)));
  const auto ended = child->usage();
  ASSERT_TRUE(ended);
  // The totals of the ended child cover what was seen while it ran.
  EXPECT_GE(ended->peak_working_set_bytes, running.peak_working_set_bytes);
  EXPECT_GE(ended->user_time_100ns + ended->kernel_time_100ns, running.user_time_100ns + running.kernel_time_100ns);
  EXPECT_EQ(child->usage()->user_time_100ns, ended->user_time_100ns);
}

TEST(PosixStartedChild, BothOutputStreamsGoToTheGivenFile) {
  const std::string folder = testing::make_scratch_folder("PosixStartedChild.OutputFile");
  PosixFileSystem files;
  auto log = files.create_new(folder + "/out.log");
  ASSERT_TRUE(log);
  ChildRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "echo out; echo err >&2; test \"$(readlink /proc/$$/fd/0)\" = /dev/null"};
  r.output_file = *log;
  PosixChildPrograms children;
  auto child = children.start(r, kCreateNoWindow);
  ASSERT_TRUE(child);
  ASSERT_TRUE(files.close(*log));
  ASSERT_TRUE((*child)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*child)->exit_code().value(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(*files.read_file(folder + "/out.log"), "out\nerr\n");
  testing::remove_tree(folder);
}

enum class Launch { start, run };
enum class StarterEnd { quits, is_killed };

// The starter, a forked copy of this process, runs a child that writes its id to
// `pid_file`, waits for `go_file` and ends with exit code 7; once the child has
// written its id the starter quits, or waits to be killed. Returns the starter's id.
pid_t fork_starter(Launch launch, bool tied, StarterEnd end, const std::string& pid_file, const std::string& go_file) {
  const pid_t starter = ::fork();
  if (starter != 0) return starter;
  ChildRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "echo $$ > " + pid_file + ".part && mv " + pid_file + ".part " + pid_file +
                      "; while [ ! -e " + go_file + " ]; do sleep 0.01; done; exit 7"};
  r.tied_to_starter = tied;
  r.time_limit = std::chrono::minutes(1);
  PosixChildPrograms children;
  std::unique_ptr<StartedChild> started;
  if (launch == Launch::start) {
    auto child = children.start(r, 0);
    if (!child) ::_exit(2);
    started = std::move(*child);
  } else {
    std::thread([&children, r] { (void)children.run(r); }).detach();
  }
  while (::access(pid_file.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (end == StarterEnd::is_killed) ::pause();
  ::_exit(0);
}

TEST(PosixStartedChild, ATiedChildEndsWithItsStarterHoweverItEndsAndAnUntiedOneLivesOn) {
  struct Case {
    Launch launch;
    bool tied;
    StarterEnd end;
  };
  const Case cases[] = {
      {Launch::start, true, StarterEnd::quits},    {Launch::start, true, StarterEnd::is_killed},
      {Launch::start, false, StarterEnd::quits},   {Launch::start, false, StarterEnd::is_killed},
      {Launch::run, true, StarterEnd::quits},      {Launch::run, true, StarterEnd::is_killed},
      {Launch::run, false, StarterEnd::quits},     {Launch::run, false, StarterEnd::is_killed},
  };
  const std::string folder = testing::make_scratch_folder("PosixStartedChild.TiedChildren");
  // The starter's orphans become children of this process, so their end can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.launch == Launch::start ? "start" : "run") << (c.tied ? " tied" : " untied")
                                      << (c.end == StarterEnd::quits ? ", the starter quits" : ", the starter is killed"));
    const std::string pid_file = folder + "/pid-" + std::to_string(n);
    const std::string go_file = folder + "/go-" + std::to_string(n++);
    const pid_t starter = fork_starter(c.launch, c.tied, c.end, pid_file, go_file);
    ASSERT_GT(starter, 0);
    std::string child_pid;
    for (int tries = 0; tries < 2000 && child_pid.empty(); ++tries) {
      std::ifstream in(pid_file);
      if (!(in >> child_pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const testing::ChildEnd starter_end = c.end == StarterEnd::quits
                                              ? testing::await_child(starter, std::chrono::seconds(20))
                                              : testing::end_child(starter, SIGKILL, std::chrono::seconds(20));
    EXPECT_TRUE(starter_end.in_time) << testing::wait_status_text(starter_end.status);
    ASSERT_FALSE(child_pid.empty()) << "the child never wrote its id";
    // Only a child that outlived its starter sees the go and ends on its own.
    std::ofstream(go_file).put('\n');
    const testing::ChildEnd child_end = testing::await_child(std::stoi(child_pid), std::chrono::seconds(20));
    EXPECT_TRUE(child_end.in_time);
    if (c.tied) {
      EXPECT_TRUE(WIFSIGNALED(child_end.status) && WTERMSIG(child_end.status) == SIGKILL)
          << testing::wait_status_text(child_end.status);
    } else {
      EXPECT_TRUE(WIFEXITED(child_end.status) && WEXITSTATUS(child_end.status) == 7)
          << testing::wait_status_text(child_end.status);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  testing::remove_tree(folder);
}

TEST(PosixChildren, NoChildInheritsADescriptorBeyondItsOwnStreams) {
  // Left open across an exec on purpose, as a library's descriptor may be.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  PosixChildPrograms children;
  for (const bool tied : {false, true}) {
    for (const char* kind : {"run", "start", "piped start"}) {
      SCOPED_TRACE(::testing::Message() << kind << (tied ? " tied" : " untied"));
      ChildRequest r;
      r.program = "/bin/sh";
      r.args = {"-c", "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && exit 1; exit 0"};
      r.tied_to_starter = tied;
      if (std::string_view(kind) == "run") {
        auto outcome = children.run(r);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->exit_code, 0);
        continue;
      }
      r.pipe_streams = std::string_view(kind) == "piped start";
      auto child = children.start(r, 0);
      ASSERT_TRUE(child);
      ASSERT_TRUE((*child)->wait(std::chrono::minutes(1)));
      EXPECT_EQ((*child)->exit_code().value(), std::optional<std::uint32_t>(0));
    }
  }
  ::close(leaked);
}

TEST(PosixStartedChild, AProgramThatCannotRunFailsTheStart) {
  PosixChildPrograms children;
  ChildRequest r;
  r.program = "/nonexistent/program";
  r.tied_to_starter = true;
  auto child = children.start(r, 0);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::platform::posix

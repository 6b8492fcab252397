// Processes and threads of the simulated machine: times that grow with the load,
// ids reused as Windows reuses them, handles that keep naming what they were
// opened on, and programs started without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "json/json.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_workloads.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

// One second in the 100 ns units of a FILETIME, in which the clock and the process times count.
constexpr std::uint64_t kSecond = 10'000'000;

// The load is a percentage of one processor: 80 held for 10 s makes 8 s of CPU time.
SimThread loaded(double load) { return SimThread{.workload = {.load = load}}; }

// The threads carry no ids, so the machine hands them out at the start; tests that need one look
// it up with threads_of.
SimProcess game(std::vector<SimThread> threads) {
  return {.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe", .threads = std::move(threads)};
}

class SimProcessesTest : public testing::SimTest {
 protected:
  // Fetched from platform() on each use rather than kept, so that a call after restart() reaches
  // the current platform.
  Processes& procs() { return platform().processes; }
  Priorities& prios() { return platform().priorities; }

  // A thread snapshot covers the whole machine, so the entries are filtered by owner. The
  // snapshot's handle is closed here, which the test that counts open handles at its end relies
  // on.
  std::vector<ToolhelpThreadEntry> threads_of(std::uint32_t pid) {
    auto snap = procs().create_thread_snapshot();
    EXPECT_TRUE(snap);
    std::vector<ToolhelpThreadEntry> out;
    // The walk stops at the first entry that comes back as an error, and the regular end of the
    // list is such an error too.
    for (auto e = procs().first_thread(*snap); e; e = procs().next_thread(*snap))
      if (e->owner_process_id == pid) out.push_back(*e);
    EXPECT_TRUE(procs().close_handle(*snap));
    return out;
  }
  // A failed open is recorded as a test failure and yields a default handle, so the caller goes on
  // instead of reading an empty result. The caller closes the handle.
  ThreadHandle open_thread(std::uint32_t tid, std::uint32_t access = kThreadQueryLimitedInformation) {
    auto h = procs().open_thread(tid, access);
    EXPECT_TRUE(h) << tid;
    return h.value_or(ThreadHandle{});
  }
};

TEST_F(SimProcessesTest, ThreadTimesAreTheIntegralOfTheirLoadAndAddUpInTheProcess) {
  const auto pid = machine().start_process(game({loaded(80), loaded(0)}));
  const auto threads = threads_of(pid);
  ASSERT_EQ(threads.size(), 2u);
  clock_.advance(std::chrono::seconds(10));

  std::uint64_t sum = 0;
  // Expects 8 s for the thread at load 80 over the 10 s and nothing for the idle one. The pairing
  // relies on the snapshot listing the threads in the order they were given.
  for (auto [entry, expected] : {std::pair{threads[0], 8 * kSecond}, std::pair{threads[1], std::uint64_t{0}}}) {
    const auto h = open_thread(entry.thread_id);
    const auto t = procs().thread_times(h);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kernel + t->user, expected);
    // Of the 8 s, 0.8 s are kernel time and 7.2 s user time.
    EXPECT_EQ(t->kernel, expected / 10);  // a tenth in the kernel
    EXPECT_EQ(t->exit, 0u);
    sum += t->kernel + t->user;
    EXPECT_TRUE(procs().close_handle(h));
  }
  const auto ph = procs().open_process(pid, kProcessQueryLimitedInformation);
  ASSERT_TRUE(ph);
  const auto pt = procs().process_times(*ph);
  EXPECT_EQ(pt->kernel + pt->user, sum);
  EXPECT_EQ(pt->exit, 0u);

  // A thread that ends keeps its time in the process's sum, and the process's end
  // stops every clock.
  machine().mutate([&](MachineState& s) { end_thread(s, threads[0].thread_id, clock_.precise_filetime()); });
  // The thread that just ended was the only one with a load, so these 5 s must add nothing: the
  // process stays at 8 s. Had the ended thread's time been dropped, the sum would fall to 0.
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(procs().process_times(*ph)->kernel + procs().process_times(*ph)->user, sum);
  // The ended thread is gone from the snapshot although its time still counts.
  EXPECT_EQ(threads_of(pid).size(), 1u);
}

TEST(SimWorkloads, RepeatingPhasesIntegrateExactly) {
  // One round lasts 4 s and uses 1 s + 3 s * 20 % = 1.6 s of CPU time, then the phases start over.
  const SimWorkload pulse{.phases = {{.seconds = 1, .load = 100}, {.seconds = 3, .load = 20}}};
  struct Case {
    double seconds;
    // The expected value is exact, in FILETIME units. For 9 s it is two full rounds, 3.2 s, plus
    // the first second of the third at full load, 4.2 s in all.
    std::uint64_t cpu;
  } cases[] = {{0.5, kSecond / 2}, {1, kSecond}, {2, kSecond + kSecond / 5}, {4, kSecond + 3 * kSecond / 5},
               {9, 2 * (kSecond + 3 * kSecond / 5) + kSecond}};
  for (const auto& c : cases)
    EXPECT_EQ(workload_cpu(pulse, static_cast<std::uint64_t>(c.seconds * kSecond)), c.cpu) << c.seconds;
  EXPECT_EQ(workload_cpu({.load = 250}, kSecond), kSecond);  // one thread, one processor at most
}

TEST_F(SimProcessesTest, ANewWorkloadKeepsTheTimeUsedSoFar) {
  const auto pid = machine().start_process(game({loaded(50)}));
  const auto tid = threads_of(pid).front().thread_id;
  clock_.advance(std::chrono::seconds(4));
  // Both changes are made in one mutation and take the current time, which marks where the old
  // rate ends and the new one begins.
  machine().mutate([&](MachineState& s) {
    SimProcess& p = *find_running(s, pid, clock_.precise_filetime());
    change_workload(p, p.threads.front(), {.load = 100}, clock_.precise_filetime());
    change_io_rate(p, {.read_bytes_per_s = 128 * 1024}, clock_.precise_filetime());
  });
  clock_.advance(std::chrono::seconds(2));
  const auto h = open_thread(tid);
  const auto t = procs().thread_times(h);
  // 4 s at load 50 and 2 s at load 100 give 2 s + 2 s. Applying the new load to the whole run
  // would give 6 s.
  EXPECT_EQ(t->kernel + t->user, 4 * kSecond);
  const auto ph = procs().open_process(pid, kProcessQueryLimitedInformation);
  const auto io = procs().io_counters(*ph);
  ASSERT_TRUE(io);
  // The rate counts from the moment it was set: 2 s at 128 KiB per second are 256 KiB.
  EXPECT_EQ(io->read_bytes, 256u * 1024);
  EXPECT_EQ(io->read_operations, 4u);  // one per 64 KiB
  EXPECT_EQ(io->write_bytes, 0u);
}

TEST_F(SimProcessesTest, AFailingThreadSnapshotIsAnErrorAndTheWalkEndsWithNoMoreFiles) {
  // An armed failure takes a single call: the same function works again on the next call, here and
  // for Thread32First below.
  faults().fail_next("CreateToolhelp32Snapshot", win32::kNotEnoughMemory);
  EXPECT_EQ(procs().create_thread_snapshot().error().code, win32::kNotEnoughMemory);
  faults().fail_next("Thread32First", win32::kInvalidParameter);
  auto snap = procs().create_thread_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(procs().first_thread(*snap).error().code, win32::kInvalidParameter);
  // The same snapshot is still usable after the failed call, and the walk starts from its first
  // entry.
  ASSERT_TRUE(procs().first_thread(*snap));
  // Starts at 1 for the entry first_thread has just returned.
  std::size_t walked = 1;
  SysResult<ToolhelpThreadEntry> e;
  while ((e = procs().next_thread(*snap))) ++walked;
  // The end of the list arrives as an error too, so a caller has to look at the code to tell it
  // from a walk that broke off.
  EXPECT_EQ(e.error().code, win32::kNoMoreFiles);
  EXPECT_GT(walked, 30u);  // the default machine's threads
  EXPECT_TRUE(procs().close_handle(*snap));
  EXPECT_EQ(procs().first_thread(*snap).error().code, win32::kInvalidHandle);
}

TEST_F(SimProcessesTest, ProcessesAndThreadsShareOneIdPool) {
  const auto pid = machine().start_process(game({loaded(0), loaded(0)}));
  const auto threads = threads_of(pid);
  std::set<std::uint32_t> ids{pid};
  for (const auto& t : threads) {
    // Windows hands out process and thread ids in multiples of four.
    EXPECT_EQ(t.thread_id % 4, 0u);
    ids.insert(t.thread_id);
  }
  // One process and two threads make three ids only if none of them coincide.
  EXPECT_EQ(ids.size(), 3u);
  // A given id that is in use is refused, one of an ended process is taken again.
  EXPECT_EQ(machine().start_process({.pid = threads[0].thread_id, .exe_name = "x.exe"}), 0u);
  machine().exit_process(pid);
  EXPECT_EQ(machine().start_process({.pid = pid, .exe_name = "x.exe"}), pid);
}

TEST_F(SimProcessesTest, AnOldHandleNeverReachesTheProcessThatReusedItsId) {
  const auto pid = machine().start_process(game({loaded(0)}));
  const auto old_tid = threads_of(pid).front().thread_id;
  // Opened with the set right, so that the refusal further down comes from the process having
  // ended and not from a right the handle lacks.
  auto old_process = procs().open_process(pid, kProcessQueryLimitedInformation | kProcessSetInformation);
  ASSERT_TRUE(old_process);
  const auto old_thread = open_thread(old_tid, kThreadQueryLimitedInformation | kThreadSetLimitedInformation);
  // Kept from before the exit, as the creation time is what tells the two holders of the id apart.
  const auto old_created = procs().process_times(*old_process)->creation;

  clock_.advance(std::chrono::seconds(2));
  machine().exit_process(pid, 3);
  // The same id again, and a thread that takes the old thread's id.
  machine().start_process({.pid = pid, .exe_name = "other.exe", .threads = {{.tid = old_tid}}});
  auto fresh = procs().open_process(pid, kProcessQueryLimitedInformation);
  ASSERT_TRUE(fresh);
  // The new process began 2 s later on the simulated clock, so its handle reads the new instance
  // and not the ended one.
  EXPECT_EQ(procs().process_times(*fresh)->creation, old_created + 2 * kSecond);

  // The old handle still reads the ended process and changes nothing.
  const auto old_times = procs().process_times(*old_process);
  // The ended process keeps its own creation time, exit time and exit code for as long as the old
  // handle is open, even though its id is in use again.
  EXPECT_EQ(old_times->creation, old_created);
  EXPECT_EQ(old_times->exit, old_created + 2 * kSecond);
  EXPECT_EQ(*procs().exit_code(*old_process), 3u);
  EXPECT_EQ(prios().set_priority_class(*old_process, priority::kHighClass).error().code, win32::kAccessDenied);
  // The refused change did not land on the new holder of the id.
  EXPECT_EQ(*prios().priority_class(*fresh), priority::kNormalClass);
  EXPECT_EQ(prios().set_thread_priority(old_thread, 1).error().code, win32::kAccessDenied);

  // The reused tid is told apart by its creation time.
  const auto new_thread = open_thread(old_tid);
  EXPECT_NE(procs().thread_times(new_thread)->creation, procs().thread_times(old_thread)->creation);
  EXPECT_EQ(*prios().thread_priority(new_thread), 0);
  for (auto h : {old_thread, new_thread}) EXPECT_TRUE(procs().close_handle(h));
  for (auto h : {*old_process, *fresh}) EXPECT_TRUE(procs().close_handle(h));
  // Covers the snapshots closed in threads_of as well as the four handles closed above.
  EXPECT_EQ(host().processes().open_handle_count(), 0u);
}

TEST_F(SimProcessesTest, PrioritiesReadBackExactlyWithinWhatWindowsAccepts) {
  const auto pid = machine().start_process(game({loaded(0)}));
  const auto tid = threads_of(pid).front().thread_id;
  auto p = procs().open_process(pid, kProcessQueryInformation | kProcessSetInformation);
  const auto t = open_thread(tid, kThreadQueryInformation | kThreadSetInformation);
  // Normal stands last so that it too is a change from the class before it, and the process ends
  // in the class it started with.
  for (std::uint32_t c : {priority::kIdleClass, priority::kBelowNormalClass, priority::kAboveNormalClass,
                          priority::kHighClass, priority::kNormalClass}) {
    ASSERT_TRUE(prios().set_priority_class(*p, c));
    EXPECT_EQ(*prios().priority_class(*p), c);
  }
  EXPECT_EQ(prios().set_priority_class(*p, 0x10).error().code, win32::kInvalidParameter);
  // The values from -2 to 2 and the extremes -15 and 15 are for any class. The cases -7, 3 and 6
  // are accepted in the realtime class only, and one step further out, -8 and 7 are refused in
  // both.
  struct Case {
    int value;
    bool normal_class, realtime_class;
  } cases[] = {{-15, true, true}, {-2, true, true}, {2, true, true}, {15, true, true},
               {-7, false, true}, {6, false, true}, {3, false, true}, {7, false, false}, {-8, false, false}};
  for (const auto& c : cases) {
    for (auto [cls, accepted] : {std::pair{priority::kNormalClass, c.normal_class},
                                 std::pair{priority::kRealtimeClass, c.realtime_class}}) {
      // Writes the class straight into the machine's state, so this loop depends on the thread
      // call alone and not on what set_priority_class would grant.
      machine().mutate([&](MachineState& s) { find_running(s, pid, clock_.precise_filetime())->priority_class = cls; });
      const auto set = prios().set_thread_priority(t, c.value);
      EXPECT_EQ(set.has_value(), accepted) << c.value << " in class " << cls;
      if (accepted) EXPECT_EQ(*prios().thread_priority(t), c.value);
      else EXPECT_EQ(set.error().code, win32::kInvalidParameter);
    }
  }
  // The snapshot shows the kernel level the thread runs at.
  machine().mutate([&](MachineState& s) { find_running(s, pid, clock_.precise_filetime())->priority_class = priority::kHighClass; });
  ASSERT_TRUE(prios().set_thread_priority(t, 1));
  // The high class has base level 13, and the relative priority 1 raises it to 14.
  EXPECT_EQ(threads_of(pid).front().base_priority, 14);
}

TEST_F(SimProcessesTest, TheCallingThreadIsAThreadOfTheOwnProcess) {
  const auto own = procs().current_process_id();
  const auto tid = procs().current_thread_id();
  EXPECT_EQ(procs().current_thread_id(), tid);
  std::uint32_t other = 0;
  // A real thread, joined at once: that makes reading the captured variable race-free and means
  // the thread has ended before the listing below.
  std::thread([&] { other = procs().current_thread_id(); }).join();
  EXPECT_NE(other, tid);
  ASSERT_TRUE(prios().set_current_thread_priority(priority::kThreadHighest));
  // The other thread ended with its real thread.
  const auto listed = threads_of(own);
  // Only threads still alive are listed, so the joined one must be missing even though it had been
  // given an id.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().thread_id, tid);
  const auto h = open_thread(tid);
  EXPECT_EQ(*prios().thread_priority(h), priority::kThreadHighest);
  EXPECT_EQ(*procs().process_id_of_thread(h), own);
  // A new run of the executable is a new process: its threads start over.
  restart();
  EXPECT_TRUE(threads_of(own).empty());
}

}  // namespace
}  // namespace kova::platform::sim

namespace kova::platform::sim {
namespace {

class SimSleeperTest : public testing::SimTest {
 protected:
  // Builds the PowerShell command line that the simulated program understands as a sleep of the
  // given number of seconds.
  ChildRequest sleeper(int seconds) {
    return {.program = platform().system_programs.system_directory() + "\\WindowsPowerShell\\v1.0\\powershell.exe",
            .args = {"-NoProfile", "-Command", "Start-Sleep -Seconds " + std::to_string(seconds)}};
  }
  // False also when the snapshot fails, but then the expectation has already marked the test as
  // failed.
  bool listed(std::uint32_t pid) {
    const auto snapshot = platform().processes.snapshot();
    EXPECT_TRUE(snapshot);
    return snapshot && std::any_of(snapshot->begin(), snapshot->end(), [&](auto& e) { return e.process_id == pid; });
  }
};

TEST_F(SimSleeperTest, ASleeperRunsUntilTerminated) {
  auto& procs = platform().processes;
  // Returns while the program is still running, with its id and with handles to its process and
  // first thread that the caller has to close.
  auto child = platform().system_programs.start(sleeper(30), kCreateNoWindow | priority::kNormalClass);
  ASSERT_TRUE(child);
  EXPECT_TRUE(listed(child->pid));
  EXPECT_EQ(*procs.exit_code(child->process), kStillActive);
  EXPECT_EQ(*procs.process_id_of_thread(child->thread), child->pid);
  // Copied into a local because the iterator found next points into it.
  const auto snapshot = *procs.snapshot();
  const auto entry = std::find_if(snapshot.begin(), snapshot.end(), [&](auto& e) { return e.process_id == child->pid; });
  EXPECT_EQ(entry->exe_file, u"powershell.exe");
  EXPECT_EQ(entry->parent_process_id, procs.current_process_id());
  EXPECT_EQ(*platform().priorities.priority_class(child->process), priority::kNormalClass);

  ASSERT_TRUE(procs.terminate(child->process, 1));
  // The process has already ended, so even a wait without a limit returns at once.
  EXPECT_EQ(*procs.wait(child->process, kInfinite), WaitOutcome::signaled);
  EXPECT_EQ(*procs.exit_code(child->process), 1u);
  EXPECT_FALSE(listed(child->pid));
  // A process that has ended cannot be terminated again; the refusal is access denied, not an
  // invalid handle.
  EXPECT_EQ(procs.terminate(child->process, 2).error().code, win32::kAccessDenied);
  EXPECT_TRUE(procs.close_handle(child->process));
  EXPECT_TRUE(procs.close_handle(child->thread));
}

TEST_F(SimSleeperTest, LeftAloneItEndsAfterItsSleep) {
  auto& procs = platform().processes;
  auto child = platform().system_programs.start(sleeper(30), kCreateNoWindow | priority::kHighClass);
  ASSERT_TRUE(child);
  EXPECT_EQ(*platform().priorities.priority_class(child->process), priority::kHighClass);
  // The wait moves the simulated clock by its full 10 s, which leaves 20 s of the sleep.
  EXPECT_EQ(*procs.wait(child->process, 10'000), WaitOutcome::timed_out);
  EXPECT_TRUE(listed(child->pid));
  const auto before = clock_.precise_filetime();
  EXPECT_EQ(*procs.wait(child->process, kInfinite), WaitOutcome::signaled);
  // The second wait ends exactly with the sleep: 30 s minus the 10 s already waited. No real time
  // has to pass for it.
  EXPECT_EQ(clock_.precise_filetime() - before, 20 * kSecond);
  EXPECT_EQ(*procs.exit_code(child->process), 0u);
  EXPECT_FALSE(listed(child->pid));
}

TEST_F(SimSleeperTest, WithoutPowerShellTheStartFails) {
  // Takes the program off the simulated machine by its path, so the start has no file to run.
  host().system_programs().uninstall(sleeper(1).program);
  EXPECT_EQ(platform().system_programs.start(sleeper(1), kCreateNoWindow).error().code, win32::kFileNotFound);
}

// A refusal armed for one program counts and takes that program's runs alone, however
// its path is spelled, while other programs run in between.
TEST_F(SimSleeperTest, AFaultNamingAProgramLeavesTheRunsOfOthersAlone) {
  auto& programs = platform().system_programs;
  const ChildRequest other{.program = programs.system_directory() + "\\schtasks.exe", .args = {"/Query"}};
  ChildRequest shouted = sleeper(1);
  // The same program with its file name in other letters, which must still match the name in the
  // fault.
  shouted.program = programs.system_directory() + "\\WindowsPowerShell\\v1.0\\PowerShell.EXE";
  // Arms error 5, access denied, for powershell.exe after one run that passes. The schtasks runs
  // in between do not count, so the second PowerShell run is the one refused.
  faults().arm_from_text("CreateProcessW:powershell.exe=5@1");
  EXPECT_TRUE(programs.run(other));
  EXPECT_TRUE(programs.start(sleeper(1), kCreateNoWindow));  // the one that passes
  EXPECT_TRUE(programs.run(other));
  auto refused = programs.run(shouted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win32::kAccessDenied);
  // The fault is used up by the one refusal.
  EXPECT_TRUE(programs.run(shouted));
}

}  // namespace
}  // namespace kova::platform::sim

namespace kova::platform::sim {
namespace {

// The DeviceGuard query as the machine's VBS status answers it, and a run that would
// outlast its time limit killed at the limit.
class SimDeviceGuardQueryTest : public testing::SimTest {
 protected:
  // Runs to its end or to the time limit and returns what was printed. A run that could not start
  // is reported and gives a default outcome.
  ChildOutcome query(std::chrono::milliseconds time_limit = std::chrono::seconds(10)) {
    ChildRequest request{
        .program = platform().system_programs.system_directory() + "\\WindowsPowerShell\\v1.0\\powershell.exe",
        .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                 "(Get-CimInstance -Namespace 'root\\Microsoft\\Windows\\DeviceGuard' -ClassName Win32_DeviceGuard "
                 "-ErrorAction Stop).VirtualizationBasedSecurityStatus"},
        .time_limit = time_limit};
    auto outcome = platform().system_programs.run(request);
    EXPECT_TRUE(outcome);
    return outcome.value_or(ChildOutcome{});
  }
  // Replaces the status and the hang flag together, so a later call without the flag also ends an
  // earlier hang.
  void answer(json::Value status, bool hang = false) {
    machine().mutate(MachineArea::boot, [&](MachineState& s) { s.device_guard = {std::move(status), hang}; });
  }
};

TEST_F(SimDeviceGuardQueryTest, EachStatusAsPowerShellPrintsIt) {
  struct Case {
    json::Value status;
    int exit_code;
    std::string out;
  };
  // Numbers print with a line end, text prints as it is. An empty string and null both leave
  // stdout empty, and only the exit code and the error text tell them apart.
  const Case cases[] = {{0, 0, "0\r\n"}, {2, 0, "2\r\n"}, {"abc", 0, "abc"}, {"", 0, ""}, {nullptr, 1, ""}};
  for (const Case& c : cases) {
    answer(c.status);
    const ChildOutcome o = query();
    EXPECT_EQ(o.exit_code, c.exit_code) << json::write_compact(c.status);
    EXPECT_EQ(o.stdout_data, c.out) << json::write_compact(c.status);
    // Error text has to be present exactly when the exit code is not 0.
    EXPECT_EQ(o.stderr_data.empty(), c.exit_code == 0) << json::write_compact(c.status);
  }
}

TEST_F(SimDeviceGuardQueryTest, AHangingQueryIsKilledAtItsTimeLimit) {
  answer(0, true);
  const std::uint64_t before = clock_.monotonic_ns();
  const ChildOutcome o = query(std::chrono::seconds(10));
  EXPECT_TRUE(o.killed_at_time_limit);
  EXPECT_EQ(o.stdout_data, "");
  // The run takes its limit to the nanosecond on the simulated clock, 10 s, so neither an early
  // kill nor a late one passes.
  EXPECT_EQ(clock_.monotonic_ns() - before, 10'000'000'000u);
  // A sleeper shorter than its limit ends on its own; a longer one is killed.
  const auto sleeper = [&](int seconds, int limit) {
    ChildRequest r{.program = platform().system_programs.system_directory() + "\\WindowsPowerShell\\v1.0\\powershell.exe",
                   .args = {"-NoProfile", "-Command", "Start-Sleep -Seconds " + std::to_string(seconds)},
                   .time_limit = std::chrono::seconds(limit)};
    return platform().system_programs.run(r).value_or(ChildOutcome{}).killed_at_time_limit;
  };
  // 2 s of sleep fit within the limit of 5 s, while the 6 s below do not.
  EXPECT_FALSE(sleeper(2, 5));
  EXPECT_TRUE(sleeper(6, 5));
}

}  // namespace
}  // namespace kova::platform::sim

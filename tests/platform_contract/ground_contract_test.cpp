// Clocks, the performance counter, random bytes, threads and the process environment,
// on every backend.
#include <atomic>
#include <set>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

using GroundContract = ContractTest;

TEST_F(GroundContract, ClocksReadARealDateAndMoveOnlyForward) {
  Clock& clock = platform().clock;
  // Later than 2020-01-01.
  EXPECT_GT(clock.unix_ms(), 1'577'836'800'000ull);
  const std::uint64_t before = clock.monotonic_ns();
  clock.sleep_for(std::chrono::milliseconds(2));
  // 2 ms is 2,000,000 ns. There is no upper bound, because a sleep may last longer on a busy
  // machine.
  EXPECT_GE(clock.monotonic_ns() - before, 2'000'000u);
  auto frequency = platform().timing.query_performance_frequency();
  ASSERT_TRUE(frequency);
  EXPECT_GT(*frequency, 0);
  const auto first = platform().timing.query_performance_counter();
  const auto second = platform().timing.query_performance_counter();
  ASSERT_TRUE(first && second);
  // Equal values are allowed: two reads in a row can fall within the same tick.
  EXPECT_GE(*second, *first);
}

TEST_F(GroundContract, RandomBytesDifferBetweenFills) {
  // Both start as zeros, so a fill that does nothing fails the checks below. With 32 random bytes
  // an equal pair by chance is out of the question in practice.
  std::array<std::uint8_t, 32> a{}, b{};
  platform().random.fill(a);
  platform().random.fill(b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
}

TEST_F(GroundContract, NamedThreadsRunTheirBodyAndJoin) {
  // Captured by reference, so it has to outlive the thread; it is read only after the join.
  std::atomic<int> ran = 0;
  auto thread = platform().threads.spawn("contract-worker", 256 * 1024, [&ran] { ran += 1; });
  ASSERT_TRUE(thread);
  // Holds whether or not the body has already finished: only the join ends it.
  EXPECT_TRUE((*thread)->joinable());
  (*thread)->join();
  EXPECT_FALSE((*thread)->joinable());
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(GroundContract, VariablesAreSetReadAndUnset) {
  Environment& env = platform().environment;
  const std::string name = "KOVA_CONTRACT_VARIABLE";
  // Needs the name to be unset at the start; the unset at the end keeps that true for a repeated
  // run in the same process.
  EXPECT_EQ(env.get_var(name), std::nullopt);
  // The character outside ASCII shows that the text survives any change of encoding on the way in
  // and out.
  env.set_var(name, "值 with spaces");
  EXPECT_EQ(env.get_var(name), "值 with spaces");
  // An empty value is still a set variable: it reads back as "", not as nullopt.
  env.set_var(name, "");
  EXPECT_EQ(env.get_var(name), "");
  env.unset_var(name);
  EXPECT_EQ(env.get_var(name), std::nullopt);
}

TEST_F(GroundContract, UserFoldersAreAbsoluteDrivePaths) {
  Environment& env = platform().environment;
  auto temp = env.temp_folder();
  ASSERT_TRUE(temp);
  // The temp folder ends with a backslash while the known folders below do not, so code that joins
  // a name has to treat the two differently.
  EXPECT_TRUE(temp->ends_with('\\')) << *temp;
  EXPECT_EQ(temp->substr(1, 2), ":\\") << *temp;
  for (const KnownFolder folder :
       {KnownFolder::RoamingAppData, KnownFolder::LocalAppData, KnownFolder::ProgramFiles}) {
    auto path = env.known_folder(folder);
    ASSERT_TRUE(path) << static_cast<int>(folder);
    EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
    EXPECT_FALSE(path->ends_with('\\')) << *path;
    EXPECT_TRUE(platform().files.metadata(*path).value_or(FileMetadata{}).is_directory) << *path;
  }
}

TEST_F(GroundContract, TheSystemTimerIsQueriedAndRequestedThroughNtdll) {
  // The library stays loaded until the last line, because the entry points found in it are used
  // throughout the test.
  auto ntdll = platform().libraries.load_library("ntdll.dll");
  ASSERT_TRUE(ntdll);
  auto query = platform().libraries.get_proc_address(*ntdll, "NtQueryTimerResolution");
  auto set = platform().libraries.get_proc_address(*ntdll, "NtSetTimerResolution");
  ASSERT_TRUE(query && set);
  const TimerResolutionQuery before = platform().ntdll_timer.query_timer_resolution(*query);
  ASSERT_TRUE(ntstatus::succeeded(before.status));
  // The finest resolution is the smallest interval; the one in force lies between.
  EXPECT_LE(before.minimum, before.current);
  EXPECT_LE(before.current, before.maximum);
  // Asks for the finest interval. With 5000 as the minimum and 156250 in force, for example, the
  // actual value may not come back above 156250.
  const TimerResolutionSet requested =
      platform().ntdll_timer.set_timer_resolution(*set, before.minimum, true);
  ASSERT_TRUE(ntstatus::succeeded(requested.status));
  EXPECT_LE(requested.actual, before.current);
  // Passing false withdraws the request, so the process does not keep the finer timer after this
  // test.
  EXPECT_TRUE(ntstatus::succeeded(
      platform().ntdll_timer.set_timer_resolution(*set, before.minimum, false).status));
  EXPECT_EQ(platform().libraries.get_proc_address(*ntdll, "NoSuchEntryPoint").error().code,
            win32::kProcNotFound);
  EXPECT_TRUE(platform().libraries.free_library(*ntdll));
}

TEST_F(GroundContract, AHighResolutionWaitableTimerSignalsAfterItsDueTime) {
  WaitableTimers& timers = platform().waitable_timers;
  auto timer = timers.create_timer(kCreateWaitableTimerHighResolution, kTimerAllAccess);
  ASSERT_TRUE(timer) << timer.error().code;
  // Taken before the timer is armed, so the measured span covers the whole wait.
  const std::uint64_t before = platform().clock.monotonic_ns();
  // The due time is in units of 100 ns: 20,000 of them are 2,000,000 ns.
  ASSERT_TRUE(timers.set_relative(*timer, 20'000));  // 2 ms
  ASSERT_TRUE(timers.wait(*timer));
  // The bound is 1.9 ms, leaving 0.1 ms for a difference between the timer and the clock that
  // measures it.
  EXPECT_GE(platform().clock.monotonic_ns() - before, 1'900'000u);
  EXPECT_TRUE(timers.close(*timer));
}

}  // namespace
}  // namespace kova::contract

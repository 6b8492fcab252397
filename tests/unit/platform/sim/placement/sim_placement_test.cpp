// Where the simulated machine runs the threads' load, as the performance counters
// report it, and the counters' own behaviour: size probes, the first collection of a
// rate, paths the machine does not have.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "unit/platform/profile_machine_test.h"

namespace kova::testing {
namespace {

using namespace std::chrono_literals;
using platform::PdhCounter;
using platform::PdhQuery;
namespace pdh = platform::pdh;

// Starts game processes with a fixed load per thread, restricts where those threads may run, and
// reads the load back through performance counters. Most tests follow one path: start a process,
// set CPU Sets or an affinity, take processor_time_now, compare the expected instances and hand
// the rest to expect_idle_except. Time passes for the counters when a test advances clock_, so two
// collections with an advance between them make up a measurement. The last two tests drive a query
// by hand to check rates, refusals and closed handles.
constexpr const char* kProcessorTime = "\\Processor Information(*)\\% Processor Time";

class SimPlacementTest : public ProfileMachineTest {
 protected:
  platform::Pdh& counters() { return platform().pdh; }

  // Uses EXPECT because the function returns a value, which ASSERT does not allow. After a refused
  // path the test therefore goes on with a default counter.
  PdhCounter add(PdhQuery query, const char* path) {
    PdhCounter counter;
    EXPECT_EQ(counters().add_english_counter(query, path, counter), pdh::kSuccess) << path;
    return counter;
  }
  // Every instance's value after two collections one second apart.
  std::map<std::string, double> processor_time_now() {
    // The query lives only for this call, so no measurement carries over into the next one.
    PdhQuery query;
    EXPECT_EQ(counters().open_query(query), pdh::kSuccess);
    const PdhCounter counter = add(query, kProcessorTime);
    // The first collection is only the baseline. Processor time is a rate and has no value until a
    // second collection closes the interval.
    EXPECT_EQ(counters().collect_query_data(query), pdh::kSuccess);
    clock_.advance(1s);
    EXPECT_EQ(counters().collect_query_data(query), pdh::kSuccess);
    // A size of zero is the probe: it fails with kMoreData but reports the buffer size the next
    // call must pass.
    const auto probe = counters().formatted_array(counter, pdh::kFmtDouble, 0);
    EXPECT_EQ(probe.status, pdh::kMoreData);
    const auto array = counters().formatted_array(counter, pdh::kFmtDouble, probe.buffer_size);
    EXPECT_EQ(array.status, pdh::kSuccess);
    // Nothing is collected between the two calls, so the probe and the filled array must agree on
    // the number of instances.
    EXPECT_EQ(array.item_count, probe.item_count);
    std::map<std::string, double> out;
    // Keyed by instance name, so a name reported twice would collapse into one entry and show up
    // in the tests that check the map's size.
    for (const auto& item : array.items) out[item.name] = item.value;
    EXPECT_EQ(counters().close_query(query), pdh::kSuccess);
    return out;
  }
  // The busy share of the logical processors the test did not load.
  void expect_idle_except(const std::map<std::string, double>& busy, const std::vector<std::string>& loaded) {
    // Looks only at instances that are in the map. A loaded name that is missing goes unnoticed
    // here; the callers catch it with at(), which throws.
    for (const auto& [name, value] : busy) {
      // Totals average in the loaded processors too, so the idle limit cannot apply to them.
      if (name.find("_Total") != std::string::npos) continue;
      if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) continue;
      EXPECT_LT(value, 1.0) << name << " carries only the machine's background load";
    }
  }
};

TEST_F(SimPlacementTest, AThreadUnderDefaultCpuSetsLoadsOnlyTheirProcessors) {
  const auto pid = start_game({100});
  // CPU Set ids start at 256 for processor 0 here, so 258 and 259 are the instances "0,2" and
  // "0,3".
  const std::vector<std::uint32_t> sets = {258, 259};
  ASSERT_TRUE(platform().cpu_sets.set_process_default_cpu_sets(open(pid), sets));
  const auto busy = processor_time_now();
  // One thread with a load of 100 is spread evenly over the two allowed processors, which gives 50
  // percent each.
  EXPECT_NEAR(busy.at("0,2"), 50.0, 1.0);
  EXPECT_NEAR(busy.at("0,3"), 50.0, 1.0);
  expect_idle_except(busy, {"0,2", "0,3"});
  EXPECT_TRUE(busy.contains("0,_Total"));
  EXPECT_TRUE(busy.contains("_Total"));
  EXPECT_EQ(busy.size(), 18u) << "16 processors, their group and all";
}

TEST_F(SimPlacementTest, SelectionAndAffinityDecideWhereTheLoadLands) {
  // One placement rule per case. An empty optional leaves that affinity untouched, and loaded
  // names the instances that share the single thread's load evenly.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> default_sets;
    std::vector<std::uint32_t> selected;
    std::optional<std::uint64_t> process_mask;
    std::optional<platform::GroupAffinity> thread_affinity;
    std::vector<std::string> loaded;
  };
  // Bit n of a mask is processor n, and a CPU Set id less 256 is its processor. In the second case
  // the sets give processors 0 to 3 and the mask 0x3 gives 0 and 1, so the load lands on those
  // two. In the third the sets mean 14 and 15 while 0x30 means 4 and 5; nothing overlaps and the
  // mask decides. In the fourth 0xC0 takes processors 6 and 7, although the process mask 0xF
  // covers only 0 to 3.
  const std::vector<Case> cases = {
      {"the thread's selection wins over the default", {258, 259}, {270}, {}, {}, {"0,14"}},
      {"default CPU Sets within the affinity", {256, 257, 258, 259}, {}, 0x3, {}, {"0,0", "0,1"}},
      {"no shared processor falls back to the affinity", {270, 271}, {}, 0x30, {}, {"0,4", "0,5"}},
      {"the thread's group affinity over the process's", {}, {}, 0xF, platform::GroupAffinity{0xC0, 0}, {"0,6", "0,7"}},
      {"no CPU Sets: the whole affinity", {}, {}, 0xF000, {}, {"0,12", "0,13", "0,14", "0,15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_profile("");
    const auto pid = start_game({100});
    const auto process = open(pid);
    // The process was started with one load and so has one thread; front() is the thread that
    // carries it.
    const auto thread = open_thread(tids_of(pid).front());
    auto& cpu = platform().cpu_sets;
    if (c.process_mask) { ASSERT_TRUE(cpu.set_process_affinity_mask(process, *c.process_mask)); }
    if (c.thread_affinity) { ASSERT_TRUE(cpu.set_thread_group_affinity(thread, *c.thread_affinity)); }
    // Both CPU Set calls run in every case, so an empty list must be accepted as well; it stands
    // for no restriction.
    ASSERT_TRUE(cpu.set_process_default_cpu_sets(process, c.default_sets));
    ASSERT_TRUE(cpu.set_thread_selected_cpu_sets(thread, c.selected));
    const auto busy = processor_time_now();
    // The expected share depends on how many processors are named: 100 percent for one, 50 for
    // two, 25 for the four of the last case.
    for (const std::string& name : c.loaded) EXPECT_NEAR(busy.at(name), 100.0 / c.loaded.size(), 1.0) << name;
    expect_idle_except(busy, c.loaded);
  }
}

TEST_F(SimPlacementTest, AProcessorIsBusyAtMostAllTheTime) {
  const auto pid = start_game({100, 100, 100});
  // All three threads are confined to processor 5 (261 less 256), a demand of 300 percent on one
  // processor.
  const std::vector<std::uint32_t> one = {261};
  ASSERT_TRUE(platform().cpu_sets.set_process_default_cpu_sets(open(pid), one));
  // Compared exactly, since the excess must be cut off at 100 and not merely come close to it.
  EXPECT_DOUBLE_EQ(processor_time_now().at("0,5"), 100.0);
}

TEST_F(SimPlacementTest, ASecondGroupReportsItsOwnInstances) {
  use_profile("two-group-workstation.json");
  const auto pid = start_game({100, 100});
  const auto tids = tids_of(pid);
  // Bits 0 to 35, one for each of the group's 36 processors. The shift needs the 64-bit type
  // because 36 is beyond the width of a 32-bit integer.
  const std::uint64_t whole_group = (std::uint64_t{1} << 36) - 1;
  auto& cpu = platform().cpu_sets;
  // The first thread moves to group 1 and selects its eleventh processor; the second
  // selects the same CPU Set but stays in group 0, where the affinity wins.
  const std::vector<std::uint32_t> eleventh_of_group_1 = {292 + 10};
  for (const auto tid : tids) ASSERT_TRUE(cpu.set_thread_selected_cpu_sets(open_thread(tid), eleventh_of_group_1));
  // Only the first thread changes group. For the second, the selected CPU Set shares no processor
  // with its affinity and is passed over.
  ASSERT_TRUE(cpu.set_thread_group_affinity(open_thread(tids[0]), {whole_group, 1}));
  const auto busy = processor_time_now();
  EXPECT_NEAR(busy.at("1,10"), 100.0, 0.5);
  // One full processor out of 36 makes a group average of about 2.8 percent.
  EXPECT_NEAR(busy.at("1,_Total"), 100.0 / 36, 0.5);
  // The second thread spreads over all of group 0, so the group's average and each of its
  // processors show the same 2.8 percent.
  EXPECT_NEAR(busy.at("0,_Total"), 100.0 / 36, 0.5);
  EXPECT_NEAR(busy.at("0,0"), 100.0 / 36, 0.5);
  // 72 processors, a total for each of the two groups and one for the whole machine.
  EXPECT_EQ(busy.size(), 72u + 3u);
}

TEST_F(SimPlacementTest, RatesNeedTwoCollectionsAndFollowTheWorkloads) {
  // Regrowth is given in bytes: 4096 * 100 a second is 100 pages of 4 KiB, the fault rate expected
  // further down.
  const auto pid = start_game({0}, {.bytes = 64 << 20, .full = 64 << 20, .floor = 8 << 20,
                                    .regrowth_bytes_per_s = 4096.0 * 100});
  // Sets the disk load directly in the machine's state. At 64 KiB an operation this is 40 reads a
  // second, and 1 MiB of writes makes 16 more.
  machine().mutate(platform::sim::MachineArea::processes, [&](platform::sim::MachineState& s) {
    for (auto& p : s.processes)
      if (p.pid == pid) p.io_rate = {.read_bytes_per_s = 64 * 1024 * 40, .write_bytes_per_s = 1 << 20};
  });
  PdhQuery query;
  ASSERT_EQ(counters().open_query(query), pdh::kSuccess);
  const auto queue = add(query, "\\PhysicalDisk(_Total)\\Current Disk Queue Length");
  const auto writes = add(query, "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec");
  const auto faults = add(query, "\\Memory\\Page Faults/sec");
  const auto processor = add(query, "\\Processor Information(_Total)\\% Processor Time");

  ASSERT_EQ(counters().collect_query_data(query), pdh::kSuccess);
  for (const PdhCounter rate : {writes, faults, processor}) {
    // The missing value is reported twice, as the call's own status and as the counter's cstatus,
    // and both have to say so.
    const auto first = counters().formatted_value(rate, pdh::kFmtDouble);
    EXPECT_EQ(first.status, pdh::kInvalidData);
    EXPECT_EQ(first.cstatus, pdh::kCstatusInvalidData);
  }
  // 56 operations a second (40 reads, 16 writes), each half a millisecond.
  EXPECT_NEAR(counters().formatted_value(queue, pdh::kFmtDouble).value, 56 * 0.0005, 1e-9)
      << "a count, not a rate: valid at once";

  // Must come before the clock moves, so that the faults of the regrowing working set fall between
  // the two collections.
  ASSERT_TRUE(platform().memory.empty_working_set(open(pid)));
  // Two seconds rather than one show that the results are divided by the elapsed time: 2 MiB
  // written still reads as 1 MiB a second, and 200 faults as 100.
  clock_.advance(2s);
  ASSERT_EQ(counters().collect_query_data(query), pdh::kSuccess);
  EXPECT_NEAR(counters().formatted_value(writes, pdh::kFmtDouble).value, 1 << 20, 1.0);
  EXPECT_NEAR(counters().formatted_value(faults, pdh::kFmtDouble).value, 100.0, 1.0)
      << "the trimmed working set faults its pages back";
  EXPECT_EQ(counters().formatted_value(processor, pdh::kFmtDouble).status, pdh::kSuccess);
  EXPECT_EQ(counters().close_query(query), pdh::kSuccess);
  // A closed handle is refused rather than answered with the last collected data.
  EXPECT_EQ(counters().collect_query_data(query), pdh::kInvalidHandle);
}

TEST_F(SimPlacementTest, PathsTheMachineLacksAreRefusedAsPdhRefusesThem) {
  PdhQuery query;
  ASSERT_EQ(counters().open_query(query), pdh::kSuccess);
  struct Case {
    const char* path;
    std::uint32_t status;
  };
  // Each path breaks one thing: an unknown counter of a real object, an unknown object, a missing
  // leading backslash, and an instance named on an object that has none. Each has its own status,
  // so the order of the checks shows.
  for (const Case& c : std::vector<Case>{
           {"\\Processor Information(*)\\% Idle Wishes", pdh::kCstatusNoCounter},
           {"\\Flux Capacitor(*)\\% Processor Time", pdh::kCstatusNoObject},
           {"Processor Information(*)\\% Processor Time", pdh::kCstatusBadCountername},
           {"\\Memory(_Total)\\Page Faults/sec", pdh::kCstatusNoInstance},
       }) {
    PdhCounter counter;
    EXPECT_EQ(counters().add_english_counter(query, c.path, counter), c.status) << c.path;
  }
  PdhCounter counter;
  // The path is one the other tests add successfully, so only the query handle can be the reason
  // for the refusal.
  EXPECT_EQ(counters().add_english_counter(PdhQuery{0x1}, kProcessorTime, counter), pdh::kInvalidHandle);
  EXPECT_EQ(counters().close_query(query), pdh::kSuccess);
}

}  // namespace
}  // namespace kova::testing

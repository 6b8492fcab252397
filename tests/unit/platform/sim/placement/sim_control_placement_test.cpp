// The outside control of placement and memory: CPU Sets, affinities and priorities set
// as another program would, read back by the program through its own calls; the
// machine's topology, load and memory lists as "show_system" reports them.
#include <gtest/gtest.h>

#include <chrono>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sim/machine/sim_control.h"
#include "unit/platform/control_requests.h"
#include "unit/platform/profile_machine_test.h"

namespace kova::testing {
namespace {


// Sends JSON requests to the simulated machine's control side and checks the answers, as well as
// what the program's own platform calls return, against exact values. Requests go through ask,
// which passes on the fixture's machine and fault set; started_pid and error_of build on it to
// start a process or pick out a refusal. Both sides work on the same machine, so a value written
// by a "set" request must turn up in a call on an opened handle and in "show". A process has to be
// started first, since the later requests name it by pid.
class SimControlPlacementTest : public ProfileMachineTest {
 protected:
  json::Value ask(const std::string& request) { return ask_control(machine(), &faults(), request); }
  std::string error_of(const std::string& request) { return refusal_of(ask(request)); }
  // The argument is spliced into the request unquoted, so it must be a complete JSON object. An
  // answer without a pid is recorded as a failure that doesn't stop the test, and the caller goes
  // on with pid 0.
  std::uint32_t started_pid(const std::string& process) {
    const auto answer = ask(R"({"op":"start","process":)" + process + "}");
    const json::Value* pid = answer.find("pid");
    EXPECT_TRUE(pid) << json::write_compact(answer);
    return pid ? static_cast<std::uint32_t>(pid->as_u64().value_or(0)) : 0;
  }
};

TEST_F(SimControlPlacementTest, ValuesSetFromOutsideReadBackThroughTheProgramsCalls) {
  const auto pid = started_pid(R"({"exe_name":"game.exe","image_path":"C:\\Games\\game.exe",
      "default_cpu_sets":[263,259,261],"threads":[{"workload":{"load":100}}]})");
  const auto tid = tids_of(pid).front();
  // Affinity 240 is 0xF0, processors 4 to 7, and the thread's mask 48 is 0x30, processors 4 and 5,
  // so the thread stays inside its process. Thread ids are object keys here, which is why the
  // number is put in quotes.
  const std::string set = R"({"op":"set","pid":)" + std::to_string(pid) +
                          R"(,"values":{"affinity":240,"io_priority":4,"memory_priority":0,"gpu_priority":5,
      "working_set":{"bytes":1048576,"full":2097152}},"threads":{")" + std::to_string(tid) +
                          R"(":{"selected_cpu_sets":[260],"group_affinity":{"group":0,"mask":48}}}})";
  const auto answer = ask(set);
  ASSERT_FALSE(answer.find("error")) << json::write_compact(answer);

  const auto process = open(pid);
  auto& cpu = platform().cpu_sets;
  // The ids are given out of numeric order so that a sorted list would fail; the capacity of 8
  // leaves room for all three.
  EXPECT_EQ(cpu.process_default_cpu_sets(process, 8).ids, (std::vector<std::uint32_t>{263, 259, 261}));
  EXPECT_EQ(cpu.process_affinity_mask(process)->process, 240u);
  EXPECT_EQ(cpu.thread_selected_cpu_sets(open_thread(tid), 8).ids, std::vector<std::uint32_t>{260});
  EXPECT_EQ(cpu.thread_group_affinity(open_thread(tid)), (platform::GroupAffinity{48, 0}));
  const auto io = platform().ntdll_information.query_information_process(platform::EntryPoint{0x7FFA00001030}, process,
                                                                         platform::kProcessIoPriority, 4);
  EXPECT_EQ(io.buffer[0], 4u) << "critical I/O, which only the system's own components hold";
  EXPECT_EQ(platform().memory.process_memory_priority(process), 0u);
  EXPECT_EQ(platform().gpu.process_scheduling_priority_class(process).priority_class, 5);
  // The current size is what the call reports, not the 2097152 given as "full". The clock isn't
  // advanced in between.
  EXPECT_EQ(platform().memory.process_memory_info(process)->working_set_size, 1048576u);

  // The shown process holds the same values.
  const auto shown = ask(R"({"op":"show","pid":)" + std::to_string(pid) + "}");
  // Comparing the list as text checks the order of the ids as well as their values.
  EXPECT_EQ(json::write_compact(*shown.find("process")->find("default_cpu_sets")), "[263,259,261]");
  EXPECT_EQ(shown.find("process")->find("affinity")->as_u64(), 240u);
}

// The kernel stores whatever 32-bit class another program hands it, above Realtime
// too; the program reads it back exactly (as the signed enumeration value).
TEST_F(SimControlPlacementTest, AnyGpuClassSetFromOutsideReadsBackExactly) {
  const auto pid = started_pid(R"({"exe_name":"game.exe","threads":[{}]})");
  const auto process = open(pid);
  // 6 is the first value above Realtime, and the last two are the largest signed and unsigned
  // 32-bit numbers. 0xFFFFFFFF is sent as 4294967295, is -1 as a signed 32-bit value, and equals
  // 4294967295 again after the cast below.
  for (const std::uint32_t value : {0u, 5u, 6u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const auto answer = ask(R"({"op":"set","pid":)" + std::to_string(pid) + R"(,"values":{"gpu_priority":)" +
                            std::to_string(value) + "}}");
    ASSERT_FALSE(answer.find("error")) << json::write_compact(answer);
    const auto read = platform().gpu.process_scheduling_priority_class(process);
    EXPECT_EQ(read.status, 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(read.priority_class), value);
  }
}

TEST_F(SimControlPlacementTest, RefusedValuesChangeNothing) {
  const auto pid = started_pid(R"({"exe_name":"game.exe","threads":[{}]})");
  const std::string prefix = R"({"op":"set","pid":)" + std::to_string(pid) + R"(,"values":)";
  // The whole process is captured as text before the first refusal and compared after the last, so
  // a value stored by any of the refused requests would show.
  const std::string before = json::write_compact(ask(R"({"op":"show","pid":)" + std::to_string(pid) + "}"));
  struct Case {
    std::string values;
    std::string error;
  };
  // 65536 is bit 16, one past the 16 processors of the default machine, and 4294967296 is one more
  // than 32 bits can hold. The first and last rows pair a valid value with a bad one: neither CPU
  // Set 259 nor io_priority 1 may be stored when its neighbour is refused.
  for (const Case& c : std::vector<Case>{
           {R"({"default_cpu_sets":[259,3]})", "CPU Set 3 refused (error 87)"},
           {R"({"affinity":0})", "affinity 0 refused (error 87)"},
           {R"({"affinity":65536})", "affinity 65536 refused (error 87)"},
           {R"({"io_priority":5})", "io_priority 5 refused (0xC000000D)"},
           {R"({"gpu_priority":4294967296})", "gpu_priority must be a 32-bit number"},
           {R"({"gpu_priority":-1})", "gpu_priority must be a 32-bit number"},
           {R"({"io_priority":1,"default_cpu_sets":[999]})", "CPU Set 999 refused (error 87)"},
       }) {
    EXPECT_EQ(error_of(prefix + c.values + "}"), c.error) << c.values;
  }
  EXPECT_EQ(json::write_compact(ask(R"({"op":"show","pid":)" + std::to_string(pid) + "}")), before);
  // A bad value in a start request is refused too, and the message names the thread by its
  // position in the list, as there is no tid to give.
  EXPECT_EQ(error_of(R"({"op":"start","process":{"exe_name":"x.exe","threads":[{"selected_cpu_sets":[12]}]}})"),
            "thread 0: CPU Set 12 refused (error 87)");
}

TEST_F(SimControlPlacementTest, ShowSystemReportsTopologyLoadAndMemoryThatOtherProgramsMove) {
  use_profile("hybrid-laptop.json");
  // The figures are tiny so the report can be checked by hand: available is 100 + 200 + 50 = 350,
  // standby is 200 + 50 = 250, and the commit limit is 1000 + 500 = 1500.
  machine().mutate(platform::sim::MachineArea::memory, [](platform::sim::MachineState& s) {
    s.memory = {.total_physical = 1000, .page_file = 500, .free = 100, .standby = 200, .standby_low_priority = 50,
                .modified = 40, .system_commit = 300};
  });
  // One fully loaded thread confined to CPU Set 272 must keep logical processor 16 busy. The
  // working set stands 300 above its floor of 100, which is what the trim below can take.
  const auto pid = started_pid(R"({"exe_name":"game.exe","default_cpu_sets":[272],"threads":[{"workload":{"load":100}}],
      "working_set":{"bytes":400,"full":400,"floor":100}})");
  clock_.advance(std::chrono::seconds(2));
  const auto system = ask(R"({"op":"show_system"})");
  const auto& sets = *system.find("cpu_sets")->as_array();
  // A fatal check, because the next ones index element 16.
  ASSERT_EQ(sets.size(), 24u);
  EXPECT_EQ(json::write_compact(sets[16]),
            R"({"id":272,"group":0,"logical_index":16,"core_index":16,"efficiency_class":0,"parked":false,"allocated":false})");
  EXPECT_EQ((*system.find("processors")->as_array())[16].find("busy_percent")->as_f64(), 100.0);
  EXPECT_EQ(json::write_compact(*system.find("memory")),
            R"({"total_physical":1000,"available_physical":350,"free":100,"standby":250,"modified":40,)"
            R"("commit_total":300,"commit_limit":1500})");

  const auto trimmed = ask(R"({"op":"memory","action":"trim","pid":)" + std::to_string(pid) + "}");
  EXPECT_EQ(trimmed.find("memory")->find("standby")->as_u64(), 550u) << "300 trimmed, none of it dirty";
  const auto purged = ask(R"({"op":"memory","action":"purge","list":"standby"})");
  // The purge takes both standby priorities: 100 free + 550 standby = 650.
  EXPECT_EQ(purged.find("memory")->find("free")->as_u64(), 650u);
  EXPECT_EQ(error_of(R"({"op":"memory","action":"purge","list":"everything"})"),
            R"("list" must be "standby", "low_priority_standby" or "modified")");
}

}  // namespace
}  // namespace kova::testing

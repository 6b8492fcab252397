// The CPU Sets and hard affinity round trips on a disposable child of the simulated
// machine, through the runtime probe's dispatch: what each writes and reads back,
// and where each refuses to run.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "games/probes/probe_request.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::games::probes {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

// Drives the probes the way a caller does, from a JSON request to a report variant. Failures come
// back on two levels: an error result means the probe refused to run, while a report with
// supported set to false records what it found.
class CpuChildProbesTest : public testing::GamesTest {
 protected:
  Result<RuntimeProbeReport> run(const std::string& capability) {
    // The capability goes into the JSON text unescaped, so it has to be a plain name. EXPECT is
    // used because ASSERT needs a function that returns void.
    auto decoded = json::decode_text<RuntimeProbeRequest>(R"({"capability":")" + capability + R"("})");
    EXPECT_TRUE(decoded) << capability;
    return runtime_probe(built_probe_entry_points(context()), *decoded);
  }
  bool child_running(std::uint32_t pid) {
    // Exit times are compared with the simulated clock: zero means no exit is recorded, and a time
    // still ahead means the process has not ended yet. A pid that is not in the list counts as not
    // running.
    const std::uint64_t now = clock_.precise_filetime();
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.exit_filetime == 0 || p.exit_filetime > now;
      return false;
    });
  }
  // Counts the program runs since the machine was set up, so a test that has already started
  // children compares before and after.
  std::size_t children_started() { return host().system_programs().runs().size(); }
  // The machine's processors: `count` in group 0, then `second_group` in group 1.
  void set_processors(std::uint32_t count, std::uint32_t second_group = 0) {
    // Logical indexes restart in the second group: with 36 + 36, the set at i = 36 gets id 292,
    // group 1 and index 0. An index has to be unique just within its group.
    machine().mutate([&](MachineState& s) {
      s.cpu_sets.clear();
      for (std::uint32_t i = 0; i < count + second_group; ++i) {
        const bool first = i < count;
        s.cpu_sets.push_back({.id = 256 + i, .group = static_cast<std::uint16_t>(first ? 0 : 1),
                              .logical_index = static_cast<std::uint8_t>(first ? i : i - count)});
      }
    });
    // Keeps the fixture's topology at the same processor count as the simulated machine.
    set_uniform_topology(count + second_group);
  }
};

TEST_F(CpuChildProbesTest, BothRoundTripsNarrowByOneAndRestoreOnTheDefaultMachine) {
  auto sets = run("cpu_sets_round_trip");
  ASSERT_TRUE(sets) << sets.error().message;
  const auto& s = std::get<CpuSetsProbeReport>(*sets);
  Ids target;
  // The machine's sixteen sets are 256 to 271, and the probe narrows by leaving out the last one.
  for (std::uint32_t id = 256; id <= 270; ++id) target.push_back(id);
  EXPECT_TRUE(s.supported) << json::write_compact(encode_probe_report(*sets));
  EXPECT_EQ(s.topology_cpu_sets, 16u);
  EXPECT_EQ(s.processor_groups, 1u);
  // An empty list means the process has no CPU Sets assigned, which is a real reading. The restore
  // has to bring back that empty state, not a list naming all sixteen sets.
  EXPECT_EQ(s.original_cpu_set_ids, Ids{});
  EXPECT_EQ(s.target_cpu_set_ids, target);
  EXPECT_EQ(s.readback_cpu_set_ids, target);
  EXPECT_EQ(s.restored_cpu_set_ids, Ids{});
  EXPECT_FALSE(child_running(s.child_pid));
  EXPECT_TRUE(json::write_compact(encode_probe_report(*sets)).starts_with(R"({"kind":"cpu_sets","report":{)"));

  auto hard = run("hard_affinity_round_trip");
  ASSERT_TRUE(hard) << hard.error().message;
  const auto& h = std::get<HardAffinityProbeReport>(*hard);
  EXPECT_TRUE(h.supported) << json::write_compact(encode_probe_report(*hard));
  EXPECT_EQ(h.original_mask, "0x000000000000FFFF");
  EXPECT_EQ(h.system_mask, "0x000000000000FFFF");
  // Sixteen processors fill the low sixteen bits, FFFF. Dropping the highest, bit 15, leaves 7FFF.
  EXPECT_EQ(h.target_mask, "0x0000000000007FFF");
  EXPECT_EQ(h.readback_mask, "0x0000000000007FFF");
  EXPECT_EQ(h.restored_mask, "0x000000000000FFFF");
  // The pid is optional here because this probe can finish without starting a child, so it is
  // checked before it is dereferenced.
  ASSERT_TRUE(h.child_pid);
  EXPECT_FALSE(child_running(*h.child_pid));
  const auto runs = host().system_programs().runs();
  // One child for each of the two probes.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.back().program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST_F(CpuChildProbesTest, RefusalsWhereTheChildCouldNotKeepTwoProcessors) {
  // Narrowing by one must leave at least two processors, so three are the minimum.
  set_processors(2);
  auto sets = run("cpu_sets_round_trip");
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.error().message, "CPU Sets 探针至少需要 3 个逻辑处理器");
  EXPECT_EQ(children_started(), 0u);
  // This probe needs a child before it can read the mask, so too few processors become a finding
  // in the report: the pid and the original mask 3 are there, but no target was worked out.
  auto few = run("hard_affinity_round_trip");
  ASSERT_TRUE(few) << few.error().message;
  const auto& f = std::get<HardAffinityProbeReport>(*few);
  EXPECT_FALSE(f.supported);
  EXPECT_TRUE(f.child_pid);
  EXPECT_EQ(f.original_mask, "0x0000000000000003");
  EXPECT_EQ(f.target_mask, std::nullopt);
  EXPECT_EQ(f.unsupported_reason, "可用亲和性不足 3 个逻辑处理器，无法在保留至少 2 个处理器时完成安全探针");

  // Each group of 36 would fit into a 64-bit mask, but the machine has 72 processors in two
  // groups, so the probe stops before it starts a child or reads a mask.
  set_processors(36, 36);
  const std::size_t before = children_started();
  auto groups = run("hard_affinity_round_trip");
  ASSERT_TRUE(groups) << groups.error().message;
  const auto& g = std::get<HardAffinityProbeReport>(*groups);
  EXPECT_EQ(g.child_pid, std::nullopt);
  EXPECT_EQ(g.processor_groups, 2u);
  EXPECT_EQ(g.active_processors_group_0, 36u);
  EXPECT_TRUE(g.unsupported_reason && g.unsupported_reason->find("64 位") != std::string::npos);
  EXPECT_EQ(g.original_mask, std::nullopt);
  EXPECT_EQ(children_started(), before) << "no child on a machine one mask cannot say";
}

TEST_F(CpuChildProbesTest, AFailedChangeIsAFindingAndTheRestoreStillRuns) {
  // The failure hits the first call, which is the apply. The report still comes back as a success
  // that carries the error text.
  faults().fail_next("SetProcessAffinityMask", platform::win32::kAccessDenied);
  auto hard = run("hard_affinity_round_trip");
  ASSERT_TRUE(hard) << hard.error().message;
  const auto& h = std::get<HardAffinityProbeReport>(*hard);
  EXPECT_FALSE(h.supported);
  EXPECT_TRUE(h.apply_error && h.apply_error->starts_with("设置硬亲和性失败: ")) << h.apply_error.value_or("-");
  // No value means the read-back was never made, unlike an empty list, which is a reading. The
  // restored mask is present because the restore runs even after a failed apply.
  EXPECT_EQ(h.readback_mask, std::nullopt);
  EXPECT_EQ(h.restored_mask, "0x000000000000FFFF");

  faults().fail_next("SetProcessDefaultCpuSets", platform::win32::kAccessDenied);
  auto sets = run("cpu_sets_round_trip");
  ASSERT_TRUE(sets) << sets.error().message;
  const auto& s = std::get<CpuSetsProbeReport>(*sets);
  EXPECT_EQ(s.apply_error, "设置进程 CPU Sets 失败");
  EXPECT_EQ(s.readback_cpu_set_ids, std::nullopt);
  EXPECT_EQ(s.restored_cpu_set_ids, Ids{});
  EXPECT_FALSE(s.supported);
}

// A placement another program changes right after the write proves nothing: the exact
// read-back names the step that did not stick, and the round trip is not supported.
TEST_F(CpuChildProbesTest, APlacementThatReadsBackOtherwiseIsNotSupported) {
  struct Case {
    const char* capability;
    const char* fault;
    std::optional<std::string> apply_error;
    std::optional<std::string> restore_error;
  };
  // The plain form changes the placement after the first write, the apply. The form with @1 lets
  // that one pass and hits the second write, the restore. The number is what the probe then reads:
  // set 257, or mask 3 for the two lowest processors.
  const Case cases[] = {
      {"cpu_sets_round_trip", "CpuSetsOvertaken=257", "CPU Sets 写入后精确回读不一致", std::nullopt},
      {"cpu_sets_round_trip", "CpuSetsOvertaken=257@1", std::nullopt, "CPU Sets 恢复后精确回读不一致"},
      {"hard_affinity_round_trip", "AffinityOvertaken=3", "硬亲和性写入后精确回读不一致", std::nullopt},
      {"hard_affinity_round_trip", "AffinityOvertaken=3@1", std::nullopt, "硬亲和性恢复后精确回读不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fault left over from the previous row must not reach this one.
    faults().clear();
    faults().arm_from_text(c.fault);
    auto report = run(c.capability);
    ASSERT_TRUE(report) << report.error().message;
    const std::string shown = json::write_compact(encode_probe_report(*report));
    // The capability decides which report type the variant holds, so the rows for both probes
    // share one loop.
    if (const auto* sets = std::get_if<CpuSetsProbeReport>(&*report)) {
      EXPECT_FALSE(sets->supported) << shown;
      EXPECT_EQ(sets->apply_error, c.apply_error);
      EXPECT_EQ(sets->restore_error, c.restore_error);
      // The overtaken value shows up in the read-back of the step that was hit: the one after the
      // apply if an apply error is expected, otherwise the one after the restore.
      EXPECT_EQ(c.apply_error ? sets->readback_cpu_set_ids : sets->restored_cpu_set_ids, Ids{257});
    } else {
      const auto& hard = std::get<HardAffinityProbeReport>(*report);
      EXPECT_FALSE(hard.supported) << shown;
      EXPECT_EQ(hard.apply_error, c.apply_error);
      EXPECT_EQ(hard.restore_error, c.restore_error);
      EXPECT_EQ(c.apply_error ? hard.readback_mask : hard.restored_mask, "0x0000000000000003");
    }
  }
}

}  // namespace
}  // namespace kova::games::probes

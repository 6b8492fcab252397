// The governor's own thread kept off the running games' hard-affinity processors, on
// synthetic machine topologies: which processors it gets, when it stays, moves or is
// given back, and that a change someone else made to it is never overwritten.
#include "games/governor/policy_thread_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "games/cpu_sets/cpu_set_reader.h"
#include "games/governor/desktop_governor.h"
#include "games/governor/governor_start.h"
#include "governor_fixture.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::platform {
void PrintTo(const GroupAffinity& affinity, std::ostream* out) {
  *out << "group " << affinity.group << " mask 0x" << std::hex << affinity.mask << std::dec;
}
}  // namespace kova::platform

namespace kova::games::governor {
namespace {

using platform::GroupAffinity;
using platform::sim::SimCpuSet;
using resident::RuntimeSessionStatus;
namespace win32 = platform::win32;

// `count` logical processors of one group from `first_index` on, two per physical core.
std::vector<SimCpuSet> smt_pairs(std::uint16_t group, std::uint32_t first_id, std::uint32_t count,
                                 std::uint32_t first_index = 0) {
  std::vector<SimCpuSet> sets;
  for (std::uint32_t i = first_index; i < first_index + count; ++i)
    sets.push_back({.id = first_id + i - first_index,
                    .group = group,
                    .logical_index = static_cast<std::uint8_t>(i),
                    .core_index = static_cast<std::uint8_t>(i / 2)});
  return sets;
}

std::vector<SimCpuSet> joined(std::vector<SimCpuSet> a, const std::vector<SimCpuSet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<SimCpuSet> with_flags(std::vector<SimCpuSet> sets, std::vector<std::uint32_t> parked,
                                  std::vector<std::uint32_t> allocated) {
  for (SimCpuSet& c : sets) {
    c.parked = std::ranges::find(parked, c.id) != parked.end();
    c.allocated = std::ranges::find(allocated, c.id) != allocated.end();
  }
  return sets;
}

std::vector<std::uint32_t> id_range(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(first + i);
  return ids;
}

// One running game as the tick hands it on.
struct GameRow {
  std::string id;
  std::vector<std::uint32_t> plan;
  std::string phase = "applied";
  std::string mode = "affinity";
  bool enabled = true;
  std::uint64_t revision_offset = 0;  // other than the saved policy's revision
};

class PolicyThreadKeeperTest : public testing::GovernorTest {
 protected:
  // The store and the keeper read the machine's own topology.
  Result<CpuSetTopology> topology() override { return read_cpu_set_topology(platform().cpu_sets); }

  // The machine as it boots with these processors: no thread keeps an affinity of the
  // processors before.
  void use_topology(std::vector<SimCpuSet> sets) {
    machine().mutate([&](platform::sim::MachineState& s) {
      s.cpu_sets = std::move(sets);
      for (auto& p : s.processes)
        for (auto& t : p.threads) t.group_affinity.reset();
    });
  }
  RuntimeSessionStatus running(const GameRow& row) {
    const auto policy = save_policy(row.id, [&](RuntimePolicy& p) {
      p.cpu_set_ids = {};
      p.core_schedule_mode = row.mode;
      p.enabled = row.enabled;
    });
    RuntimeSessionStatus game;
    game.id = row.id;
    game.cpu_schedule_phase = row.phase;
    game.policy_revision = policy.revision + row.revision_offset;
    game.confirmed_plan_cpu_set_ids = row.plan;
    return game;
  }
  std::vector<RuntimeSessionStatus> running(const std::vector<GameRow>& rows) {
    std::vector<RuntimeSessionStatus> games;
    for (const GameRow& row : rows) games.push_back(running(row));
    return games;
  }
  WorkerCpuStatus keep(const std::vector<RuntimeSessionStatus>& games) {
    return maintain_policy_thread_affinity(context(), state_, games);
  }
  GroupAffinity thread_affinity() {
    auto affinity = platform().cpu_sets.current_thread_group_affinity();
    EXPECT_TRUE(affinity);
    return affinity.value_or(GroupAffinity{});
  }
  // Another program sets the thread's group affinity, through the machine's control.
  void move_from_outside(GroupAffinity affinity) {
    const std::string answer = platform::sim::SimControl(machine(), &faults()).handle(
        R"({"op":"set","pid":)" + std::to_string(machine().self_pid()) + R"(,"threads":{")" +
        std::to_string(platform().processes.current_thread_id()) + R"(":{"group_affinity":{"group":)" +
        std::to_string(affinity.group) + R"(,"mask":)" + std::to_string(affinity.mask) + "}}}}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  // Another program holds the thread where it is now (or lets it go).
  void hold_thread(bool held) {
    const std::uint32_t tid = platform().processes.current_thread_id();
    const GroupAffinity now = thread_affinity();
    machine().mutate([&](platform::sim::MachineState& s) {
      for (auto& p : s.processes)
        for (auto& t : p.threads)
          if (t.tid == tid)
            t.held_group_affinity = held ? std::optional(platform::sim::SimGroupAffinity{now.group, now.mask})
                                         : std::nullopt;
    });
  }

  PolicyThreadState state_;
};

}  // namespace

void PrintTo(const WorkerCpuStatus& status, std::ostream* out) { *out << json::to_compact(status); }

namespace {

const WorkerCpuStatus kUnplaced{};

WorkerCpuStatus placed(std::vector<std::uint32_t> ids, std::vector<std::uint8_t> indices) {
  return {std::move(ids), std::move(indices), std::nullopt};
}

WorkerCpuStatus refused(std::string error) { return {{}, {}, std::move(error)}; }

// One pass from an unpinned thread; the pass without games gives the thread back.
TEST_F(PolicyThreadKeeperTest, TheTargetOnEachTopology) {
  struct Case {
    const char* name;
    std::vector<SimCpuSet> topology;
    std::vector<GameRow> games;
    WorkerCpuStatus expected;
    std::optional<GroupAffinity> pinned;  // none: the thread keeps its prior affinity
  };
  const std::vector<Case> cases = {
      {"no game", smt_pairs(0, 256, 8), {}, kUnplaced, std::nullopt},
      {"a game in cpu_sets mode",
       smt_pairs(0, 256, 8),
       {{.id = "g1", .plan = {256, 257}, .mode = "cpu_sets"}},
       refused(kGameNotOnCurrentAffinityPlan),
       std::nullopt},
      {"a disabled policy", smt_pairs(0, 256, 8), {{.id = "g1", .plan = {256, 257}, .enabled = false}},
       refused(kGameNotOnCurrentAffinityPlan), std::nullopt},
      {"a plan of an older revision", smt_pairs(0, 256, 8), {{.id = "g1", .plan = {256, 257}, .revision_offset = 1}},
       refused(kGameNotOnCurrentAffinityPlan), std::nullopt},
      {"a schedule not read back yet", smt_pairs(0, 256, 8), {{.id = "g1", .plan = {256, 257}, .phase = "drift_pending"}},
       refused(kGameScheduleNotConfirmed), std::nullopt},
      {"two games: the union of their plans, two physical cores outside it",
       smt_pairs(0, 256, 8),
       {{.id = "g1", .plan = {256, 257}}, {.id = "g2", .plan = {258, 259}, .phase = "already_target"}},
       placed({260, 262}, {4, 6}),
       GroupAffinity{0x50, 0}},
      {"two games: the first that is not ready decides",
       smt_pairs(0, 256, 8),
       {{.id = "g1", .plan = {256, 257}}, {.id = "g2", .plan = {}}, {.id = "g3", .plan = {260}, .phase = "pending"}},
       refused(kGamePlanNotConfirmed),
       std::nullopt},
      {"the sibling of a game's core is never taken: one free core gives both its processors",
       smt_pairs(0, 256, 4),
       {{.id = "g1", .plan = {256}}},
       placed({258, 259}, {2, 3}),
       GroupAffinity{0xC, 0}},
      {"parked and allocated processors are passed over",
       with_flags(smt_pairs(0, 256, 8), {258}, {260}),
       {{.id = "g1", .plan = {256, 257}}},
       placed({259, 261}, {3, 5}),
       GroupAffinity{0x28, 0}},
      {"two groups with two free cores each: the lower group",
       joined(smt_pairs(0, 256, 6), smt_pairs(1, 262, 4)),
       {{.id = "g1", .plan = {256, 257}}},
       placed({258, 260}, {2, 4}),
       GroupAffinity{0x14, 0}},
      {"the group that offers more processors",
       joined(with_flags(smt_pairs(0, 256, 4), {259}, {}), smt_pairs(1, 260, 4)),
       {{.id = "g1", .plan = {256, 257}}},
       placed({260, 262}, {0, 2}),
       GroupAffinity{0x5, 1}},
      {"index 64 and above is never chosen",
       smt_pairs(0, 256, 66),
       {{.id = "g1", .plan = id_range(256, 62)}},
       placed({318, 319}, {62, 63}),
       GroupAffinity{0xC000000000000000, 0}},
      {"only processors above index 63 left",
       smt_pairs(0, 256, 66),
       {{.id = "g1", .plan = id_range(256, 64)}},
       refused(kNoPinnableProcessor),
       std::nullopt},
      {"no processor left off the game's cores",
       smt_pairs(0, 256, 4),
       {{.id = "g1", .plan = {256, 257, 258}}},
       refused(kNoReservedProcessor),
       std::nullopt},
      {"a plan the topology does not have", smt_pairs(0, 256, 4), {{.id = "g1", .plan = {256, 999}}},
       refused(kGamePlanOffTopology), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_topology(c.topology);
    const GroupAffinity prior = thread_affinity();
    EXPECT_EQ(keep(running(c.games)), c.expected);
    EXPECT_EQ(thread_affinity(), c.pinned.value_or(prior));
    EXPECT_EQ(keep({}), kUnplaced) << "given back";
    EXPECT_EQ(thread_affinity(), prior);
  }
}

TEST_F(PolicyThreadKeeperTest, ThePinStaysWhileClearOfThePlanAndMovesWhenThePlanGrowsOntoIt) {
  use_topology(smt_pairs(0, 256, 16));
  const GroupAffinity prior = thread_affinity();
  ASSERT_EQ(keep(running({{.id = "g1", .plan = {256, 257}}})), placed({258, 260}, {2, 4}));

  // Another plan would pick other processors, but the pinned ones stay clear of it:
  // nothing is written (a write would fail here).
  faults().fail_next("SetThreadGroupAffinity", win32::kAccessDenied);
  EXPECT_EQ(keep(running({{.id = "g1", .plan = {264, 265}}})), placed({258, 260}, {2, 4}));
  // A pass whose own topology read fails keeps the pin too.
  faults().fail_next("GetSystemCpuSetInformation", win32::kGenFailure);
  EXPECT_EQ(keep(running({{.id = "g1", .plan = {264, 265}}})), placed({258, 260}, {2, 4}));
  EXPECT_EQ(thread_affinity(), (GroupAffinity{0x14, 0}));
  faults().clear();

  // The plan grows onto a pinned processor: given back, read again and pinned anew in
  // one pass; the affinity saved is the thread's own, not the old pin.
  EXPECT_EQ(keep(running({{.id = "g1", .plan = {256, 257, 258, 259}}})), placed({260, 262}, {4, 6}));
  EXPECT_EQ(thread_affinity(), (GroupAffinity{0x50, 0}));
  EXPECT_EQ(state_.saved, prior);

  // A game whose plan is no longer confirmed gives the thread back.
  EXPECT_EQ(keep(running({{.id = "g1", .plan = {260, 261}, .phase = "degraded"}})), refused(kGameScheduleNotConfirmed));
  EXPECT_EQ(thread_affinity(), prior);
}

TEST_F(PolicyThreadKeeperTest, AFailedPinIsNotWrittenAgainUntilTheTargetChanges) {
  use_topology(smt_pairs(0, 256, 16));
  const GroupAffinity prior = thread_affinity();
  const auto game = running({{.id = "g1", .plan = {256, 257}}});

  // Another program holds the thread where it is: the write succeeds, the read-back
  // differs, the thread is still on its own affinity.
  hold_thread(true);
  EXPECT_EQ(keep(game), refused(kPinReadBackDiffers));
  EXPECT_EQ(state_.failed_plan, (std::vector<std::uint32_t>{258, 260}));
  hold_thread(false);
  EXPECT_EQ(keep(game), refused(kFailedPlanNotRewritten));
  EXPECT_EQ(thread_affinity(), prior) << "the same target is not written again";

  // A changed target is tried again; a refused write is a failed plan of its own.
  const auto grown = running({{.id = "g1", .plan = {256, 257, 258, 259}}});
  faults().fail_next("SetThreadGroupAffinity", win32::kAccessDenied);
  const WorkerCpuStatus denied = keep(grown);
  EXPECT_TRUE(denied.error && denied.error->starts_with(kSetPolicyThreadAffinityFailed)) << denied.error.value_or("");
  EXPECT_TRUE(denied.cpu_set_ids.empty());
  EXPECT_EQ(keep(grown), refused(kFailedPlanNotRewritten));

  // No game forgets the failed plan; the next game's pass pins.
  EXPECT_EQ(keep({}), kUnplaced);
  EXPECT_EQ(keep(running({{.id = "g1", .plan = {256, 257}}})), placed({258, 260}, {2, 4}));
  EXPECT_EQ(thread_affinity(), (GroupAffinity{0x14, 0}));
}

TEST_F(PolicyThreadKeeperTest, AnOutsideChangeIsNeverOverwritten) {
  use_topology(smt_pairs(0, 256, 16));
  const GroupAffinity prior = thread_affinity();
  const GroupAffinity pin{0x14, 0};
  const GroupAffinity elsewhere{0xF000, 0};
  const auto game = running({{.id = "g1", .plan = {256, 257}}});
  const WorkerCpuStatus pinned = placed({258, 260}, {2, 4});
  struct Case {
    const char* name;
    GroupAffinity put_back;
  };
  for (const Case& c : {Case{"back at the pin", pin}, Case{"back at the thread's own affinity", prior}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(keep(game), pinned);
    move_from_outside(elsewhere);
    WorkerCpuStatus shown = pinned;
    shown.error = kPinChangedOutside;
    EXPECT_EQ(keep(game), shown);
    EXPECT_EQ(keep(game), shown);
    EXPECT_EQ(thread_affinity(), elsewhere);

    // After the game ends the give-back refuses as long as the thread is elsewhere.
    shown.error = kRestoreFoundOutsideChange;
    EXPECT_EQ(keep({}), shown);
    EXPECT_EQ(keep({}), shown);
    EXPECT_EQ(thread_affinity(), elsewhere);

    move_from_outside(c.put_back);
    EXPECT_EQ(keep({}), kUnplaced);
    EXPECT_EQ(thread_affinity(), prior);
  }
}

TEST_F(PolicyThreadKeeperTest, FailedReadsOfTheThreadAreReported) {
  use_topology(smt_pairs(0, 256, 16));
  const GroupAffinity prior = thread_affinity();
  const auto game = running({{.id = "g1", .plan = {256, 257}}});
  const std::string read_failed =
      kReadPolicyThreadAffinityFailed + platform::os_error_text(platform::sys_error(win32::kAccessDenied));

  // The read before the pin: nothing was written.
  faults().fail_next("GetThreadGroupAffinity", win32::kAccessDenied);
  EXPECT_EQ(keep(game), refused(read_failed));
  EXPECT_EQ(thread_affinity(), prior);
  EXPECT_EQ(keep({}), kUnplaced);

  // The check of a pin in force keeps the pin and says why it could not look.
  ASSERT_EQ(keep(game), placed({258, 260}, {2, 4}));
  faults().fail_next("GetThreadGroupAffinity", win32::kAccessDenied);
  WorkerCpuStatus unread = placed({258, 260}, {2, 4});
  unread.error = read_failed;
  EXPECT_EQ(keep(game), unread);
  // A give-back that cannot read keeps the pin for the next pass.
  faults().fail_next("GetThreadGroupAffinity", win32::kAccessDenied);
  EXPECT_EQ(keep({}), unread);
  EXPECT_EQ(keep({}), kUnplaced);
  EXPECT_EQ(thread_affinity(), prior);
}

TEST_F(PolicyThreadKeeperTest, WhileTheApplicationExitsTheGovernorOnlyGivesTheThreadBack) {
  use_topology(smt_pairs(0, 256, 16));
  const GroupAffinity prior = thread_affinity();
  DesktopGovernor governor(context(),
                           init_readonly_game_session(governor_recoveries(context()), context().state.runtime_write_lock,
                                                      [](std::string_view) {}),
                           workers_for(analysis_), idle_background_steps());
  const auto game = running({{.id = "g1", .plan = {256, 257}}});
  EXPECT_EQ(json::to_compact(governor.maintain_policy_thread_affinity(game, true)),
            R"({"cpu_set_ids":[258,260],"logical_cpu_indices":[2,4],"error":null})");
  EXPECT_EQ(thread_affinity(), (GroupAffinity{0x14, 0}));
  EXPECT_EQ(json::to_compact(governor.maintain_policy_thread_affinity(game, false)),
            R"({"cpu_set_ids":[],"logical_cpu_indices":[],"error":null})");
  EXPECT_EQ(thread_affinity(), prior);
}

}  // namespace
}  // namespace kova::games::governor

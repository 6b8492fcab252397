// The CPU plan's calls and journal against a game on the simulated machine: the
// target a request gives, when one hard-affinity mask can express it, the texts the
// session shows, the order of the writes, and what one journal's restore and the
// folder walk do with the game and the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/probes/cpu_plan_calls.h"
#include "games/probes/running_game.h"
#include "games/runtime/cpu_schedule_journal.h"
#include "games/runtime/journal_files.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::games::runtime {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

// The fixture builds a live process and a journal that names it, so a test can choose the game's
// placement and the recorded originals and target independently. Helpers read the placement
// straight from the simulated machine, not through the calls under test.
class CpuScheduleJournalTest : public testing::GamesTest {
 protected:
  // The base fixture has to be up first, since saving the library already needs its context.
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  }
  // A mask left out stays unset on the process, and mask_of then reads it as 0xFFFF.
  std::uint32_t start_game(Ids cpu_sets = {}, std::optional<std::uint64_t> mask = std::nullopt) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = "C:\\Games\\g1\\g1.exe";
    process.creation_filetime = clock_.precise_filetime();
    process.default_cpu_sets = std::move(cpu_sets);
    process.affinity_mask = mask;
    return machine().start_process(process);
  }
  // The reference points into the state handed in, so it may be used only inside the with_state
  // callback. An unknown pid throws, which ends the test instead of comparing made-up values.
  const platform::sim::SimProcess& process(const MachineState& s, std::uint32_t pid) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return p;
    throw std::runtime_error("no process");
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const MachineState& s) { return process(s, pid).creation_filetime; });
  }
  Ids cpu_sets_of(std::uint32_t pid) {
    return machine().with_state([&](const MachineState& s) { return process(s, pid).default_cpu_sets; });
  }
  std::uint64_t mask_of(std::uint32_t pid) {
    return machine().with_state([&](const MachineState& s) { return process(s, pid).affinity_mask.value_or(0xFFFF); });
  }
  void set_placement(std::uint32_t pid, Ids ids, std::uint64_t mask) {
    machine().mutate([&](MachineState& s) {
      for (auto& p : s.processes)
        if (p.pid == pid) {
          p.default_cpu_sets = ids;
          p.affinity_mask = mask;
        }
    });
  }
  probes::LimitedProcess open(std::uint32_t pid) {
    auto opened = probes::open_process_limited_set(platform().processes, pid);
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
  }
  // The key's creation time is read from the running process, so the pid must be alive when the
  // journal is built. A test that wants a stale journal changes the key afterwards.
  CpuScheduleJournal journal(std::uint32_t pid, CpuScheduleMode mode, Ids original, std::uint64_t original_mask,
                             Ids target, std::optional<std::uint64_t> target_mask) {
    return {1, {"g1", pid, created(pid)}, "C:\\Games\\g1\\g1.exe", mode, std::move(original), original_mask,
            std::move(target), target_mask, 1};
  }
  std::string folder() { return data_file(std::string(kCpuScheduleJournalFolder)); }
  // Without a name the file is called after the pid and creation time, so a second journal for the
  // same instance would overwrite the first unless it gets a name of its own.
  std::string put_journal(const CpuScheduleJournal& j, const std::string& name = "") {
    std::filesystem::create_directories(host().host_file(folder()));
    const std::string path = folder() + "\\" +
                             (name.empty() ? "g1-" + std::to_string(j.key.pid) + "-" +
                                                 std::to_string(j.key.creation_time) + ".json"
                                           : name);
    testing::write_host_file(path, json::to_pretty(j));
    return path;
  }
};

// The request is reduced to sorted, distinct ids before it is counted, and in affinity mode it
// must also translate into a mask.
TEST_F(CpuScheduleJournalTest, TheRequestedIdsGiveTheTarget) {
  struct Case {
    CpuScheduleMode mode;
    Ids requested;
    Ids target;
    std::optional<std::uint64_t> mask;
    // Null means that a target is expected; otherwise it is the exact refusal text.
    const char* refusal;
  } cases[] = {
      {CpuScheduleMode::cpu_sets, {5, 3, 5}, {3, 5}, std::nullopt, nullptr},
      {CpuScheduleMode::cpu_sets, {4, 4}, {}, std::nullopt, "CPU 核心规划至少需要 2 个逻辑处理器"},
      {CpuScheduleMode::affinity, {}, {}, std::nullopt, "CPU 核心规划至少需要 2 个逻辑处理器"},
      // Ids 256 and up sit on processors 0 and up of the machine.
      {CpuScheduleMode::affinity, {259, 256, 257, 256}, {256, 257, 259}, 0xB, nullptr},
      {CpuScheduleMode::affinity, {256, 999}, {}, std::nullopt, "硬亲和性验证至少需要 2 个可表达的逻辑处理器"},
  };
  // {5, 3, 5} becomes {3, 5}, while {4, 4} shrinks to one id and is refused. In affinity mode 259,
  // 256 and 257 are processors 3, 0 and 1, so the mask is 8 + 1 + 2 = 0xB. {256, 999} has two
  // distinct ids but only one with a processor, hence the other refusal. Mode cpu_sets accepts 3
  // and 5 although the machine's ids start at 256: deriving the target does not look them up.
  for (const auto& c : cases) {
    auto target = derive_cpu_schedule_target(context(), c.mode, c.requested);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(target->cpu_sets, c.target);
    EXPECT_EQ(target->affinity, c.mask);
  }
}

// Two things are checked: the chosen ids against the topology passed in, and the machine itself,
// which must have a single group that fits into one mask.
TEST_F(CpuScheduleJournalTest, OneMaskExpressesOnlyGroupZeroBelowSixtyFour) {
  auto entry = [](std::uint32_t id, std::uint16_t group, std::uint8_t index) {
    return CpuSetInfo{.id = id, .group = group, .logical_processor_index = index};
  };
  CpuSetTopology spread;
  // Id 6 sits in group 1 and id 7 at index 64, one past the last bit of a 64-bit mask. The other
  // three can be expressed.
  spread.cpu_sets = {entry(1, 0, 0), entry(4, 0, 2), entry(5, 0, 9), entry(6, 1, 0), entry(7, 0, 64)};
  struct Case {
    const char* name;
    Ids ids;
    std::uint64_t mask;
    const char* refusal;
  } cases[] = {
      {"ids 4 and 5 on processors 2 and 9", {4, 5}, 0x204, nullptr},
      {"unknown ids add nothing", {4, 5, 40, 41}, 0x204, nullptr},
      {"a group-1 id among valid ones", {4, 5, 6}, 0, "所选核心跨处理器组或超出当前掩码宽度"},
      {"index 64", {1, 4, 7}, 0, "所选核心跨处理器组或超出当前掩码宽度"},
      {"one bit", {4, 4}, 0, "硬亲和性验证至少需要 2 个可表达的逻辑处理器"},
      {"none known", {40, 41}, 0, "硬亲和性验证至少需要 2 个可表达的逻辑处理器"},
      {"empty", {}, 0, "硬亲和性验证至少需要 2 个可表达的逻辑处理器"},
  };
  // Ids 4 and 5 sit on processors 2 and 9, so the mask is 0x4 + 0x200 = 0x204. Unknown ids are
  // skipped, but a known id that does not fit refuses the whole choice instead of being left out.
  // What counts is the number of bits, so {4, 4} gives one and is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mask = probes::check_hard_affinity_expressible(platform().cpu_sets, c.ids, spread);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(mask);
      EXPECT_EQ(mask.error().message, c.refusal);
    } else {
      ASSERT_TRUE(mask) << mask.error().message;
      EXPECT_EQ(*mask, c.mask);
    }
  }
  // A second group, or more processors than a mask has bits, refuses whatever is chosen.
  for (const bool two_groups : {true, false}) {
    // The second round replaces the whole list, so the group changed in the first round does not
    // carry over. Its 65 sets have indexes 0 to 64 in one group, which leaves the number of
    // processors as the only reason to refuse.
    machine().mutate([&](MachineState& s) {
      if (two_groups) {
        s.cpu_sets.back().group = 1;
        s.cpu_sets.back().logical_index = 0;
      } else {
        s.cpu_sets.clear();
        for (std::uint32_t i = 0; i < 65; ++i) {
          s.cpu_sets.push_back({.id = 256 + i, .logical_index = static_cast<std::uint8_t>(i)});
        }
      }
    });
    // The same ids and topology gave 0x204 above, so the refusal can come only from the machine's
    // own processors.
    auto mask = probes::check_hard_affinity_expressible(platform().cpu_sets, {4, 5}, spread);
    ASSERT_FALSE(mask);
    EXPECT_EQ(mask.error().message, "多处理器组系统不能由单个硬亲和性掩码完整表达");
  }
}

TEST_F(CpuScheduleJournalTest, PlacementTexts) {
  // In affinity mode the count is ignored, 9 here against four bits, and the mask is padded to
  // sixteen hex digits. In cpu_sets mode the mask is ignored, and a count of zero reads as the
  // system default.
  EXPECT_EQ(describe_cpu_schedule(CpuScheduleMode::affinity, 9, 0xF), "硬亲和性 · 0x000000000000000F");
  EXPECT_EQ(describe_cpu_schedule(CpuScheduleMode::affinity, 0, 0xFFFF'0000'0000'00F0),
            "硬亲和性 · 0xFFFF0000000000F0");
  EXPECT_EQ(describe_cpu_schedule(CpuScheduleMode::cpu_sets, 4, 0xF), "CPU Sets · 4 个逻辑处理器");
  EXPECT_EQ(describe_cpu_schedule(CpuScheduleMode::cpu_sets, 0, 0xF), "CPU Sets · 系统默认");
}

// The classification decides whether a restore may write: at the target it puts the originals
// back, at the original there is nothing to do, and neither means that somebody else has placed
// the game.
TEST_F(CpuScheduleJournalTest, APlacementIsTheOriginalTheTargetOrNeither) {
  const CpuScheduleJournal sets{1, {}, "", CpuScheduleMode::cpu_sets, {}, 0xFFFF, {256, 257}, std::nullopt, 0};
  const CpuScheduleJournal hard{1, {}, "", CpuScheduleMode::affinity, {260, 261}, 0xFFFF, {256, 257}, 0x3, 0};
  CpuScheduleJournal hard_without_mask = hard;
  // Without a recorded target mask an affinity journal has nothing to recognise its own write by.
  hard_without_mask.target_affinity.reset();
  struct Case {
    const char* name;
    const CpuScheduleJournal* journal;
    Ids ids;
    std::uint64_t mask;
    CpuPlacement placement;
  } cases[] = {
      {"cpu_sets: none as before, any mask", &sets, {}, 0x1, CpuPlacement::original},
      {"cpu_sets: the target ids", &sets, {256, 257}, 0xFFFF, CpuPlacement::target},
      {"cpu_sets: other ids", &sets, {256}, 0xFFFF, CpuPlacement::neither},
      {"affinity: ids and mask as before", &hard, {260, 261}, 0xFFFF, CpuPlacement::original},
      {"affinity: the ids as before, another mask", &hard, {260, 261}, 0x3, CpuPlacement::neither},
      {"affinity: no CPU Sets and the target mask", &hard, {}, 0x3, CpuPlacement::target},
      {"affinity: CPU Sets left with the target mask", &hard, {256}, 0x3, CpuPlacement::neither},
      {"affinity without a target mask", &hard_without_mask, {}, 0x3, CpuPlacement::neither},
  };
  // For cpu_sets only the ids are compared, so mask 0x1 still counts as the original. For affinity
  // both parts must match, and the target is an empty id list plus the target mask, not
  // target_cpu_sets, because applying it clears the CPU Sets.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_cpu_placement(*c.journal, c.ids, c.mask), c.placement) << c.name;
  }
}

TEST_F(CpuScheduleJournalTest, CpuSetsReadBackSortedAndAnEmptyListClears) {
  const auto pid = start_game();
  auto game = open(pid);
  auto& cpu = platform().cpu_sets;
  EXPECT_EQ(probes::get_process_default_cpu_sets_checked(cpu, game.handle()), Ids{});
  // The setter returns what it reads back, in ascending order and not in the order given.
  EXPECT_EQ(probes::set_process_default_cpu_sets_checked(cpu, game.handle(), {263, 259, 261}), (Ids{259, 261, 263}));
  EXPECT_EQ(probes::set_process_default_cpu_sets_checked(cpu, game.handle(), {}), Ids{});
  faults().fail_next("SetProcessDefaultCpuSets", platform::win32::kAccessDenied);
  EXPECT_EQ(probes::set_process_default_cpu_sets_checked(cpu, game.handle(), {256, 257}).error().message,
            "设置游戏 CPU Sets 失败");
  // Gives the game two ids, so that the read below has a list to fetch after its size query.
  ASSERT_TRUE(probes::set_process_default_cpu_sets_checked(cpu, game.handle(), {256, 257}));
  // The size query goes through; the read of the ids fails.
  faults().fail_next("GetProcessDefaultCpuSets", platform::win32::kAccessDenied, 1);
  EXPECT_EQ(probes::get_process_default_cpu_sets_checked(cpu, game.handle()).error().message, "读取游戏 CPU Sets 失败");
  faults().fail_next("GetProcessAffinityMask", platform::win32::kAccessDenied);
  EXPECT_TRUE(probes::get_process_affinity_checked(cpu, game.handle()).error().message.starts_with("读取游戏硬亲和性失败: "));
}

// "affinity" clears the CPU Sets before it writes the mask and restores the mask
// before the CPU Sets; "cpu_sets" never touches the mask. A failing CPU Sets call
// shows where each write stands.
TEST_F(CpuScheduleJournalTest, TheWritesComeInTheirOrder) {
  auto& cpu = platform().cpu_sets;
  {
    // The game starts with CPU Sets and a mask of its own, so both halves of the apply and of the
    // restore leave a visible trace.
    const auto pid = start_game({260, 261}, 0xFF);
    auto game = open(pid);
    const auto j = journal(pid, CpuScheduleMode::affinity, {260, 261}, 0xFF, {256, 257}, 0x3);
    // Clearing the CPU Sets is the first write of the apply. When it fails, the mask must still be
    // 0xFF.
    faults().fail_next("SetProcessDefaultCpuSets", platform::win32::kAccessDenied);
    EXPECT_EQ(apply_cpu_schedule_target(cpu, game.handle(), j).error().message, "设置游戏 CPU Sets 失败");
    EXPECT_EQ(mask_of(pid), 0xFFu) << "no mask while CPU Sets remain";
    // The fault is used up, and the same journal can be applied again after the failure.
    EXPECT_EQ(apply_cpu_schedule_target(cpu, game.handle(), j), "硬亲和性 · 0x0000000000000003");
    EXPECT_EQ(cpu_sets_of(pid), Ids{});
    // In the restore the CPU Sets come second, so this failure strikes after the mask has already
    // gone from 0x3 back to 0xFF.
    faults().fail_next("SetProcessDefaultCpuSets", platform::win32::kAccessDenied);
    EXPECT_EQ(restore_cpu_schedule_originals(cpu, game.handle(), j).error().message, "设置游戏 CPU Sets 失败");
    EXPECT_EQ(mask_of(pid), 0xFFu) << "the mask comes back first";
    // A restore that stopped halfway can be run again from the start: the mask is already back,
    // and now the ids follow.
    ASSERT_TRUE(restore_cpu_schedule_originals(cpu, game.handle(), j));
    EXPECT_EQ(cpu_sets_of(pid), (Ids{260, 261}));
    // 0x10000 is bit 16, above the machine's sixteen processors, so the call fails without an
    // injected fault.
    EXPECT_EQ(set_process_affinity_checked(cpu, game.handle(), 0x10000).error().message.rfind("设置游戏硬亲和性失败: ", 0),
              0u);
    machine().exit_process(pid);
  }
  {
    // The mask 0xF0 leaves out processors 0 to 2, which the plan's ids stand for, and must still
    // be there after the apply and the restore.
    const auto pid = start_game({}, 0xF0);
    auto game = open(pid);
    const auto j = journal(pid, CpuScheduleMode::cpu_sets, {}, 0xF0, {256, 257, 258}, std::nullopt);
    EXPECT_EQ(apply_cpu_schedule_target(cpu, game.handle(), j), "CPU Sets · 3 个逻辑处理器");
    EXPECT_EQ(cpu_sets_of(pid), (Ids{256, 257, 258}));
    ASSERT_TRUE(restore_cpu_schedule_originals(cpu, game.handle(), j));
    EXPECT_EQ(cpu_sets_of(pid), Ids{});
    EXPECT_EQ(mask_of(pid), 0xF0u);
  }
}

// A journal goes only when the game is back at its original or was still there. When the placement
// is foreign or the recorded original cannot be written, both the file and the game stay as they
// are.
TEST_F(CpuScheduleJournalTest, OneJournalIsRestoredRemovedOrKept) {
  const char* outside = "游戏 CPU 调度与原值及工具目标均不一致，保留日志且不覆盖外部设置";
  struct Case {
    const char* name;
    CpuScheduleMode mode;
    // Where the game stands when the restore begins. The target ids are {256, 257} in all cases,
    // so they are not a column.
    Ids now_ids;
    std::uint64_t now_mask;
    Ids original;
    std::uint64_t original_mask;
    std::optional<std::uint64_t> target_mask;
    const char* error;  // nullptr: restored, journal gone
    Ids final_ids;
    std::uint64_t final_mask;
  } cases[] = {
      {"at the target: the originals come back", CpuScheduleMode::affinity, {}, 0x3, {260}, 0xF0, 0x3, nullptr,
       {260}, 0xF0},
      {"still at the original: nothing written", CpuScheduleMode::affinity, {260}, 0xF0, {260}, 0xF0, 0x3, nullptr,
       {260}, 0xF0},
      {"changed by another tool", CpuScheduleMode::affinity, {}, 0x7, {}, 0xF0, 0x3, outside, {}, 0x7},
      {"no target mask to recognise", CpuScheduleMode::affinity, {}, 0x3, {}, 0xF0, std::nullopt, outside, {}, 0x3},
      {"cpu_sets at the target", CpuScheduleMode::cpu_sets, {256, 257}, 0x3, {}, 0xFFFF, std::nullopt, nullptr, {},
       0x3},
      {"a mask outside the machine's is not written", CpuScheduleMode::affinity, {}, 0x3, {}, 0x10000, 0x3,
       "事务日志记录的原值无效，保留日志", {}, 0x3},
      {"a zero mask is not written", CpuScheduleMode::affinity, {}, 0x3, {}, 0, 0x3, "事务日志记录的原值无效，保留日志",
       {}, 0x3},
      {"ids the machine lacks are not written", CpuScheduleMode::cpu_sets, {256, 257}, 0xFFFF, {9}, 0xFFFF,
       std::nullopt, "事务日志记录的原值无效，保留日志", {256, 257}, 0xFFFF},
  };
  // The three invalid originals are recorded for games that do stand at their target, so only the
  // check of the recorded value holds the write back. In the cpu_sets case the mask stays 0x3
  // although the journal has 0xFFFF, because that mode does not restore masks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pid = start_game(c.now_ids, c.now_mask);
    const auto j = journal(pid, c.mode, c.original, c.original_mask, {256, 257}, c.target_mask);
    const std::string path = put_journal(j);
    auto result = restore_cpu_schedule_entry(context(), path, j);
    if (c.error == nullptr) EXPECT_EQ(result, std::nullopt);
    else EXPECT_EQ(result, std::optional<std::string>(c.error));
    // The file's fate follows the result: an error text means that it is kept for a later attempt.
    EXPECT_EQ(testing::host_file_exists(path), c.error != nullptr);
    EXPECT_EQ(cpu_sets_of(pid), c.final_ids);
    EXPECT_EQ(mask_of(pid), c.final_mask);
    machine().exit_process(pid);
    // Clears the journals that were kept; for those already gone the call does nothing. The next
    // case then starts with neither a game nor a file from this one.
    std::filesystem::remove(host().host_file(path));
  }
}

TEST_F(CpuScheduleJournalTest, AGoneOrReusedInstanceRemovesItsJournalAndAnUnreadableListKeepsIt) {
  // The mask 0x3 equals the journal's target, so a restore that overlooked the wrong creation time
  // would write 0xF0 here.
  const auto pid = start_game({}, 0x3);
  auto j = journal(pid, CpuScheduleMode::affinity, {}, 0xF0, {256, 257}, 0x3);
  j.key.creation_time += 1;  // the pid now belongs to another process
  std::string path = put_journal(j);
  EXPECT_EQ(restore_cpu_schedule_entry(context(), path, j), std::nullopt);
  EXPECT_FALSE(testing::host_file_exists(path));
  EXPECT_EQ(mask_of(pid), 0x3u);

  j = journal(pid, CpuScheduleMode::affinity, {}, 0xF0, {256, 257}, 0x3);
  path = put_journal(j);
  // With no process list the restore cannot tell whether the game has ended, so it must not treat
  // the journal as stale.
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  auto kept = restore_cpu_schedule_entry(context(), path, j);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->starts_with(kProcessListUnreadable)) << *kept;
  EXPECT_TRUE(testing::host_file_exists(path));

  // Only the entry in memory changes, not the file, so the path compared with the running process
  // is the one passed in.
  j.exe_path = "C:\\Other\\g1.exe";
  EXPECT_EQ(restore_cpu_schedule_entry(context(), path, j), "CPU 调度恢复目标路径与事务日志不一致");
  machine().exit_process(pid);
  // The entry still has the other path, but with the process gone there is nothing to compare or
  // restore, and the journal is removed.
  EXPECT_EQ(restore_cpu_schedule_entry(context(), path, j), std::nullopt);
  EXPECT_FALSE(testing::host_file_exists(path));
}

// The walk goes on past a journal it cannot settle and returns the reasons together; no value
// means that nothing was left to report.
TEST_F(CpuScheduleJournalTest, TheFolderWalkNamesEveryJournalItCouldNotSettle) {
  EXPECT_EQ(recover_cpu_schedule_dir(context()), std::nullopt) << "a missing folder holds nothing";
  const auto pid = start_game({}, 0x3);
  const std::string restored = put_journal(journal(pid, CpuScheduleMode::affinity, {}, 0xF0, {256, 257}, 0x3));
  auto newer = journal(pid, CpuScheduleMode::affinity, {}, 0xF0, {256, 257}, 0x3);
  // The journal names the same running instance as the restorable one, so the schema version is
  // the only reason to keep it. It needs a file name of its own to stand beside the other.
  newer.schema_version = 2;
  const std::string versioned = put_journal(newer, "g1-1-2.json");
  const std::string beside = folder() + "\\notes.txt";
  testing::write_host_file(beside, "not a journal");
  // Valid JSON with the right version but without its fields, so the reason must come from
  // decoding.
  const std::string broken = folder() + "\\g1-1-3.json";
  testing::write_host_file(broken, R"({"schema_version":1})");
  auto walked = recover_cpu_schedule_dir(context());
  ASSERT_TRUE(walked);
  EXPECT_FALSE(testing::host_file_exists(restored));
  // The game stood at the target mask 0x3 and is back at its original, whatever the other files in
  // the folder hold.
  EXPECT_EQ(mask_of(pid), 0xF0u);
  // Listing order, so check the items and their join rather than one string.
  EXPECT_NE(walked->find(versioned + ": CPU 调度事务日志版本不受支持"), std::string::npos) << *walked;
  EXPECT_NE(walked->find(broken + ": missing field `key`"), std::string::npos) << *walked;
  EXPECT_NE(walked->find("; "), std::string::npos);
  // A file without the .json ending is neither reported nor removed.
  EXPECT_EQ(walked->find("notes.txt"), std::string::npos);
  EXPECT_TRUE(testing::host_file_exists(versioned));
  EXPECT_TRUE(testing::host_file_exists(beside));
}

}  // namespace
}  // namespace kova::games::runtime

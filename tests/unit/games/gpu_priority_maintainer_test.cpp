// The GPU priority maintainer over the machine's clock: one game's story per row (its
// class at the start, the policy's level, what happens tick by tick), then the
// release paths, the blocked state and the failed first writes.
#include "games/gpu_priority/gpu_priority_maintainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "games/governor/tick_selections.h"
#include "games/library/game_library.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"

namespace kova::games::gpu_priority {
namespace {

using governor::GpuPriorityTarget;

// state_gpu_ is carried from one tick to the next, and tick does not move the clock itself, so two
// ticks in a row can test what happens without any wait. created and gpu_class_of need a process
// the machine still lists: a journal path is worked out before its game exits.
class GpuMaintainerTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  }
  std::uint32_t start_game(const std::string& id, std::int32_t gpu_class) {
    platform::sim::SimProcess process;
    process.exe_name = id + ".exe";
    process.image_path = "C:\\Games\\" + id + "\\" + id + ".exe";
    process.creation_filetime = clock_.precise_filetime();
    process.gpu_priority = gpu_class;
    return machine().start_process(process);
  }
  // The pointer leads into the state passed in, so it is used only inside the with_state call;
  // callers copy the field out there.
  const platform::sim::SimProcess* find(const platform::sim::MachineState& s, std::uint32_t pid) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) { return find(s, pid)->creation_filetime; });
  }
  std::uint32_t gpu_class_of(std::uint32_t pid) {
    return machine().with_state(
        [&](const platform::sim::MachineState& s) { return static_cast<std::uint32_t>(find(s, pid)->gpu_priority); });
  }
  // Another program sets the class, as the machine's outside control does.
  void outside_sets(std::uint32_t pid, std::uint32_t value) {
    platform::sim::SimControl control(machine(), &faults());
    const std::string answer = control.handle(R"({"op":"set","pid":)" + std::to_string(pid) +
                                              R"(,"values":{"gpu_priority":)" + std::to_string(value) + "}}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  // Here the creation time stands before the pid, while PriorityInstanceKey has the pid first; the
  // two initialisers cannot be swapped.
  GpuPriorityTarget target(const std::string& id, std::uint32_t pid, std::uint64_t revision, std::uint32_t level) {
    return {id, created(pid), pid, revision, level};
  }
  std::vector<runtime::RuntimeKindOutcome> tick(const std::vector<GpuPriorityTarget>& targets) {
    return maintain_game_gpu_priority(context(), state_gpu_, targets);
  }
  std::string folder() { return data_file(std::string(kGpuJournalFolder)); }
  std::vector<std::string> journals() {
    std::vector<std::string> found;
    // The iterator would throw on a missing folder or on a plain file with the folder's name,
    // which FailedFirstWrites puts there; both count as no journals.
    if (!std::filesystem::is_directory(host().host_file(folder()))) return found;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder()))) found.push_back(platform::paths::join(folder(), e.path().filename().string()));
    return found;
  }
  std::string journal_of(const std::string& id, std::uint32_t pid) {
    return folder() + "\\" + id + "-" + std::to_string(pid) + "-" + std::to_string(created(pid)) + ".json";
  }
  // Gives nothing when the release is done or the key is untracked, otherwise the error text.
  std::optional<std::string> release(const PriorityInstanceKey& key) {
    const GpuWriteGuard held(context().state.runtime_write_lock);
    return release_gpu_priority_instance(context(), state_gpu_, key, held);
  }

  GpuPriorityState state_gpu_;
};

// Steps:
//   "tick <phase>"    one maintainer call with the game's target; its outcome's phase
//   "error <text>"    the last outcome's error ("-": none; a leading "..." matches the end)
//   "wait <s>"        the machine's clock moves on
//   "set <value>"     another program sets the game's class
//   "rev <n>" / "level <n>"  the target from now on
//   "stamps <a,b,..>" the instance's recent writes, seconds after the first write
//   "gone"            one call without the game
//   "fault <plan>"    the next system calls fail as the plan says
struct GpuPriorityStory {
  const char* name;
  std::int32_t start;
  std::uint32_t level;
  std::vector<std::string> steps;
  // Looked at before the cleanup: true where a restore is still owed, false after "gone" or when
  // nothing was written.
  bool journal_after;
  std::uint32_t final_class;
};

class GpuStoriesTest : public GpuMaintainerTest {
 protected:
  // Each story has one process of g1. "rev" and "level" only change the local target, which the
  // next tick hands in. After the final checks, faults, state and files are reset by hand:
  // dropping state_gpu_ releases nothing, and a leftover journal would upset the next story's
  // check.
  void tell(const GpuPriorityStory& story) {
    SCOPED_TRACE(story.name);
    const std::uint32_t pid = start_game("g1", story.start);
    std::uint64_t revision = 1;
    std::uint32_t level = story.level;
    // Taken before any tick, so it equals the time of the first write as long as the story ticks
    // without waiting; "stamps 0,7" then means at that write and seven seconds later.
    const std::uint64_t first = clock_.unix_ms() / 1000;
    std::optional<runtime::RuntimeKindOutcome> last;
    for (const std::string& step : story.steps) {
      SCOPED_TRACE(step);
      std::istringstream words(step);
      std::string verb, rest;
      words >> verb;
      std::getline(words >> std::ws, rest);
      if (verb == "tick") {
        auto outcomes = tick({target("g1", pid, revision, level)});
        ASSERT_EQ(outcomes.size(), 1u);
        last = outcomes[0];
        EXPECT_EQ(last->phase, rest) << json::write_compact(json::encode(*last));
      } else if (verb == "error") {
        ASSERT_TRUE(last);
        if (rest == "-") EXPECT_FALSE(last->error) << *last->error;
        else if (rest.starts_with("...")) EXPECT_TRUE(last->error && last->error->ends_with(rest.substr(3))) << last->error.value_or("null");
        else EXPECT_EQ(last->error.value_or("null"), rest);
      } else if (verb == "wait") {
        clock_.advance(std::chrono::seconds(std::stoul(rest)));
      } else if (verb == "set") {
        outside_sets(pid, static_cast<std::uint32_t>(std::stoul(rest)));
      } else if (verb == "rev") {
        revision = std::stoull(rest);
      } else if (verb == "level") {
        level = static_cast<std::uint32_t>(std::stoul(rest));
      } else if (verb == "stamps") {
        // Needs an instance, so a tick has to come first; with g1 alone tracked, the first entry
        // is the right one.
        auto& window = state_gpu_.instances.begin()->second.window;
        window.attempts.clear();
        std::istringstream list(rest);
        for (std::string s; std::getline(list, s, ',');) window.attempts.push_back(first + std::stoull(s));
        window.last_write = window.attempts.back();
      } else if (verb == "gone") {
        EXPECT_TRUE(tick({}).empty());
      } else if (verb == "fault") {
        faults().arm_from_text(rest);
      } else {
        FAIL() << "unknown step";
      }
    }
    EXPECT_EQ(!journals().empty(), story.journal_after);
    EXPECT_EQ(gpu_class_of(pid), story.final_class);
    faults().clear();
    state_gpu_ = {};
    for (const auto& path : journals()) std::filesystem::remove(host().host_file(path));
    machine().exit_process(pid);
  }
};

// It takes ten seconds from the outside change to the confirmation: the first look only notes the
// drift, the second confirms it without writing. The class is still 2 at the end, and a following
// tick may write.
const std::vector<std::string> kConfirmedDrift = {
    "set 2",  "wait 5", "tick drift_pending", "error 检测到漂移，等待 5 秒复核后再决定是否重写",
    "wait 5", "tick external_owner", "error 复核确认目标已漂移，准备限频重申",
};
std::vector<std::string> with(std::vector<std::string> steps, const std::vector<std::string>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// The class found decides what happens. If it equals the level, nothing is written and no journal
// appears; at 5 or above with level 4 it is refused, and waiting does not help. A failed read on
// an already written game passes: the fault is spent on one tick, the journal stays, and the next
// tick answers applied again.
TEST_F(GpuStoriesTest, ClassesFoundAndWritten) {
  const GpuPriorityStory stories[] = {
      {"RealtimeOnRealtimeIsAlreadyTheTarget", 5, 5, {"tick already_target", "error -", "wait 30", "tick already_target"},
       false, 5},
      {"HighOnRealtimeIsRefusedForTheRevision", 5, 4,
       {"tick degraded", "error 当前游戏为实时 GPU 优先级，拒绝覆盖外部设置", "wait 60", "tick degraded"}, false, 5},
      {"HighOnAClassAboveRealtimeIsRefusedToo", 6, 4,
       {"tick degraded", "error 当前游戏为实时 GPU 优先级，拒绝覆盖外部设置"}, false, 6},
      {"NormalRaisedToHigh", 2, 4, {"tick applied", "error -", "wait 5", "tick applied", "wait 30", "tick applied"},
       true, 4},
      {"NormalRaisedToRealtime", 2, 5, {"tick applied"}, true, 5},
      {"AClassThatCannotBeReadIsDegradedUntilItReadsAgain", 2, 4,
       {"tick applied", "fault D3DKMTGetProcessSchedulingPriorityClass=0xC0000008", "wait 5", "tick degraded",
        "error D3DKMTGetProcessSchedulingPriorityClass: 0xC0000008", "wait 5", "tick applied", "error -"},
       true, 4},
      {"ALevelOutsideHighAndRealtimeIsRefused", 2, 3,
       {"tick retry_wait", "error 不支持的 GPU 调度优先级；将在 5 秒后自动重试（已失败 1 次）"}, false, 2},
  };
  for (const GpuPriorityStory& story : stories) tell(story);
}

// Contention, traced in seconds from the first write: six stamps lie at 0 to 32, the drift is
// noted at 33 and found contended at 38. At 59 all six still count; at 60 the stamp at 0 drops
// out, five remain and the write goes through.
TEST_F(GpuStoriesTest, DriftsAndOutsideOwners) {
  // With stamps 0 and 7, the look at 10 comes three seconds after a write and stays pending; the
  // one at 15 confirms. An outside 5 is refused at each re-assertion and survives the release,
  // which only drops the journal. A drifted realtime target skips the pending step and is not
  // written again. In the last row the second failure waits 14 + 1 seconds instead of 5, so the
  // confirmation in between has not reset the failure count.
  const GpuPriorityStory stories[] = {
      {"AConfirmedDriftIsWrittenAgainAtTheNextTick", 2, 4,
       with(with({"tick applied"}, kConfirmedDrift), {"wait 2", "tick applied", "error -"}), true, 4},
      {"SixWritesWithinAMinuteMakeTheNextDriftContended", 2, 4,
       {"tick applied", "stamps 0,10,20,30,31,32", "set 2", "wait 33", "tick drift_pending", "wait 5",
        "tick contended", "error 检测到持续外部竞争，已暂停重写，稍后再复核", "wait 21", "tick contended",
        "wait 1", "tick applied"},
       true, 4},
      {"ADriftConfirmedThreeSecondsAfterAWriteWaits", 2, 4,
       {"tick applied", "set 2", "wait 5", "tick drift_pending", "stamps 0,7", "wait 5", "tick drift_pending",
        "wait 5", "tick external_owner", "tick applied"},
       true, 4},
      {"AClassFoundInPlaceIsNeverTakenOver", 4, 4,
       {"tick already_target", "set 2", "wait 30", "tick external_owner",
        "error 当前值已被外部设置，工具没有原始快照，不接管", "wait 5", "tick external_owner", "wait 30",
        "tick external_owner", "gone"},
       false, 2},
      {"AnOutsideRealtimeIsNeverLowered", 2, 4,
       {"tick applied", "set 5", "wait 5", "tick drift_pending", "wait 5", "tick external_owner",
        "tick external_owner", "error GPU 调度优先级重申失败: GPU 已被外部改为实时优先级，拒绝覆盖", "wait 5",
        "tick external_owner", "error 复核确认目标已漂移，准备限频重申", "tick external_owner",
        "error GPU 调度优先级重申失败: GPU 已被外部改为实时优先级，拒绝覆盖", "gone"},
       false, 5},
      {"ARealtimeTargetIsWrittenOnce", 2, 5,
       {"tick applied", "set 2", "wait 5", "tick external_owner",
        "error 实时 GPU 优先级被外部修改，停止重申，退出时仅按事务快照检查恢复", "wait 5", "tick external_owner"},
       true, 2},
      {"AFailedReassertionIsRetriedAfterItsDelay", 2, 4,
       with(with({"tick applied"}, kConfirmedDrift),
            {"fault D3DKMTSetProcessSchedulingPriorityClass=0xC0000022", "tick external_owner",
             "error GPU 调度优先级重申失败: 重新应用 GPU 调度优先级失败: 0xC0000022", "wait 4",
             "tick external_owner", "wait 1", "tick applied"}),
       true, 4},
      {"ADriftConfirmedMeanwhileKeepsTheRetryDelay", 2, 4,
       with(with({"tick applied"}, kConfirmedDrift),
            {"fault D3DKMTSetProcessSchedulingPriorityClass=0xC0000022,D3DKMTSetProcessSchedulingPriorityClass=0xC0000022",
             "tick external_owner", "wait 5", "tick external_owner", "error 复核确认目标已漂移，准备限频重申",
             "tick external_owner", "wait 14", "tick external_owner", "wait 1", "tick applied"}),
       true, 4},
  };
  for (const GpuPriorityStory& story : stories) tell(story);
}

// Delays after failed first writes grow 5, 15, 30, 60 and stay at 60. A tick inside the delay
// makes no new attempt: after 4 of 5 seconds it says 1 second is left and still counts one
// failure. A failed realtime write has no such retry and stays degraded until the revision
// changes.
TEST_F(GpuStoriesTest, FailedFirstWrites) {
  // In the last row the first read of the class has to succeed and the one during the put-back has
  // to fail, which the @1 on that fault brings about. The journal then stays although the class is
  // still 2, and another 60 seconds change nothing.
  const GpuPriorityStory stories[] = {
      {"AJournalThatCannotBeWrittenWaitsLongerEachTime", 2, 4,
       {"tick retry_wait", "error ...；将在 5 秒后自动重试（已失败 1 次）", "wait 4", "tick retry_wait",
        "error ...；将在 1 秒后自动重试（已失败 1 次）", "wait 1", "tick retry_wait",
        "error ...；将在 15 秒后自动重试（已失败 2 次）", "wait 15", "tick retry_wait",
        "error ...；将在 30 秒后自动重试（已失败 3 次）", "wait 30", "tick retry_wait",
        "error ...；将在 60 秒后自动重试（已失败 4 次）", "wait 60", "tick retry_wait",
        "error ...；将在 60 秒后自动重试（已失败 5 次）"},
       false, 2},
      {"ASetThatFailsIsPutBackAndRetried", 2, 4,
       {"fault D3DKMTSetProcessSchedulingPriorityClass=0xC0000022", "tick retry_wait",
        "error 设置游戏 GPU 调度优先级失败: 0xC0000022；将在 5 秒后自动重试（已失败 1 次）", "wait 5", "tick applied"},
       true, 4},
      {"AFailedRealtimeIsNotRetriedForTheRevision", 2, 5,
       {"fault D3DKMTSetProcessSchedulingPriorityClass=0xC0000022", "tick degraded",
        "error GPU 实时策略应用失败，本次方案不重复写入: 设置游戏 GPU 调度优先级失败: 0xC0000022", "wait 60",
        "tick degraded", "rev 2", "tick applied"},
       true, 5},
      {"AWriteThatCannotBePutBackBlocksNewWrites", 2, 4,
       {"fault D3DKMTSetProcessSchedulingPriorityClass=0xC0000022,D3DKMTGetProcessSchedulingPriorityClass=0xC0000008@1",
        "tick degraded",
        "error 设置游戏 GPU 调度优先级失败: 0xC0000022; 自动恢复失败，已保留事务日志: "
        "D3DKMTGetProcessSchedulingPriorityClass: 0xC0000008",
        "wait 60", "tick degraded"},
       true, 2},
  };
  // The journal folder's name taken by a file: no journal, so no write.
  testing::write_host_file(folder(), "not a folder");
  // Run alone while the file is in the way, which has to go before the other stories, as they need
  // their journals.
  tell(stories[0]);
  std::filesystem::remove(host().host_file(folder()));
  for (std::size_t i = 1; i < std::size(stories); ++i) tell(stories[i]);
}

// The journal must hold the class found, 2, and not the 4 that is there afterwards, because the
// recorded original is what a later replay puts back.
TEST_F(GpuMaintainerTest, TheFirstWriteJournalsTheClassFoundBeforeTheProcessIsTouched) {
  const std::uint32_t pid = start_game("g1", 2);
  const auto outcomes = tick({target("g1", pid, 3, 4)});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(json::write_compact(json::encode(outcomes[0])),
            R"({"game_id":"g1","phase":"applied","target":"High","current":"High","original":"Normal","error":null,)"
            R"("creation_time":)" + std::to_string(created(pid)) + R"(,"pid":)" + std::to_string(pid) +
                R"(,"applied_by_tool":true})");
  auto journal = json::decode_text<GpuPriorityJournal>(testing::read_host_file(journal_of("g1", pid)));
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_EQ(journal->key, (PriorityInstanceKey{"g1", pid, created(pid)}));
  EXPECT_EQ(journal->exe_path, "C:\\Games\\g1\\g1.exe");
  EXPECT_EQ(journal->original_priority, 2u);
  EXPECT_EQ(journal->target_priority, 4u);
  EXPECT_EQ(journal->saved_at, clock_.unix_ms() / 1000);
}

// The class goes from 1 to 4, then back to 1 and on to 5, the last two within the second call.
// Taking 4 as the new original would later leave the game at High instead of where it began.
TEST_F(GpuMaintainerTest, ARevisionChangePutsTheOriginalBackAndWritesTheNewTargetInOneCall) {
  const std::uint32_t pid = start_game("g1", 1);
  ASSERT_EQ(tick({target("g1", pid, 1, 4)})[0].phase, "applied");
  const auto changed = tick({target("g1", pid, 2, 5)});
  EXPECT_EQ(changed[0].phase, "applied");
  EXPECT_EQ(changed[0].target, "Realtime");
  EXPECT_EQ(changed[0].original, "BelowNormal") << "the class before the first write, not the one written";
  EXPECT_EQ(gpu_class_of(pid), 5u);
  auto journal = json::decode_text<GpuPriorityJournal>(testing::read_host_file(journal_of("g1", pid)));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->original_priority, 1u);
  EXPECT_EQ(journal->target_priority, 5u);
}

// Release is decided by absence: a tracked instance missing from the list is let go in that same
// call. Dropping one of two games must leave the other alone, and an empty list gives back what
// remains.
TEST_F(GpuMaintainerTest, InstancesNoLongerHandedInAreGivenBack) {
  const std::uint32_t ended = start_game("g1", 2);
  const std::uint32_t running = start_game("g2", 3);
  ASSERT_EQ(tick({target("g1", ended, 1, 4), target("g2", running, 1, 4)}).size(), 2u);
  ASSERT_EQ(journals().size(), 2u);
  const std::string ended_journal = journal_of("g1", ended);
  machine().exit_process(ended);
  // An ended game only loses its journal: a set call would fail here, none is made for it.
  EXPECT_TRUE(tick({target("g2", running, 1, 4)}).size() == 1);
  EXPECT_FALSE(testing::host_file_exists(ended_journal));
  EXPECT_EQ(state_gpu_.instances.size(), 1u);

  EXPECT_TRUE(tick({}).empty()) << "an empty list answers nothing";
  EXPECT_TRUE(state_gpu_.instances.empty());
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(gpu_class_of(running), 3u) << "the running game got its class back";
}

// Without a snapshot it is unknown whether the game has ended, so neither the entry nor the
// journal may go: a second attempt needs them.
TEST_F(GpuMaintainerTest, AReleaseWithoutAProcessSnapshotKeepsTheEntryAndItsJournal) {
  const std::uint32_t pid = start_game("g1", 2);
  ASSERT_EQ(tick({target("g1", pid, 1, 4)})[0].phase, "applied");
  const PriorityInstanceKey key{"g1", pid, created(pid)};
  faults().arm_from_text("CreateToolhelp32Snapshot=5");
  const auto failed = release(key);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("无法读取进程列表，不能确认恢复目标是否已退出: ")) << *failed;
  EXPECT_TRUE(state_gpu_.instances.contains(key));
  EXPECT_TRUE(testing::host_file_exists(journal_of("g1", pid)));
  EXPECT_EQ(gpu_class_of(pid), 4u);

  // 3 is neither the original 2 nor the written 4, so finding it afterwards shows that the release
  // wrote nothing.
  outside_sets(pid, 3);
  EXPECT_FALSE(release(key)) << "changed from outside since: the journal goes, the class stays";
  EXPECT_FALSE(testing::host_file_exists(journal_of("g1", pid)));
  EXPECT_EQ(gpu_class_of(pid), 3u);
  EXPECT_FALSE(release(key)) << "an untracked key is nothing to release";
}

// The block holds for first writes only: g2 stays at 2 without a journal, while g1, whose original
// is already recorded, goes through pending, confirmed and written again.
TEST_F(GpuMaintainerTest, WhileARestoreIsUnfinishedNoNewInstanceIsWritten) {
  const std::uint32_t tracked = start_game("g1", 2);
  ASSERT_EQ(tick({target("g1", tracked, 1, 4)})[0].phase, "applied");
  const std::uint32_t fresh = start_game("g2", 2);
  struct Case {
    std::string blocking;
    const char* phase;
  };
  // The wording decides the phase: a text that says the automatic restore failed and the journal
  // was kept is final, so degraded; the other is tried again.
  for (const Case& c : {Case{"C:\\x.json: 恢复游戏 GPU 优先级失败: 0xC0000022", "retry_wait"},
                        Case{"设置失败; 自动恢复失败，已保留事务日志: 拒绝访问", "degraded"}}) {
    SCOPED_TRACE(c.blocking);
    // The first case leaves a failed write for g2, whose retry delay could otherwise answer in the
    // second case.
    state_gpu_.failures.clear();
    state_gpu_.restore_blocked = c.blocking;
    // In the second round g1 is back at 4 from the re-assertion, so the drift has to be made anew.
    outside_sets(tracked, 2);
    clock_.advance(std::chrono::seconds(5));
    const auto outcomes = tick({target("g1", tracked, 1, 4), target("g2", fresh, 1, 4)});
    EXPECT_EQ(outcomes[0].phase, "drift_pending") << "a tracked instance goes on being verified";
    EXPECT_EQ(outcomes[1].phase, c.phase);
    ASSERT_TRUE(outcomes[1].error);
    EXPECT_TRUE(outcomes[1].error->starts_with("GPU 优先级恢复未完成，阻止新写入: " + c.blocking)) << *outcomes[1].error;
    EXPECT_EQ(gpu_class_of(fresh), 2u);
    clock_.advance(std::chrono::seconds(5));
    EXPECT_EQ(tick({target("g1", tracked, 1, 4), target("g2", fresh, 1, 4)})[0].phase, "external_owner");
    EXPECT_EQ(tick({target("g1", tracked, 1, 4), target("g2", fresh, 1, 4)})[0].phase, "applied")
        << "re-asserted while blocked";
  }
  EXPECT_FALSE(testing::host_file_exists(journal_of("g2", fresh)));
}

// The refusal must come before a file or the class is touched. start_game is not used because it
// would build the image path from the id.
TEST_F(GpuMaintainerTest, AGameIdThatCannotNameAFileIsNeverWritten) {
  ASSERT_TRUE(save_game_library(context(), {game("..\\x", "C:\\Games\\x\\x.exe")}));
  platform::sim::SimProcess process;
  process.exe_name = "..\\x.exe";
  process.image_path = "C:\\Games\\x\\x.exe";
  process.creation_filetime = clock_.precise_filetime();
  const std::uint32_t pid = machine().start_process(process);
  const auto outcomes = tick({target("..\\x", pid, 1, 4)});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].phase, "degraded") << "final: the text names the restore journal";
  EXPECT_EQ(outcomes[0].error, std::string(kGpuGameIdRefused));
  EXPECT_EQ(gpu_class_of(pid), 2u);
  EXPECT_FALSE(testing::host_file_exists(folder()));
  // The whole data folder is searched, since a name that climbs with ".." could land outside the
  // journal folder; the pid between dashes marks a journal of this process.
  for (const auto& e : std::filesystem::recursive_directory_iterator(host().host_file(data_file(""))))
    EXPECT_EQ(e.path().string().find("-" + std::to_string(pid) + "-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace kova::games::gpu_priority

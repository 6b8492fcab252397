// Game CPU plan maintenance as the governor drives it, through the governor
// stand-in's script: per tick, what the kind writes to the game, reports and leaves
// on disk, against a game on the simulated machine and an outside program that
// moves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "games/runtime/cpu_schedule_journal.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/paths.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::runtime {
namespace {

using Ids = std::vector<std::uint32_t>;
using platform::sim::MachineState;

constexpr std::uint64_t kAll = 0xFFFF;  // every processor of the default machine

// One game's story: its placement at the start, the plan, the steps and where the
// game and the disk stand at the end. Steps:
//   "tick <phase>"     one tick handing the game in; its outcome has this phase
//   "error <text>"     the previous tick's outcome error ("error -": none)
//   "current <text>"   the previous tick's current text
//   "wait <s>"         the clock moves on
//   "move <ids>|<mask>" another program places the game ("move -|0xF": no CPU Sets)
//   "rev <n>", "ids <a,b,..>"  the request from now on
//   "gone"             one tick without the game
//   "fault <plan>"     the next system calls fail as the fault plan says (CALL=CODE[@N],...)
struct CpuScheduleStory {
  const char* name;
  // The mode in the request's own spelling, "affinity" or "cpu_sets".
  const char* mode;
  Ids start_ids;
  std::uint64_t start_mask;
  Ids requested;
  std::vector<std::string> steps;
  // Whether a journal is left once the last step has run, looked up before the clean-up.
  bool journal_after;
  Ids final_ids;
  std::uint64_t final_mask;
};

// "260,261" gives two ids and "-" an empty list. Text that is no number makes stoul throw.
Ids parse_ids(const std::string& text) {
  Ids ids;
  if (text == "-") return ids;
  std::istringstream in(text);
  for (std::string id; std::getline(in, id, ',');) ids.push_back(static_cast<std::uint32_t>(std::stoul(id)));
  return ids;
}

// A test writes a script of ticks, waits and changes to the machine, runs it in one go and then
// compares the answers by step. Requests are built before the script runs, so they describe the
// processes as they were started.
class CpuScheduleKindTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  }
  std::uint32_t start_game(const std::string& id, Ids ids = {}, std::uint64_t mask = kAll) {
    platform::sim::SimProcess process;
    process.exe_name = id + ".exe";
    process.image_path = "C:\\Games\\" + id + "\\" + id + ".exe";
    process.creation_filetime = clock_.precise_filetime();
    process.default_cpu_sets = std::move(ids);
    process.affinity_mask = mask;
    return machine().start_process(process);
  }
  // A missing pid fails the test but still returns a value from an empty process, which also keeps
  // the lambda's return type the same on both paths.
  template <class F>
  auto with_process(std::uint32_t pid, F f) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return f(p);
      ADD_FAILURE() << "no process " << pid;
      return f(platform::sim::SimProcess{});
    });
  }
  std::uint64_t created(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.creation_filetime; });
  }
  Ids ids_of(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.default_cpu_sets; });
  }
  std::uint64_t mask_of(std::uint32_t pid) {
    return with_process(pid, [](const auto& p) { return p.affinity_mask.value_or(kAll); });
  }
  std::string folder() { return data_file(std::string(kCpuScheduleJournalFolder)); }
  // No folder means no journals. The names come from the host's directory, but are joined to the
  // simulated path, so they can be passed to the fixture's file helpers.
  std::vector<std::string> journals() {
    std::vector<std::string> found;
    if (!testing::host_file_exists(folder())) return found;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder()))) found.push_back(platform::paths::join(folder(), e.path().filename().string()));
    return found;
  }

  // The creation time is read from the running process, so the game must be started first. A
  // changed policy_revision makes the same ids count as a new plan.
  json::Value request(const std::string& id, std::uint32_t pid, const Ids& ids, const std::string& mode,
                      std::uint64_t revision) {
    json::Value list = json::Value::array();
    for (auto i : ids) list.push_back(i);
    return json::Value::object({{"game_id", id}, {"pid", pid}, {"creation_time", created(pid)},
                                {"cpu_set_ids", std::move(list)}, {"mode", mode}, {"policy_revision", revision}});
  }
  // The list stands for the games handed in on this tick. One that was there before and is now
  // missing has its plan undone, which is why "gone" is simply an empty list.
  static json::Value tick(json::Value requests) {
    return json::Value::object({{"op", "tick"}, {"targets", json::Value::object({{"cpu_schedule", std::move(requests)}})}});
  }
  static json::Value op(const char* name) { return json::Value::object({{"op", name}}); }
  static json::Value wait(std::uint64_t seconds) { return json::Value::object({{"op", "wait"}, {"seconds", seconds}}); }
  static json::Value sim(json::Value r) { return json::Value::object({{"op", "sim"}, {"request", std::move(r)}}); }
  static json::Value fault(const std::string& spec) { return sim(json::Value::object({{"op", "fault"}, {"spec", spec}})); }

  // The control works on the fixture's own machine and faults, so what a script does there can be
  // checked after the run. The lambda refers to this local object and is used only during the
  // call.
  Result<json::Value> drive(const json::Value& script) {
    platform::sim::SimControl control(machine(), &faults());
    return testing::run_drive_script(
        context(), [&control](const std::string& r) { return control.handle(r); }, script);
  }
  // Answers are indexed by script step, waits and faults included, and only a tick has outcomes to
  // look up.
  static const json::Value* outcome(const json::Value& answers, std::size_t step, std::size_t index = 0) {
    return answers.at(step)->find("outcomes")->find("cpu_schedule")->at(index);
  }
  // A null or other non-text value reads as "-", so a step can say "error -" for no error.
  static std::string text(const json::Value* v) { return v->as_string() ? *v->as_string() : "-"; }

  // Translates the steps into one script and runs it, then checks phases, texts, disk and game. A
  // step such as "rev 2" adds nothing to the script; it only changes the requests built after it.
  void tell(const CpuScheduleStory& story) {
    SCOPED_TRACE(story.name);
    const std::uint32_t pid = start_game("g1", story.start_ids, story.start_mask);
    std::uint64_t revision = 1;
    Ids requested = story.requested;
    json::Value script = json::Value::array();
    // Has one entry for each script step, so an index here is also an index into the answers. An
    // empty phase marks a step without an outcome to check.
    std::vector<std::string> expected;
    std::vector<std::tuple<std::size_t, std::string, std::string>> fields;  // step, field, text
    for (const auto& step : story.steps) {
      std::istringstream words(step);
      std::string verb, rest;
      words >> verb;
      // Takes the rest of the line after the blanks, so an error text with spaces in it stays
      // whole.
      std::getline(words >> std::ws, rest);
      // Both lists grow together here and nowhere else, which keeps their indexes in line. "error"
      // and "current" rely on it: they refer to the last entry and must follow the tick they
      // describe.
      auto add = [&](json::Value s, std::string phase = "") {
        script.push_back(std::move(s));
        expected.push_back(std::move(phase));
      };
      if (verb == "tick") add(tick(json::Value::array({request("g1", pid, requested, story.mode, revision)})), rest);
      else if (verb == "error" || verb == "current") fields.emplace_back(expected.size() - 1, verb, rest);
      else if (verb == "gone") add(tick(json::Value::array()));
      else if (verb == "wait") add(wait(std::stoul(rest)));
      else if (verb == "rev") revision = std::stoull(rest);
      else if (verb == "ids") requested = parse_ids(rest);
      else if (verb == "fault") add(fault(rest));
      else if (verb == "move") {
        // "258,259|FFFF" gives two ids and a mask read as hexadecimal; "-|FF" gives no ids and
        // mask 0xFF.
        const auto bar = rest.find('|');
        json::Value ids = json::Value::array();
        for (auto i : parse_ids(rest.substr(0, bar))) ids.push_back(i);
        json::Value values = json::Value::object(
            {{"default_cpu_sets", std::move(ids)}, {"affinity", std::stoull(rest.substr(bar + 1), nullptr, 16)}});
        // The change goes through the simulation's own control, so the governor learns of it only
        // when it next reads the game.
        add(sim(json::Value::object({{"op", "set"}, {"pid", pid}, {"values", std::move(values)}})));
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    auto answers = drive(script);
    ASSERT_TRUE(answers) << answers.error().message;
    // Must hold before the loops below, which use script positions as indexes into the answers.
    ASSERT_EQ(answers->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].empty()) continue;
      EXPECT_EQ(text(outcome(*answers, i)->find("phase")), expected[i])
          << "step " << i << ": " << json::write_compact(*outcome(*answers, i));
    }
    // The texts are checked apart from the phases because one tick can have both an error and a
    // current text.
    for (const auto& [index, field, value] : fields) {
      EXPECT_EQ(text(outcome(*answers, index)->find(field)), value) << "step " << index << " " << field;
    }
    // The disk and the game are read before the clean-up underneath, which ends the process and
    // deletes the journals.
    EXPECT_EQ(!journals().empty(), story.journal_after);
    EXPECT_EQ(ids_of(pid), story.final_ids);
    EXPECT_EQ(mask_of(pid), story.final_mask);
    // The stories share one machine and folder, so a leftover game or journal would show up in the
    // next one.
    machine().exit_process(pid);
    for (const auto& path : journals()) std::filesystem::remove(host().host_file(path));
  }
};

// Processors 0 to 3 of the default machine, which as a mask is 0xF.
const Ids kFour = {256, 257, 258, 259};

TEST_F(CpuScheduleKindTest, Stories) {
  // The waits set out the check times. A drift found at the first look, five seconds after the
  // apply, is confirmed at the second and rewritten by the tick after that. A look that finds the
  // plan in place makes the instance stable: checked at 5 seconds, it is next read at 35, so the
  // move goes unseen at 30, is pending at 35 and at 40, and is confirmed only at 65.
  const CpuScheduleStory stories[] = {
      {"AffinityClearsTheCpuSetsAndSetsTheMask", "affinity", {260, 261}, kAll, kFour,
       {"tick applied", "error -", "current 硬亲和性 · 0x000000000000000F"}, true, {}, 0xF},
      {"AffinityIsUndoneMaskFirstWhenTheGameIsNoLongerHandedIn", "affinity", {260, 261}, 0xFF, kFour,
       {"tick applied", "gone"}, false, {260, 261}, 0xFF},
      // A request in another form than the sorted plan is a new plan: restored and
      // written again.
      {"CpuSetsNeverTouchTheMask", "cpu_sets", {}, 0xFF, {257, 256, 257},
       {"tick applied", "current CPU Sets · 2 个逻辑处理器", "gone", "tick applied"}, true, {256, 257}, 0xFF},
      {"AlreadyAtTargetWritesNothingAndAnOutsideChangeIsNotTakenOver", "cpu_sets", {256, 257}, kAll, {256, 257},
       {"tick already_target", "error -", "move 258,259|FFFF", "wait 30", "tick external_owner",
        "error 当前 CPU 调度已被外部设置，工具没有原始快照不接管", "gone"},
       false, {258, 259}, kAll},
      {"ADriftIsRewrittenOnceConfirmed", "affinity", {}, kAll, kFour,
       {"tick applied", "move -|FF", "wait 5", "tick drift_pending", "error CPU 核心规划回读漂移，等待二次复核",
        "wait 5", "tick external_owner", "error CPU 核心规划漂移已确认，准备限频重申", "tick applied", "error -"},
       true, {}, 0xF},
      {"AStableInstanceIsCheckedEveryThirtySecondsEvenWhileDrifting", "cpu_sets", {}, kAll, kFour,
       {"tick applied", "wait 5", "tick applied", "move 260,261|FFFF", "wait 25", "tick applied", "wait 5",
        "tick drift_pending", "wait 5", "tick drift_pending", "wait 25", "tick external_owner"},
       true, {260, 261}, kAll},
      {"ARevisionChangeRestoresAndReappliesInOneTick", "cpu_sets", {262, 263}, kAll, kFour,
       {"tick applied", "rev 2", "tick applied", "gone"}, false, {262, 263}, kAll},
      {"NewIdsRestoreTheOriginalsFirst", "cpu_sets", {262, 263}, kAll, kFour,
       {"tick applied", "ids 264,265", "tick applied", "current CPU Sets · 2 个逻辑处理器", "gone"}, false,
       {262, 263}, kAll},
      {"OneDistinctIdIsRefusedAndNotTriedAgain", "cpu_sets", {}, kAll, {4, 4},
       {"tick degraded", "error CPU 核心规划至少需要 2 个逻辑处理器", "wait 5", "tick degraded",
        "error CPU 核心规划至少需要 2 个逻辑处理器"},
       false, {}, kAll},
      {"AFailedApplyIsRolledBackAtOnce", "affinity", {260, 261}, kAll, kFour,
       {"fault SetProcessAffinityMask=5", "tick degraded", "error 设置游戏硬亲和性失败: 拒绝访问。 (0x80070005)"},
       false, {260, 261}, kAll},
      {"AnAffinityPlanTheMachineCannotExpressIsRefused", "affinity", {}, kAll, {256, 999},
       {"tick degraded", "error 硬亲和性验证至少需要 2 个可表达的逻辑处理器"}, false, {}, kAll},
  };
  // In the stories that end with "gone", the final ids are those from before the first write, even
  // after a new revision or new ids: a second plan does not take the first one's placement as its
  // original. The instance already at its target has no journal, so the outside ids stay.
  for (const auto& story : stories) tell(story);
}

TEST_F(CpuScheduleKindTest, TheOutcomeNamesTheInstanceAndThePlan) {
  const auto pid = start_game("g1");
  // The game starts with no CPU Sets and mask 0xFFFF, which the journal must record as the
  // originals.
  auto answers = drive(json::Value::array({tick(json::Value::array({request("g1", pid, kFour, "affinity", 3)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  // The target names the plan by its number of processors, while the current text shows the mask
  // the game has, 0xF for processors 0 to 3.
  EXPECT_EQ(json::write_compact(*outcome(*answers, 0)),
            R"({"game_id":"g1","pid":)" + std::to_string(pid) + R"(,"creation_time":)" + std::to_string(created(pid)) +
                R"(,"phase":"applied","target":"硬亲和性 · 4 个逻辑处理器","current":"硬亲和性 · 0x000000000000000F",)"
                R"("error":null})");
  ASSERT_EQ(journals().size(), 1u);
  // The journal stays on disk while the plan is in force, so a later run could still undo it.
  auto journal = json::decode_text<CpuScheduleJournal>(testing::read_host_file(journals().front()));
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_EQ(journal->key, (PriorityInstanceKey{"g1", pid, created(pid)}));
  EXPECT_EQ(journal->mode, CpuScheduleMode::affinity);
  EXPECT_EQ(journal->original_cpu_sets, Ids{});
  EXPECT_EQ(journal->original_affinity, kAll);
  // The ids are recorded in affinity mode too, although only the mask made from them is written to
  // the game.
  EXPECT_EQ(journal->target_cpu_sets, kFour);
  EXPECT_EQ(journal->target_affinity, std::optional<std::uint64_t>(0xF));
}

// A restore that cannot take a process list leaves the game as it is: every later
// outcome reads "recovery_failed" and new games get no first write, until a
// restore-all brings every instance back; only then is the folder walked.
TEST_F(CpuScheduleKindTest, AFailedRestoreBlocksTheKindUntilACleanRestoreAll) {
  const auto g1 = start_game("g1");
  const auto g2 = start_game("g2");
  // A journal an earlier run left for a game that has ended since.
  std::filesystem::create_directories(host().host_file(folder()));
  // No game runs with pid 1 and creation time 1, so walking the folder would remove this file.
  // That makes it the sign of whether the walk took place.
  const std::string left = folder() + "\\g2-1-1.json";
  testing::write_host_file(left, json::to_pretty(CpuScheduleJournal{1, {"g2", 1, 1}, "C:\\Games\\g2\\g2.exe",
                                                                     CpuScheduleMode::cpu_sets, {}, kAll, kFour,
                                                                     std::nullopt, 1}));
  // Both requests can be reused in several ticks, since neither process restarts during the
  // script.
  const json::Value r1 = request("g1", g1, kFour, "cpu_sets", 1);
  const json::Value r2 = request("g2", g2, kFour, "cpu_sets", 1);
  // Step 2 leaves g1 out, so its plan has to be undone before g2 is served, and the fault set in
  // step 1 strikes that restore. The fault of step 4 does the same to the first restore-all, and
  // the second finds the process list readable again.
  auto answers = drive(json::Value::array({
      tick(json::Value::array({r1})),                  // 0
      fault("CreateToolhelp32Snapshot=5"),             // 1
      tick(json::Value::array({r2})),                  // 2: g1's restore fails
      tick(json::Value::array({r1, r2})),              // 3
      fault("CreateToolhelp32Snapshot=5"),             // 4
      op("restore_all"),                               // 5
      op("restore_all"),                               // 6
      tick(json::Value::array({r2})),                  // 7
  }));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string unreadable = text(outcome(*answers, 2)->find("error"));
  EXPECT_EQ(text(outcome(*answers, 2)->find("phase")), "recovery_failed");
  EXPECT_TRUE(unreadable.starts_with("CPU 调度存在未完成恢复，已阻止新写入: ")) << unreadable;
  // The fault was used up in step 2, so this tick could read the list. Both games are still
  // refused, which shows that the block lasts until a restore-all and does not depend on the next
  // call working.
  for (std::size_t i : {0u, 1u}) EXPECT_EQ(text(outcome(*answers, 3, i)->find("phase")), "recovery_failed");

  const std::string failed = text(answers->at(5)->find("error"));
  // The failing instance is named by game and pid, as several may be reported together.
  EXPECT_TRUE(failed.starts_with("g1(" + std::to_string(g1) + "): ")) << failed;
  EXPECT_TRUE(answers->at(6)->find("error")->is_null()) << json::write_compact(*answers->at(6));
  EXPECT_FALSE(testing::host_file_exists(left)) << "the clean restore-all walked the folder";
  // The game started without CPU Sets, so an empty list is its original and shows that the delayed
  // restore did happen.
  EXPECT_EQ(ids_of(g1), Ids{});
  EXPECT_EQ(text(outcome(*answers, 7)->find("phase")), "applied");
  // g2 was refused in steps 2 and 3; its first write comes only after the clean restore-all has
  // lifted the block.
  EXPECT_EQ(ids_of(g2), kFour);
}

// The start-up recovery: a journal of a running game at its target is restored, one
// whose game another tool moved stays, a journal of another version stays, and a
// file that is no journal is not read. What stays blocks first writes.
TEST_F(CpuScheduleKindTest, TheStartUpRecoverySettlesWhatItCanAndBlocksOnTheRest) {
  // No CPU Sets and mask 0xF is just what the journals below record as their target, so this game
  // counts as still placed by the plan.
  const auto placed = start_game("g1", {}, 0xF);
  // The mask 0x7 is neither the recorded original 0xFFFF nor the target 0xF.
  const auto moved = start_game("g2", {}, 0x7);
  // Writes a journal for a running instance. The version 2 one gets a suffix, because it names the
  // same pid and creation time as the version 1 journal and would otherwise replace it.
  auto left = [&](const std::string& id, std::uint32_t pid, std::uint32_t schema) {
    std::filesystem::create_directories(host().host_file(folder()));
    const std::string path = folder() + "\\" + id + "-" + std::to_string(pid) + "-" + std::to_string(created(pid)) +
                             (schema == 1 ? ".json" : "-v2.json");
    testing::write_host_file(path, json::to_pretty(CpuScheduleJournal{schema, {id, pid, created(pid)},
                                                                       "C:\\Games\\" + id + "\\" + id + ".exe",
                                                                       CpuScheduleMode::affinity, {260}, kAll, kFour,
                                                                       0xF, 1}));
    return path;
  };
  const std::string restored = left("g1", placed, 1);
  const std::string outside = left("g2", moved, 1);
  const std::string versioned = left("g1", placed, 2);
  // Not even valid JSON, so reading it would add a decoding error to the result.
  testing::write_host_file(folder() + "\\readme.txt", "{");
  // The recovery runs before the first tick, and the tick then asks for a plan for the game that
  // was restored.
  auto answers = drive(json::Value::array(
      {op("recover"), tick(json::Value::array({request("g1", placed, kFour, "cpu_sets", 1)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string error = text(answers->at(0)->find("errors")->find("cpu_schedule"));
  EXPECT_NE(error.find(outside + ": 游戏 CPU 调度与原值及工具目标均不一致，保留日志且不覆盖外部设置"), std::string::npos)
      << error;
  EXPECT_NE(error.find(versioned + ": CPU 调度事务日志版本不受支持"), std::string::npos) << error;
  EXPECT_EQ(error.find("readme"), std::string::npos) << error;
  EXPECT_FALSE(testing::host_file_exists(restored));
  EXPECT_TRUE(testing::host_file_exists(outside));
  // The originals in the journal differ from how the game started, so id 260 can only have come
  // from the restore.
  EXPECT_EQ(ids_of(placed), Ids{260});
  EXPECT_EQ(mask_of(placed), kAll);
  EXPECT_EQ(mask_of(moved), 0x7u);
  // The block covers the whole kind: g1 was restored, and its request is refused all the same
  // because of what stayed in the folder.
  EXPECT_EQ(text(outcome(*answers, 1)->find("phase")), "recovery_failed");
  // The text has no count of processors, only the name of the mode.
  EXPECT_EQ(text(outcome(*answers, 1)->find("target")), "CPU Sets");
  // The tick repeats the start-up error in full behind its own prefix, so the journals in the way
  // can be seen from the outcome of a single game.
  EXPECT_EQ(text(outcome(*answers, 1)->find("error")), "CPU 调度存在未完成恢复，已阻止新写入: " + error);
}

}  // namespace
}  // namespace kova::games::runtime

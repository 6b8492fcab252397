// The process and I/O priority kinds as the governor drives them, through the
// governor stand-in's script: per tick, what each kind writes, reports and leaves
// on disk, against a game on the simulated machine and an outside program that
// changes its value.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "games/probes/privilege_holder.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/priority_journal.h"
#include "games/runtime/process_priority_kind.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/priorities.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/paths.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::runtime {
namespace {

namespace prio = platform::priority;

// One kind's story: the game's value at its start, the target, the steps and what
// the machine and the disk show at the end. Steps:
//   "tick <phase>"  one tick handing the game in; its outcome has this phase
//   "error <text>"  the previous tick's outcome error is this text ("error -": none)
//   "wait <s>"      the clock moves on
//   "set <value>"   another program sets the game's value ("set start": back to the start)
//   "rev <n>"       the policy's revision from now on (process kind: "class <c>" too)
//   "gone"          one tick without the game (its policy no longer asks)
//   "fault <plan>"  the next system calls fail as the fault plan says (CALL=CODE[@N],...)
struct PriorityKindStory {
  const char* name;
  std::uint32_t start;
  std::uint32_t target_class;  // process kind only
  std::vector<std::string> steps;
  bool journal_after;
  std::uint32_t final_value;
};

class RuntimeKindsTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  }

  std::uint32_t start_game(const std::string& id, std::uint32_t priority_class, std::uint32_t io_priority = 2) {
    platform::sim::SimProcess process;
    process.exe_name = id + ".exe";
    process.image_path = "C:\\Games\\" + id + "\\" + id + ".exe";
    process.creation_filetime = clock_.precise_filetime();
    process.priority_class = priority_class;
    process.io_priority = io_priority;
    return machine().start_process(process);
  }
  const platform::sim::SimProcess* find(const platform::sim::MachineState& s, std::uint32_t pid) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) { return find(s, pid)->creation_filetime; });
  }
  std::uint32_t value_of(const std::string& kind, std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      const auto* p = find(s, pid);
      return kind == "io_priority" ? p->io_priority : p->priority_class;
    });
  }
  std::string folder_of(const std::string& kind) {
    return data_file(std::string(kind == "io_priority" ? kIoJournalFolder : kProcessPriorityJournalFolder));
  }
  std::vector<std::string> journals(const std::string& kind) {
    std::vector<std::string> found;
    if (!testing::host_file_exists(folder_of(kind))) return found;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder_of(kind)))) found.push_back(platform::paths::join(folder_of(kind), e.path().filename().string()));
    return found;
  }

  json::Value target(const std::string& kind, const std::string& id, std::uint32_t pid, std::uint64_t revision,
                     std::uint32_t target_class) {
    json::Value t = json::Value::object({{"game_id", id}, {"pid", pid}, {"creation_time", created(pid)},
                                         {"policy_revision", revision}});
    if (kind == "process_priority") t.push("target_class", target_class);
    return t;
  }
  static json::Value tick(const std::string& kind, json::Value targets) {
    json::Value by_kind = json::Value::object();
    by_kind.push(kind, std::move(targets));
    return json::Value::object({{"op", "tick"}, {"targets", std::move(by_kind)}});
  }
  static json::Value sim(json::Value request) { return json::Value::object({{"op", "sim"}, {"request", std::move(request)}}); }

  Result<json::Value> drive(const json::Value& script) {
    platform::sim::SimControl control(machine(), &faults());
    return testing::run_drive_script(
        context(), [&control](const std::string& request) { return control.handle(request); }, script);
  }

  // Builds the story's script, runs it, and checks every tick against its step.
  void tell(const std::string& kind, const PriorityKindStory& story) {
    SCOPED_TRACE(story.name);
    const std::uint32_t pid =
        kind == "io_priority" ? start_game("g1", prio::kNormalClass, story.start) : start_game("g1", story.start);
    std::uint64_t revision = 1;
    std::uint32_t target_class = story.target_class;
    json::Value script = json::Value::array();
    std::vector<std::string> expected;  // per script step: "" or the tick's phase
    std::vector<std::pair<std::size_t, std::string>> errors;
    for (const auto& step : story.steps) {
      std::istringstream words(step);
      std::string verb, rest;
      words >> verb;
      std::getline(words >> std::ws, rest);
      if (verb == "tick") {
        script.push_back(tick(kind, json::Value::array({target(kind, "g1", pid, revision, target_class)})));
        expected.push_back(rest);
      } else if (verb == "error") {
        errors.emplace_back(expected.size() - 1, rest);
      } else if (verb == "gone") {
        script.push_back(tick(kind, json::Value::array()));
        expected.push_back("");
      } else if (verb == "wait") {
        script.push_back(json::Value::object({{"op", "wait"}, {"seconds", std::stoul(rest)}}));
        expected.push_back("");
      } else if (verb == "set") {
        json::Value values = json::Value::object();
        values.push(kind == "io_priority" ? "io_priority" : "priority_class",
                    rest == "start" ? story.start : std::stoul(rest));
        script.push_back(sim(json::Value::object({{"op", "set"}, {"pid", pid}, {"values", std::move(values)}})));
        expected.push_back("");
      } else if (verb == "rev" || verb == "class") {
        if (verb == "rev") revision = std::stoull(rest);
        else target_class = static_cast<std::uint32_t>(std::stoul(rest));
      } else if (verb == "fault") {
        script.push_back(sim(json::Value::object({{"op", "fault"}, {"spec", rest}})));
        expected.push_back("");
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    auto answers = drive(script);
    ASSERT_TRUE(answers) << answers.error().message;
    ASSERT_EQ(answers->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].empty()) continue;
      const json::Value* outcome = answers->at(i)->find("outcomes")->find(kind)->at(0);
      ASSERT_NE(outcome, nullptr) << json::write_compact(*answers->at(i));
      EXPECT_EQ(*outcome->find("phase")->as_string(), expected[i]) << "step " << i << ": " << json::write_compact(*outcome);
    }
    for (const auto& [index, text] : errors) {
      const json::Value* error = answers->at(index)->find("outcomes")->find(kind)->at(0)->find("error");
      if (text == "-") EXPECT_TRUE(error->is_null()) << "step " << index;
      else EXPECT_EQ(error->as_string() ? *error->as_string() : "null", text) << "step " << index;
    }
    EXPECT_EQ(!journals(kind).empty(), story.journal_after);
    EXPECT_EQ(value_of(kind, pid), story.final_value);
    machine().exit_process(pid);
  }
};

const std::vector<std::string> kDriftAndReassert = {
    "tick applied", "set start", "wait 5", "tick drift_pending", "error 检测到漂移，等待 5 秒复核后再决定是否重写",
    "wait 5",       "tick external_owner", "error 复核确认目标已漂移，准备限频重申",
};

TEST_F(RuntimeKindsTest, ProcessPriorityStories) {
  auto with = [](std::vector<std::string> steps, std::vector<std::string> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const PriorityKindStory stories[] = {
      {"AlreadyAtTheClassWritesNothing", prio::kHighClass, prio::kHighClass,
       {"tick already_target", "error -", "wait 30", "tick already_target", "gone"}, false, prio::kHighClass},
      {"NormalRaisedToAboveNormal", prio::kNormalClass, prio::kAboveNormalClass, {"tick applied", "error -"}, true,
       prio::kAboveNormalClass},
      {"ADriftIsReassertedAfterFiveSeconds", prio::kNormalClass, prio::kHighClass,
       with(kDriftAndReassert, {"tick applied", "error -", "wait 5", "tick applied"}), true, prio::kHighClass},
      {"AnOutsideValueOnAnUnwrittenGameIsNeverTakenOver", prio::kHighClass, prio::kHighClass,
       {"tick already_target", "set 32", "wait 30", "tick external_owner",
        "error 当前值已被外部设置，工具没有原始快照，不接管", "wait 30", "tick external_owner", "gone"},
       false, prio::kNormalClass},
      {"AClassChangeRestoresAndReappliesInOneTick", prio::kNormalClass, prio::kHighClass,
       {"tick applied", "class 32768", "tick applied"}, true, prio::kAboveNormalClass},
      {"ARevisionChangeRestoresAndReappliesInOneTick", prio::kNormalClass, prio::kHighClass,
       {"tick applied", "rev 2", "tick applied"}, true, prio::kHighClass},
      {"RealtimeInPlaceIsRefusedForHigh", prio::kRealtimeClass, prio::kHighClass,
       {"tick degraded", "error 当前游戏进程为实时优先级，拒绝覆盖外部实时设置", "wait 5", "tick degraded"}, false,
       prio::kRealtimeClass},
      {"RealtimeInPlaceIsTheRealtimeTarget", prio::kRealtimeClass, prio::kRealtimeClass, {"tick already_target"},
       false, prio::kRealtimeClass},
      {"AnUnsupportedClassIsRefused", prio::kNormalClass, prio::kIdleClass,
       {"tick degraded", "error 不支持的运行时进程优先级目标"}, false, prio::kNormalClass},
      {"AGameNoLongerHandedInGetsItsClassBack", prio::kNormalClass, prio::kHighClass, {"tick applied", "gone"}, false,
       prio::kNormalClass},
      {"AClassChangedByAnotherProgramIsLeftAtRelease", prio::kNormalClass, prio::kHighClass,
       {"tick applied", "set 16384", "gone"}, false, prio::kBelowNormalClass},
  };
  for (const auto& story : stories) {
    tell("process_priority", story);
    for (const auto& path : journals("process_priority")) std::filesystem::remove(host().host_file(path));
  }
}

TEST_F(RuntimeKindsTest, IoPriorityStories) {
  auto with = [](std::vector<std::string> steps, std::vector<std::string> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const PriorityKindStory stories[] = {
      {"AlreadyHighWritesNothing", 3, 0, {"tick already_target", "gone"}, false, 3},
      {"NormalRaisedToHigh", 2, 0, {"tick applied", "error -"}, true, 3},
      {"ADriftIsReassertedAfterFiveSeconds", 2, 0,
       with(kDriftAndReassert, {"tick reapplied", "error -", "wait 5", "tick applied"}), true, 3},
      {"ARevisionChangeRestoresAndReappliesInOneTick", 1, 0, {"tick applied", "rev 7", "tick applied"}, true, 3},
      {"CriticalIsNeverTouched", 4, 0,
       {"tick degraded", "error 当前游戏为 Critical I/O 优先级，拒绝覆盖或降级", "wait 5", "tick degraded"}, false, 4},
      {"AFailedWriteIsRolledBackAndNotTriedAgain", 0, 0,
       {"fault NtSetInformationProcess=0xC0000022", "tick degraded", "error 设置游戏 I/O High 失败: 0xC0000022",
        "wait 5", "tick degraded"},
       false, 0},
      {"AGameNoLongerHandedInGetsItsValueBack", 1, 0, {"tick applied", "gone"}, false, 1},
  };
  for (const auto& story : stories) {
    tell("io_priority", story);
    for (const auto& path : journals("io_priority")) std::filesystem::remove(host().host_file(path));
  }
}

TEST_F(RuntimeKindsTest, TheJournalHoldsTheOriginalBeforeTheClassChanges) {
  const auto pid = start_game("g1", prio::kNormalClass);
  auto answers = drive(json::Value::array(
      {tick("process_priority", json::Value::array({target("process_priority", "g1", pid, 4, prio::kAboveNormalClass)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  const json::Value* outcome = answers->at(0)->find("outcomes")->find("process_priority")->at(0);
  EXPECT_EQ(json::write_compact(*outcome),
            R"({"game_id":"g1","phase":"applied","target":"Above Normal","current":"Above Normal",)"
            R"("original":"0x00000020","error":null,"creation_time":)" +
                std::to_string(created(pid)) + R"(,"pid":)" + std::to_string(pid) + R"(,"applied_by_tool":true})");
  const std::string path = folder_of("process_priority") + "\\g1-" + std::to_string(pid) + "-" +
                           std::to_string(created(pid)) + ".json";
  auto journal = json::decode_text<PriorityJournal>(testing::read_host_file(path));
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_EQ(journal->schema_version, 1u);
  EXPECT_EQ(journal->key, (PriorityInstanceKey{"g1", pid, created(pid)}));
  EXPECT_EQ(journal->exe_path, "C:\\Games\\g1\\g1.exe");
  EXPECT_EQ(journal->original_priority, 32u);
  EXPECT_EQ(journal->target_priority, 32768u);
}

// The token's privilege switched off behind the counted holder's back: the system
// quietly grants High for Realtime, as Windows does without the privilege.
TEST_F(RuntimeKindsTest, RealtimeGrantedAsHighPutsTheOriginalBackAndKeepsNoJournal) {
  const auto pid = start_game("g1", prio::kNormalClass);
  auto held = state_.privileges.enable(platform().security, probes::kIncreaseBasePriority);
  ASSERT_TRUE(held) << held.error().message;
  auto token = platform().security.open_current_process_token(platform::kTokenAdjustPrivileges |
                                                              platform::kTokenQuery);
  ASSERT_TRUE(token);
  auto luid = platform().security.lookup_privilege_value(std::string(probes::kIncreaseBasePriority));
  ASSERT_TRUE(luid);
  ASSERT_TRUE(platform().security.adjust_token_privileges(*token, {{*luid, 0}}, 1));

  auto answers = drive(json::Value::array(
      {tick("process_priority", json::Value::array({target("process_priority", "g1", pid, 1, prio::kRealtimeClass)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  const json::Value* outcome = answers->at(0)->find("outcomes")->find("process_priority")->at(0);
  EXPECT_EQ(*outcome->find("phase")->as_string(), "degraded");
  EXPECT_EQ(*outcome->find("error")->as_string(), "进程优先级写入目标为 Realtime，但实际回读为 High");
  EXPECT_EQ(value_of("process_priority", pid), prio::kNormalClass);
  EXPECT_TRUE(journals("process_priority").empty());
  static_cast<void>(platform().security.close_token(*token));
}

// A rollback that cannot put the class back leaves the game raised: its journal
// stays, every later first write is refused until a restore-all settles it, and the
// games already tracked go on being maintained.
TEST_F(RuntimeKindsTest, AFailedRollbackBlocksFirstWritesUntilACleanRestoreAll) {
  const auto tracked = start_game("g2", prio::kNormalClass);
  const auto pid = start_game("g1", prio::kNormalClass);
  const json::Value g2 = target("process_priority", "g2", tracked, 1, prio::kHighClass);
  const json::Value g1 = target("process_priority", "g1", pid, 1, prio::kHighClass);
  auto answers = drive(json::Value::array({
      tick("process_priority", json::Value::array({g2})),
      // The read-back and the rollback's read both fail: the class stays High.
      sim(json::Value::object({{"op", "fault"}, {"spec", "GetPriorityClass=5@1,GetPriorityClass=5"}})),
      tick("process_priority", json::Value::array({g2, g1})),
      json::Value::object({{"op", "wait"}, {"seconds", 5}}),
      tick("process_priority", json::Value::array({g2, g1})),
      json::Value::object({{"op", "restore_all"}}),
      tick("process_priority", json::Value::array()),
      tick("process_priority", json::Value::array({g1})),
  }));
  ASSERT_TRUE(answers) << answers.error().message;
  auto outcome = [&](std::size_t step, std::size_t index) {
    return answers->at(step)->find("outcomes")->find("process_priority")->at(index);
  };
  const std::string read_failed = *outcome(2, 1)->find("error")->as_string();
  EXPECT_EQ(*outcome(2, 1)->find("phase")->as_string(), "degraded");
  EXPECT_TRUE(read_failed.starts_with("读取游戏进程优先级失败: ")) << read_failed;
  EXPECT_NE(read_failed.find("; 自动恢复失败: 读取游戏进程优先级失败: "), std::string::npos) << read_failed;
  EXPECT_EQ(*outcome(2, 0)->find("phase")->as_string(), "applied");
  EXPECT_EQ(*outcome(4, 0)->find("phase")->as_string(), "applied");
  EXPECT_EQ(*outcome(4, 1)->find("error")->as_string(), read_failed);

  EXPECT_TRUE(answers->at(5)->find("error")->is_null()) << json::write_compact(*answers->at(5));
  EXPECT_EQ(value_of("process_priority", tracked), prio::kNormalClass);
  // The restore-all put g1's class back from its journal; once g1 was not handed in
  // its failure was forgotten, and its next first write goes through.
  EXPECT_EQ(*outcome(7, 0)->find("phase")->as_string(), "applied");
  EXPECT_EQ(value_of("process_priority", pid), prio::kHighClass);
}

TEST_F(RuntimeKindsTest, ABlockedFirstWriteNamesTheRecoveryError) {
  const auto pid = start_game("g1", prio::kNormalClass);
  std::filesystem::create_directories(host().host_file(folder_of("process_priority")));
  const std::string kept = folder_of("process_priority") + "\\g1-1-1.json";
  testing::write_host_file(kept, json::to_pretty(PriorityJournal{2, {"g1", 1, 1}, "C:\\x.exe", 32, 128, 1}));
  auto answers = drive(json::Value::array(
      {json::Value::object({{"op", "recover"}}),
       tick("process_priority", json::Value::array({target("process_priority", "g1", pid, 1, prio::kHighClass)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string line = kept + ": 进程优先级事务日志版本不受支持";
  EXPECT_EQ(*answers->at(0)->find("errors")->find("process_priority")->as_string(), line);
  EXPECT_TRUE(answers->at(0)->find("errors")->find("io_priority")->is_null());
  EXPECT_EQ(*answers->at(1)->find("outcomes")->find("process_priority")->at(0)->find("error")->as_string(),
            "进程优先级恢复未完成，阻止新写入: " + line);
  EXPECT_EQ(value_of("process_priority", pid), prio::kNormalClass);
}

TEST_F(RuntimeKindsTest, ABadScriptIsRefusedWhole) {
  for (const char* script : {R"({"op":"recover"})", R"([{"op":"jump"}])", R"([{"op":"tick","targets":{"gpu":[]}}])",
                             R"([{"op":"tick","targets":{"io_priority":[{"game_id":"g1"}]}}])",
                             R"([{"op":"wait","seconds":-1}])"}) {
    auto parsed = json::parse(script);
    ASSERT_TRUE(parsed) << script;
    EXPECT_FALSE(drive(*parsed)) << script;
  }
}

}  // namespace
}  // namespace kova::games::runtime

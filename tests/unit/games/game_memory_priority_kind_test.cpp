// The game memory priority kind as the governor drives it, through the governor
// stand-in's script: what each tick writes, reports and leaves on disk for a game on
// the simulated machine, with another program changing the level in between, and what
// the start-up recovery makes of the journals an earlier run left.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "failed_query_sweep.h"
#include "games/runtime/game_memory_priority_kind.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::runtime {
namespace {

constexpr const char* kKind = "game_memory_priority";

class GameMemoryPriorityTest : public testing::GamesTest {
 protected:
  std::uint32_t start_game(const std::string& id, std::uint32_t level) {
    platform::sim::SimProcess process;
    process.exe_name = id + ".exe";
    process.image_path = "C:\\Games\\" + id + "\\" + id + ".exe";
    process.creation_filetime = clock_.precise_filetime();
    process.memory_priority = level;
    return machine().start_process(process);
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.creation_filetime;
      return std::uint64_t{0};
    });
  }
  std::uint32_t level_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.memory_priority;
      return 0u;
    });
  }
  std::string folder(std::string_view name = kGameMemoryJournalFolder) { return data_file(std::string(name)); }
  std::string journal_path(std::uint32_t pid, const std::string& id = "g1") {
    return folder() + "\\" + id + "-" + std::to_string(pid) + "-" + std::to_string(created(pid)) + ".json";
  }
  std::optional<GameMemoryPriorityJournal> journal(std::uint32_t pid) {
    if (!testing::host_file_exists(journal_path(pid))) return std::nullopt;
    auto read = json::decode_text<GameMemoryPriorityJournal>(testing::read_host_file(journal_path(pid)));
    EXPECT_TRUE(read) << read.error().message;
    return read ? std::optional(*read) : std::nullopt;
  }
  void put_journal(const std::string& path, const json::Value& document) {
    std::filesystem::create_directories(std::filesystem::path(host().host_file(path)).parent_path());
    testing::write_host_file(path, json::write_pretty(document));
  }
  json::Value journal_json(std::uint32_t pid, std::uint32_t original, std::uint32_t applied,
                           const std::string& id = "g1", std::uint32_t version = 1) {
    return json::encode(GameMemoryPriorityJournal{version, id, pid, "g1.exe", created(pid),
                                                  "C:\\Games\\g1\\g1.exe", original, applied, 1000});
  }

  json::Value target(std::uint32_t pid, std::uint32_t level) {
    return json::Value::object({{"game_id", "g1"}, {"process_name", "g1.exe"}, {"creation_time", created(pid)},
                                {"pid", pid}, {"target_level", level}});
  }
  static json::Value tick(json::Value targets) {
    json::Value by_kind = json::Value::object();
    by_kind.push(kKind, std::move(targets));
    return json::Value::object({{"op", "tick"}, {"targets", std::move(by_kind)}});
  }
  static json::Value sim(json::Value request) {
    return json::Value::object({{"op", "sim"}, {"request", std::move(request)}});
  }
  static json::Value op(const char* name) { return json::Value::object({{"op", name}}); }

  Result<json::Value> drive(const json::Value& script) {
    platform::sim::SimControl control(machine(), &faults());
    return testing::run_drive_script(
        context(), [&control](const std::string& request) { return control.handle(request); }, script);
  }
  static const json::Value& outcome(const json::Value& answers, std::size_t step) {
    return *answers.at(step)->find("outcomes")->find(kKind)->at(0);
  }
  static std::string text(const json::Value& outcome, const char* field) {
    const json::Value* value = outcome.find(field);
    return value && value->as_string() ? *value->as_string() : "null";
  }
};

// One game's story: its level at the start, the policy's level, the steps and what
// the machine and the disk show at the end. Steps:
//   "tick <phase>"      one tick handing the game in; its outcome has this phase
//   "error <text>"      the previous tick's outcome error ("-": none; "<pid>" stands for the pid)
//   "current <text>"    the previous tick's current label
//   "level <n>"         the policy's level from now on
//   "set <n>"           another program sets the game's level
//   "fault <plan>"      the next system calls fail as the fault plan says (CALL=CODE[@N],...)
//   "gone"              one tick without the game
//   "restore_all"       the runtime policies stop
struct MemoryPriorityStory {
  const char* name;
  std::uint32_t start;
  std::uint32_t level;
  std::vector<std::string> steps;
  std::uint32_t journal_applied;  // 0: no journal at the end
  std::uint32_t final_level;
};

TEST_F(GameMemoryPriorityTest, Stories) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  const std::string taken_over = "g1.exe 的游戏内存优先级由其他程序接管，工具已停止覆盖";
  const MemoryPriorityStory stories[] = {
      {"AtTheTargetWritesNothingAndHoldsUntilTheLevelMoves", 5, 5,
       {"tick already_target", "current 最高保护 (P5)", "error -", "tick already_target", "set 3",
        "tick external_owner", "error " + taken_over, "current 标准 (P3)", "gone"},
       0, 3},
      {"LowIsJournalledAndSet", 5, 2, {"tick applied", "current 低保护 (P2)", "error -", "tick applied"}, 2, 2},
      {"AnOutsideChangeDropsTheJournalAndIsNeverUndone", 5, 2,
       {"tick applied", "set 7", "tick external_owner", "current P7", "error " + taken_over, "level 4",
        "tick external_owner", "gone"},
       0, 7},
      {"APolicyChangeSetsTheNewLevel", 5, 2, {"tick applied", "level 4", "tick applied", "current 较高保护 (P4)"}, 4, 4},
      {"AFailedLevelChangePutsTheJournalBack", 5, 2,
       {"tick applied", "level 4", "fault SetProcessInformation=5", "tick degraded",
        "error 设置 g1.exe 内存优先级失败: 拒绝访问。 (0x80070005)", "tick degraded"},
       2, 2},
      {"AGameNoLongerHandedInGetsItsLevelBack", 5, 2, {"tick applied", "gone"}, 0, 5},
      {"AReleaseAfterAnOutsideChangeWritesNothing", 5, 1, {"tick applied", "set 3", "gone"}, 0, 3},
      {"ARestoreAllPutsTheOriginalBack", 3, 1, {"tick applied", "restore_all"}, 0, 3},
      {"AFailedJournalWriteChangesNothing", 5, 2, {"fault MoveFileExW=5", "tick degraded", "tick degraded"}, 0, 5},
      {"AnUnreadablePathIsFinalWhileHandedIn", 5, 2,
       {"fault QueryFullProcessImageNameW=5", "tick degraded",
        "error 无法读取游戏 g1.exe(<pid>) 的进程路径: PID <pid> 无法读取完整路径: 拒绝访问。 (0x80070005)",
        "tick degraded", "gone", "tick applied"},
       2, 2},
  };
  for (const auto& story : stories) {
    SCOPED_TRACE(story.name);
    const std::uint32_t pid = start_game("g1", story.start);
    std::uint32_t level = story.level;
    json::Value script = json::Value::array();
    std::vector<std::pair<std::size_t, std::string>> checks;  // step, "<field> <text>"
    for (const auto& step : story.steps) {
      std::istringstream words(step);
      std::string verb, rest;
      words >> verb;
      std::getline(words >> std::ws, rest);
      for (auto at = rest.find("<pid>"); at != std::string::npos; at = rest.find("<pid>"))
        rest.replace(at, 5, std::to_string(pid));
      if (verb == "tick") {
        script.push_back(tick(json::Value::array({target(pid, level)})));
        checks.emplace_back(script.size() - 1, "phase " + rest);
      } else if (verb == "error" || verb == "current") {
        checks.emplace_back(script.size() - 1, verb + " " + (rest == "-" ? "null" : rest));
      } else if (verb == "level") {
        level = static_cast<std::uint32_t>(std::stoul(rest));
      } else if (verb == "set") {
        script.push_back(sim(json::Value::object(
            {{"op", "set"}, {"pid", pid}, {"values", json::Value::object({{"memory_priority", std::stoul(rest)}})}})));
      } else if (verb == "fault") {
        script.push_back(sim(json::Value::object({{"op", "fault"}, {"spec", rest}})));
      } else if (verb == "gone") {
        script.push_back(tick(json::Value::array()));
      } else if (verb == "restore_all") {
        script.push_back(op("restore_all"));
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    auto answers = drive(script);
    ASSERT_TRUE(answers) << answers.error().message;
    for (const auto& [index, check] : checks) {
      const auto space = check.find(' ');
      const std::string field = check.substr(0, space);
      EXPECT_EQ(text(outcome(*answers, index), field.c_str()), check.substr(space + 1))
          << "step " << index << ": " << json::write_compact(outcome(*answers, index));
    }
    const auto left = journal(pid);
    EXPECT_EQ(left ? left->applied_priority : 0u, story.journal_applied);
    if (left) { EXPECT_EQ(left->original_priority, story.start); }
    EXPECT_EQ(level_of(pid), story.final_level);
    machine().exit_process(pid);
    faults().clear();
    std::filesystem::remove_all(host().host_file(folder()));
  }
}

TEST_F(GameMemoryPriorityTest, TheJournalIsWrittenBeforeTheLevelAndNamesTheInstance) {
  const std::uint32_t pid = start_game("g1", 5);
  clock_.set_wall_filetime(116'444'736'000'000'000ULL + 1'700'000'000'123ULL * 10'000);
  auto answers = drive(json::Value::array({tick(json::Value::array({target(pid, 2)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(json::write_compact(outcome(*answers, 0)),
            R"j({"game_id":"g1","phase":"applied","target":"低保护 (P2)","current":"低保护 (P2)","error":null,)j"
            R"j("creation_time":)j" + std::to_string(created(pid)) + R"j(,"pid":)j" + std::to_string(pid) + "}");
  EXPECT_EQ(testing::read_host_file(journal_path(pid)),
            "{\n  \"schema_version\": 1,\n  \"game_id\": \"g1\",\n  \"pid\": " + std::to_string(pid) +
                ",\n  \"process_name\": \"g1.exe\",\n  \"creation_time\": " + std::to_string(created(pid)) +
                ",\n  \"exe_path\": \"C:\\\\Games\\\\g1\\\\g1.exe\",\n  \"original_priority\": 5,\n"
                "  \"applied_priority\": 2,\n  \"saved_at_unix_ms\": 1700000000123\n}");
}

// A journal found at the first sight of an instance: adopted only when it is this
// instance's, of this version, and the level is still the one it applied.
TEST_F(GameMemoryPriorityTest, AJournalAtFirstSight) {
  struct Case {
    const char* name;
    std::uint32_t level_now;
    std::string game_id;
    std::uint32_t version;
    const char* phase;
    const char* error;  // nullptr: none
    std::uint32_t level_after_release;
    bool journal_after_release;
  };
  const Case cases[] = {
      {"OursAndStillApplied", 2, "g1", 1, "applied", nullptr, 5, false},
      {"ChangedSince", 3, "g1", 1, "degraded", "检测到其他程序已修改游戏内存优先级，已停止覆盖", 3, true},
      {"AnotherGame", 2, "g2", 1, "degraded", "游戏内存优先级事务身份校验失败", 2, true},
      {"NoGameId", 2, "", 1, "degraded", "游戏内存优先级事务身份校验失败", 2, true},
      {"AnotherVersion", 2, "g1", 2, "degraded", "运行时内存事务版本不受支持: 2", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t pid = start_game("g1", c.level_now);
    json::Value document = journal_json(pid, 5, 2, c.game_id, c.version);
    if (c.game_id.empty()) {
      json::Value without = json::Value::object();
      for (const auto& member : *document.as_object())
        if (member.key != "game_id") without.push(member.key, member.value);
      document = std::move(without);
    }
    put_journal(journal_path(pid), document);
    auto answers = drive(json::Value::array({tick(json::Value::array({target(pid, 2)})), tick(json::Value::array())}));
    ASSERT_TRUE(answers) << answers.error().message;
    EXPECT_EQ(text(outcome(*answers, 0), "phase"), c.phase);
    EXPECT_EQ(text(outcome(*answers, 0), "error"), c.error ? c.error : "null");
    EXPECT_EQ(level_of(pid), c.level_after_release);
    EXPECT_EQ(testing::host_file_exists(journal_path(pid)), c.journal_after_release);
    machine().exit_process(pid);
    std::filesystem::remove_all(host().host_file(folder()));
  }
}

TEST_F(GameMemoryPriorityTest, JournalReading) {
  const std::string full = R"({"schema_version":1,"game_id":"g","pid":4,"process_name":"g.exe","creation_time":9,)"
                           R"("exe_path":"C:\\g.exe","original_priority":5,"applied_priority":2,"saved_at_unix_ms":1})";
  auto read = json::decode_text<GameMemoryPriorityJournal>(full);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->applied_priority, 2u);
  auto array = json::decode_text<GameMemoryPriorityJournal>(R"([1,"g",4,"g.exe",9,"C:\\g.exe",5,2,1])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->exe_path, "C:\\g.exe");
  auto short_array = json::decode_text<GameMemoryPriorityJournal>(R"([1,"g",4])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct PriorityJournal with 9 elements"), std::string::npos);
  auto no_stamp = json::decode_text<GameMemoryPriorityJournal>(full.substr(0, full.find(",\"saved_at")) + "}");
  ASSERT_FALSE(no_stamp);
  EXPECT_NE(no_stamp.error().message.find("missing field `saved_at_unix_ms`"), std::string::npos);
}

// The start-up walk over both folders: a journal whose game still runs at its
// applied level gets its original back; one whose instance is gone (pid not
// listed, reused, at another path) is dropped; what cannot be judged stays.
TEST_F(GameMemoryPriorityTest, RecoveryOverBothFolders) {
  ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  const std::uint32_t running = start_game("g1", 2);
  const std::uint32_t moved_on = start_game("g1", 4);
  const std::uint32_t other_path = start_game("g1", 2);
  const std::string legacy = folder(kLegacyMemoryJournalFolder);
  put_journal(legacy + "\\a.json", journal_json(running, 5, 2));
  put_journal(folder() + "\\b.json", journal_json(moved_on, 5, 2));
  put_journal(folder() + "\\c.json", journal_json(999, 5, 2));  // pid not running
  const json::Value elsewhere = json::encode(GameMemoryPriorityJournal{1, "g1", other_path, "g1.exe", created(other_path),
                                                     "C:\\Elsewhere\\g1.exe", 5, 2, 1});
  put_journal(folder() + "\\d.json", elsewhere);
  put_journal(folder() + "\\e.json", journal_json(running, 5, 2, "g1", 2));
  put_journal(folder() + "\\f.json", journal_json(running, 9, 2));
  testing::write_host_file(folder() + "\\g.json", "{");
  testing::write_host_file(folder() + "\\h.json.tmp", "{");

  auto answers = drive(json::Value::array({op("recover")}));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string name = "g1.exe(" + std::to_string(running) + "): ";
  std::multiset<std::string> lines;
  const std::string errors = text(*answers->at(0)->find("errors"), kKind);
  for (std::size_t at = 0; at <= errors.size();) {
    const auto end = std::min(errors.find("; ", at), errors.size());
    lines.insert(errors.substr(at, end - at));
    at = end + 2;
  }
  const std::string unparsable = folder() + "\\g.json: 解析运行时内存事务失败: EOF while parsing an object at line 1 column 1";
  EXPECT_EQ(lines, (std::multiset<std::string>{name + "运行时内存事务版本不受支持: 2",
                                               name + "事务日志记录的原值无效，保留日志", unparsable}))
      << errors;
  EXPECT_EQ(level_of(running), 5u);
  EXPECT_EQ(level_of(moved_on), 4u);
  EXPECT_EQ(level_of(other_path), 2u);
  EXPECT_FALSE(testing::host_file_exists(legacy + "\\a.json"));
  for (const char* gone : {"\\b.json", "\\c.json", "\\d.json"}) EXPECT_FALSE(testing::host_file_exists(folder() + gone)) << gone;
  for (const char* kept : {"\\e.json", "\\f.json", "\\g.json", "\\h.json.tmp"})
    EXPECT_TRUE(testing::host_file_exists(folder() + kept)) << kept;
}

// A journal is dropped only on a process list that was really taken: a failed
// snapshot or creation-time read keeps it for the next start.
TEST_F(GameMemoryPriorityTest, RecoveryKeepsWhatItCannotJudge) {
  const std::uint32_t pid = start_game("g1", 2);
  put_journal(folder() + "\\a.json", journal_json(pid, 5, 2));
  for (const char* fault : {"CreateToolhelp32Snapshot=5", "GetProcessTimes=5"}) {
    SCOPED_TRACE(fault);
    auto answers = drive(json::Value::array({sim(json::Value::object({{"op", "fault"}, {"spec", fault}})),
                                             op("recover")}));
    ASSERT_TRUE(answers) << answers.error().message;
    EXPECT_TRUE(text(*answers->at(1)->find("errors"), kKind).starts_with("g1.exe(" + std::to_string(pid) + "): "));
    EXPECT_TRUE(testing::host_file_exists(folder() + "\\a.json"));
    EXPECT_EQ(level_of(pid), 2u);
    faults().clear();
  }
  // The recovery's failure is the error of the instances first seen afterwards.
  const std::uint32_t other = start_game("g1", 5);
  put_journal(folder() + "\\b.json", journal_json(other, 5, 2, "g1", 3));
  auto answers = drive(json::Value::array({op("recover"), tick(json::Value::array({target(other, 1)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(text(outcome(*answers, 1), "phase"), "applied");
  EXPECT_EQ(text(outcome(*answers, 1), "error"), text(*answers->at(0)->find("errors"), kKind));
  EXPECT_EQ(level_of(pid), 5u);
}

// Release checks who holds the pid now: a pid taken by a newer process of the same
// name is left alone, and its journal goes.
TEST_F(GameMemoryPriorityTest, ReleaseLeavesAReusedPidAlone) {
  const std::uint32_t pid = start_game("g1", 5);
  auto first = drive(json::Value::array({tick(json::Value::array({target(pid, 2)}))}));
  ASSERT_TRUE(first) << first.error().message;
  const std::string path = journal_path(pid);
  GameMemoryPriorityState state;
  state.instances[{"g1", created(pid), pid}] = {GameMemoryPriorityTarget{"g1", "g1.exe", created(pid), pid, 2},
                                               "C:\\Games\\g1\\g1.exe", "applied", std::nullopt, 5, 2, true};
  machine().exit_process(pid);
  platform::sim::SimProcess newer;
  newer.exe_name = "g1.exe";
  newer.image_path = "C:\\Games\\g1\\g1.exe";
  newer.creation_filetime = clock_.precise_filetime() + 10;
  newer.memory_priority = 2;
  ASSERT_EQ(machine().start_process_with_pid(pid, newer), pid);
  EXPECT_EQ(restore_game_memory_priority(context(), state), std::nullopt);
  EXPECT_TRUE(state.instances.empty());
  EXPECT_EQ(level_of(pid), 2u);
  EXPECT_FALSE(testing::host_file_exists(path));
}

// The game's journal at first sight (adopted, then brought to a new level) and the
// start-up walk of the journal folder: a query of the journal or the folder that fails
// is never "no journal", which would lose the level from before ours or leave a game
// lowered with nothing reported.
TEST_F(GameMemoryPriorityTest, AFailedQueryIsNeverAMissingJournal) {
  const std::uint32_t pid = start_game("g1", 2);
  const std::string path = journal_path(pid);
  std::string answer;  // what the last run answered
  const auto arrange = [&] {
    std::filesystem::remove_all(host().host_file(folder()));
    put_journal(path, journal_json(pid, 5, 2));
    machine().mutate(platform::sim::MachineArea::processes, [&](platform::sim::MachineState& s) {
      for (auto& p : s.processes)
        if (p.pid == pid) p.memory_priority = 2;
    });
    answer.clear();
  };
  const auto observe = [&] {
    return testing::describe_tree(host(), folder()) + "level " + std::to_string(level_of(pid)) + "\n" + answer;
  };
  const auto first_sight = [&]() -> Result<void> {
    GameMemoryPriorityState state;
    const auto outcomes = maintain_game_memory_priority(context(), state, {{"g1", "g1.exe", created(pid), pid, 4}});
    if (outcomes.at(0).error) return fail(*outcomes.at(0).error);
    answer = outcomes.at(0).phase;
    return {};
  };
  const auto walk = [&]() -> Result<void> {
    const GameMemoryPriorityState state = recover_memory_priority_journals(context());
    if (state.startup_error) return fail(*state.startup_error);
    return {};
  };
  const auto remove = [&] { std::filesystem::remove_all(host().host_file(folder())); };
  const testing::FailedQueryCase cases[] = {
      {"first sight of a journal", arrange, first_sight, observe, remove},
      {"the start-up walk", arrange, walk, observe, remove, nullptr, true},
  };
  for (const auto& c : cases) testing::expect_failed_queries_change_nothing(faults(), c);
}

}  // namespace
}  // namespace kova::games::runtime

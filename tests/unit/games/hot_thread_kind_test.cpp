// The hot-thread priority kind as the governor drives it, through the governor
// stand-in's script: per tick, what the kind writes to the game's thread, reports and
// leaves on disk, against a game on the simulated machine whose threads exit, get
// their ids reused or are changed by another program. Also the start-up recovery of
// the journals a crash left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "games/runtime/thread_priority_journal.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/paths.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::runtime {
namespace {

using platform::sim::MachineState;

constexpr std::uint32_t kHot = 7000;
constexpr std::uint32_t kOther = 7004;
constexpr int kGone = 99;  // a final priority not checked: the thread or game is gone

// One hot thread's story: its priority at the start, the steps and where the two
// threads and the disk stand at the end. Steps:
//   "tick <phase>"      one tick handing the selected thread; its outcome has this phase
//   "stale <phase>"     one tick handing a key whose process creation time is off
//   "error <text>"      the previous tick's outcome error ("error -": none)
//   "error^ <prefix>"   the previous tick's outcome error begins with this
//   "current|original <text>"  the previous tick's texts
//   "wait <s>"          the clock moves on
//   "set <p>"           another program sets the hot thread's priority
//   "select"            the selection moves to the other thread from now on
//   "rev <n>"           the policy's revision from now on
//   "gone"              one tick without any target
//   "exit"              the hot thread ends; "reuse": and a new one gets its id
//   "quit"              the game ends
//   "restore_all <text>"  the restore-all answers this ("-": success)
//   "fault <plan>"      the next system calls fail as the fault plan says (CALL=CODE[@N],...)
struct HotThreadStory {
  const char* name;
  int start;
  std::optional<int> pinned;
  std::vector<std::string> steps;
  bool journal_after;
  int final_hot;
  int final_other = 0;
};

class HotThreadKindTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  }
  std::uint32_t start_game(int priority, std::optional<int> pinned = std::nullopt) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = game("g1").exe_path;
    process.creation_filetime = clock_.precise_filetime();
    for (std::uint32_t tid : {kHot, kOther}) {
      platform::sim::SimThread thread;
      thread.tid = tid;
      thread.creation_filetime = process.creation_filetime;
      thread.priority = tid == kHot ? priority : 0;
      if (tid == kHot) thread.pinned_priority = pinned;
      process.threads.push_back(thread);
    }
    return machine().start_process(process);
  }
  template <class F>
  auto with_thread(std::uint32_t pid, std::uint32_t tid, F f) {
    return machine().with_state([&](const MachineState& s) {
      for (const auto& p : s.processes) {
        if (p.pid != pid) continue;
        const platform::sim::SimThread* found = nullptr;
        for (const auto& t : p.threads)
          if (t.tid == tid && t.exit_filetime == 0) found = &t;
        if (found) return f(p, *found);
      }
      ADD_FAILURE() << "no thread " << tid << " in " << pid;
      return f(platform::sim::SimProcess{}, platform::sim::SimThread{});
    });
  }
  ThreadInstanceKey key_of(std::uint32_t pid, std::uint32_t tid) {
    return with_thread(pid, tid, [&](const auto& p, const auto& t) {
      return ThreadInstanceKey{"g1", pid, p.creation_filetime, tid, t.creation_filetime};
    });
  }
  int priority_of(std::uint32_t pid, std::uint32_t tid) {
    return with_thread(pid, tid, [](const auto&, const auto& t) { return t.priority; });
  }
  std::string folder() { return data_file(std::string(kThreadPriorityJournalFolder)); }
  std::vector<std::string> journals() {
    std::vector<std::string> found;
    if (!testing::host_file_exists(folder())) return found;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder()))) found.push_back(platform::paths::join(folder(), e.path().filename().string()));
    return found;
  }

  static json::Value target(const ThreadInstanceKey& key, std::uint64_t revision) {
    return json::Value::object({{"key", json::encode(key)}, {"policy_revision", revision}});
  }
  static json::Value tick(json::Value targets) {
    return json::Value::object({{"op", "tick"}, {"targets", json::Value::object({{"hot_thread", std::move(targets)}})}});
  }
  static json::Value op(const char* name) { return json::Value::object({{"op", name}}); }
  static json::Value sim(json::Value r) { return json::Value::object({{"op", "sim"}, {"request", std::move(r)}}); }

  Result<json::Value> drive(const json::Value& script) {
    platform::sim::SimControl control(machine(), &faults());
    return testing::run_drive_script(
        context(), [&control](const std::string& r) { return control.handle(r); }, script);
  }
  static const json::Value* outcome(const json::Value& answers, std::size_t step) {
    return answers.at(step)->find("outcomes")->find("hot_thread")->at(0);
  }
  static std::string text(const json::Value* v) { return v->as_string() ? *v->as_string() : "-"; }

  void tell(const HotThreadStory& story) {
    SCOPED_TRACE(story.name);
    const std::uint32_t pid = start_game(story.start, story.pinned);
    std::uint64_t revision = 1;
    ThreadInstanceKey selected = key_of(pid, kHot);
    json::Value script = json::Value::array();
    std::vector<std::string> expected;
    std::vector<std::tuple<std::size_t, std::string, std::string>> fields;  // step, field, text
    for (const auto& step : story.steps) {
      std::istringstream words(step);
      std::string verb, rest;
      words >> verb;
      std::getline(words >> std::ws, rest);
      auto add = [&](json::Value s, std::string phase = "") {
        script.push_back(std::move(s));
        expected.push_back(std::move(phase));
      };
      if (verb == "tick") {
        add(tick(json::Value::array({target(selected, revision)})), rest);
      } else if (verb == "stale") {
        ThreadInstanceKey stale = selected;
        ++stale.process_creation_time;
        add(tick(json::Value::array({target(stale, revision)})), rest);
      } else if (verb == "error" || verb == "error^" || verb == "current" || verb == "original") {
        fields.emplace_back(expected.size() - 1, verb, rest);
      } else if (verb == "gone") {
        add(tick(json::Value::array()));
      } else if (verb == "wait") {
        add(json::Value::object({{"op", "wait"}, {"seconds", std::stoul(rest)}}));
      } else if (verb == "rev") {
        revision = std::stoull(rest);
      } else if (verb == "select") {
        selected = key_of(pid, kOther);
      } else if (verb == "set") {
        json::Value values = json::Value::object({{"priority", std::stoi(rest)}});
        add(sim(json::Value::object({{"op", "set"},
                                     {"pid", pid},
                                     {"values", json::Value::object()},
                                     {"threads", json::Value::object({{std::to_string(kHot), std::move(values)}})}})));
      } else if (verb == "exit" || verb == "reuse") {
        add(sim(json::Value::object({{"op", "thread_exit"}, {"tid", kHot}})));
        if (verb == "reuse") {
          add(sim(json::Value::object(
              {{"op", "thread_start"}, {"pid", pid}, {"thread", json::Value::object({{"tid", kHot}})}})));
        }
      } else if (verb == "quit") {
        add(sim(json::Value::object({{"op", "exit"}, {"pid", pid}})));
      } else if (verb == "restore_all") {
        add(op("restore_all"), "restore_all " + rest);
      } else if (verb == "fault") {
        add(sim(json::Value::object({{"op", "fault"}, {"spec", rest}})));
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    auto answers = drive(script);
    ASSERT_TRUE(answers) << answers.error().message;
    ASSERT_EQ(answers->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].empty()) continue;
      if (expected[i].starts_with("restore_all ")) {
        EXPECT_EQ(text(answers->at(i)->find("error")), expected[i].substr(12)) << "step " << i;
        continue;
      }
      EXPECT_EQ(text(outcome(*answers, i)->find("phase")), expected[i])
          << "step " << i << ": " << json::write_compact(*outcome(*answers, i));
    }
    for (const auto& [index, field, value] : fields) {
      const std::string got = text(outcome(*answers, index)->find(field == "error^" ? "error" : field));
      if (field == "error^") EXPECT_TRUE(got.starts_with(value)) << "step " << index << ": " << got;
      else EXPECT_EQ(got, value) << "step " << index << " " << field;
    }
    EXPECT_EQ(!journals().empty(), story.journal_after);
    if (story.final_hot != kGone) { EXPECT_EQ(priority_of(pid, kHot), story.final_hot); }
    if (story.final_hot != kGone || story.final_other != 0) {
      EXPECT_EQ(priority_of(pid, kOther), story.final_other);
    }
    machine().exit_process(pid);
    for (const auto& path : journals()) std::filesystem::remove(host().host_file(path));
  }
};

TEST_F(HotThreadKindTest, Stories) {
  const HotThreadStory stories[] = {
      {"AlreadyAboveNormalWritesNoJournalAndIsCheckedEveryThirtySeconds", 1, {},
       {"tick already_target", "error -", "set 0", "wait 29", "tick already_target", "wait 1", "tick external_owner",
        "error 当前值已被外部设置，工具没有原始快照，不接管", "gone"},
       false, 0},
      {"HighestIsRefusedAndNotTriedAgain", 2, {},
       {"tick degraded", "error 候选线程当前优先级高于 AboveNormal，拒绝覆盖", "wait 5", "tick degraded",
        "error 候选线程当前优先级高于 AboveNormal，拒绝覆盖"},
       false, 2},
      {"TimeCriticalIsNeverWritten", 15, {}, {"tick degraded", "gone"}, false, 15},
      {"NormalIsRaisedWithItsJournal", 0, {},
       {"tick applied", "error -", "original Normal", "current AboveNormal"}, true, 1},
      {"AnotherGameSessionIsRefusedWithoutAWrite", 0, {},
       {"stale degraded", "error 游戏会话已变化，拒绝应用线程优先级"}, false, 0},
      {"TheSelectionMovesToAnotherThread", -1, {}, {"tick applied", "select", "tick applied"}, true, -1, 1},
      {"AThreadThatEndsWhileHandedIsDegradedAndKeepsItsJournal", 0, {},
       {"tick applied", "exit", "wait 5", "tick degraded", "error^ 无法取得候选线程的有限设置权限: "}, true, kGone},
      {"AThreadThatEndedLosesItsJournalOnceNoLongerHanded", 0, {}, {"tick applied", "exit", "gone"}, false, kGone},
      {"AGameThatEndedLosesItsJournalWithoutAWrite", 0, {}, {"tick applied", "quit", "gone"}, false, kGone},
      // The new thread under the old id is not the journalled one: nothing is written
      // to it, and its journal stays while the release is tried again.
      {"AReusedThreadIdKeepsTheJournal", 0, {},
       {"tick applied", "wait 5", "reuse", "tick degraded", "error 线程 ID 已被同进程新线程复用", "gone", "wait 2",
        "gone"},
       true, 0},
      {"ADriftIsRewrittenOnceConfirmed", 0, {},
       {"tick applied", "set 0", "wait 5", "tick drift_pending", "error 检测到漂移，等待 5 秒复核后再决定是否重写",
        "wait 5", "tick external_owner", "error 复核确认目标已漂移，准备限频重申", "wait 2", "tick applied", "error -",
        "wait 5", "tick applied"},
       true, 1},
      {"ADeniedRewriteCountsAsAnAttempt", 0, {},
       {"tick applied", "set 0", "wait 5", "tick drift_pending", "wait 5", "tick external_owner",
        "fault SetThreadPriority=5", "wait 2", "tick external_owner", "error^ 线程目标被外部改写，已限频重申: "},
       true, 0},
      {"AWriteThatReadsBackNormalIsRolledBack", 0, 0,
       {"tick degraded", "error 线程 AboveNormal 写入后回读不一致", "wait 5", "tick degraded"}, false, 0},
      {"ARollbackThatDoesNotReadBackKeepsTheJournal", 0, -1,
       {"tick degraded", "error 线程 AboveNormal 写入后回读不一致; 自动恢复失败，已保留事务日志"}, true, -1},
      {"ARevisionChangeRestoresAndRaisesAgainInOneTick", -2, {}, {"tick applied", "rev 2", "tick applied",
                                                                  "original Lowest"},
       true, 1},
      {"RestoreAllLeavesAnOutsideHighest", 0, {}, {"tick applied", "set 2", "restore_all -"}, false, 2},
      {"RestoreAllPutsTheOriginalBack", -15, {}, {"tick applied", "restore_all -"}, false, -15},
  };
  for (const auto& story : stories) tell(story);
}

TEST_F(HotThreadKindTest, TheJournalIsNamedByTheThreadAndHoldsTheOriginal) {
  const auto pid = start_game(0);
  const ThreadInstanceKey key = key_of(pid, kHot);
  auto answers = drive(json::Value::array({tick(json::Value::array({target(key, 3)}))}));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ(json::write_compact(*outcome(*answers, 0)),
            R"({"game_id":"g1","phase":"applied","target":"AboveNormal","current":"AboveNormal",)"
            R"("original":"Normal","error":null,"creation_time":)" +
                std::to_string(key.process_creation_time) + R"(,"pid":)" + std::to_string(pid) +
                R"(,"tid":7000,"applied_by_tool":true})");
  const std::string path =
      folder() + "\\g1-" + std::to_string(pid) + "-7000-" + std::to_string(key.thread_creation_time) + ".json";
  auto journal = json::decode_text<ThreadPriorityJournal>(testing::read_host_file(path));
  ASSERT_TRUE(journal) << journal.error().message;
  EXPECT_EQ(journal->schema_version, 1u);
  EXPECT_EQ(journal->key, key);
  EXPECT_EQ(journal->exe_path, game("g1").exe_path);
  EXPECT_EQ(journal->original_priority, 0);
  EXPECT_EQ(journal->target_priority, 1);
}

// A thread walk that cannot be made counts the thread as present, so its journal is
// kept rather than taken for gone.
TEST_F(HotThreadKindTest, AFailedThreadSnapshotIsNoProofTheThreadIsGone) {
  const auto pid = start_game(0);
  ThreadInstanceKey ended = key_of(pid, kHot);
  ended.tid = 9999;
  std::filesystem::create_directories(host().host_file(folder()));
  const std::string path = folder() + "\\ended.json";
  testing::write_host_file(path, json::to_pretty(ThreadPriorityJournal{1, ended, game("g1").exe_path, 0, 1, 1}));
  // The first snapshot is the process list's, the second the thread walk's.
  faults().arm_from_text("CreateToolhelp32Snapshot=5@1");
  auto answers = drive(json::Value::array({op("recover")}));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_TRUE(text(answers->at(0)->find("errors")->find("hot_thread"))
                  .starts_with(path + ": 无法取得候选线程的有限设置权限: "))
      << json::write_compact(*answers);
  EXPECT_TRUE(testing::host_file_exists(path));
}

// The journals a crash left, settled at the next start.
TEST_F(HotThreadKindTest, TheStartUpRecoverySettlesWhatItMayAndKeepsTheRest) {
  const auto pid = start_game(1);
  const ThreadInstanceKey live = key_of(pid, kHot);
  ThreadInstanceKey other = key_of(pid, kOther);
  std::filesystem::create_directories(host().host_file(folder()));
  auto journal_file = [&](const std::string& name, const ThreadPriorityJournal& journal) {
    const std::string path = folder() + "\\" + name;
    testing::write_host_file(path, json::to_pretty(journal));
    return path;
  };
  const std::string exe = game("g1").exe_path;
  const std::string raised = journal_file("raised.json", {1, live, exe, -1, 1, 1});
  ThreadInstanceKey ended = live;
  ended.tid = 9999;
  const std::string gone = journal_file("gone.json", {1, ended, exe, 0, 1, 1});
  const std::string schema_2 = journal_file("schema2.json", {2, other, exe, 0, 1, 1});
  const std::string invalid = journal_file("invalid.json", {1, other, exe, 2, 1, 1});
  const std::string moved = journal_file("moved.json", {1, other, "C:\\Elsewhere\\g1.exe", 0, 1, 1});
  testing::write_host_file(folder() + "\\left.json.tmp", "{");
  testing::write_host_file(folder() + "\\notes.txt", "{");
  // A folder named like a journal cannot be read as one: it is reported, not passed over.
  const std::string named_folder = folder() + "\\folder.json";
  std::filesystem::create_directories(host().host_file(named_folder));
  // The positional form of a journal is read as well.
  const std::string positional = folder() + "\\positional.json";
  testing::write_host_file(positional, "[1," + json::write_compact(json::encode(ended)) + ",\"x\",0,1,1]");

  auto answers = drive(json::Value::array({op("recover")}));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string error = text(answers->at(0)->find("errors")->find("hot_thread"));
  for (const std::string& line : {schema_2 + ": 线程事务日志版本不受支持", invalid + ": 事务日志记录的原值无效，保留日志",
                                  moved + ": 恢复目标路径不一致，保留日志", named_folder + ": "}) {
    EXPECT_NE(error.find(line), std::string::npos) << line << " in " << error;
  }
  EXPECT_EQ(std::count(error.begin(), error.end(), ';'), 3) << error;
  EXPECT_EQ(priority_of(pid, kHot), -1);
  for (const auto& settled : {raised, gone, positional}) EXPECT_FALSE(testing::host_file_exists(settled)) << settled;
  for (const auto& kept : {schema_2, invalid, moved}) EXPECT_TRUE(testing::host_file_exists(kept)) << kept;
}

// A restore writes only into the thread its journal names and settles only what reads
// back: a thread id that another program's thread now holds (with equal times, as two
// starts in one instant give) is left alone, and an original priority that does not
// read back keeps the journal.
TEST_F(HotThreadKindTest, ARestoreWritesOnlyTheJournalledThreadAndKeepsWhatDidNotReadBack) {
  const auto pid = start_game(1, 1);  // raised, and its owner holds it there
  platform::sim::SimProcess other;
  other.exe_name = "other.exe";
  other.image_path = "C:\\Tools\\other.exe";
  other.creation_filetime = clock_.precise_filetime();
  platform::sim::SimThread borrowed;
  borrowed.tid = 7100;
  borrowed.creation_filetime = other.creation_filetime;
  borrowed.priority = 1;
  other.threads.push_back(borrowed);
  const auto other_pid = machine().start_process(other);
  ThreadInstanceKey taken = key_of(pid, kHot);
  taken.tid = 7100;
  const ThreadInstanceKey holder = key_of(other_pid, 7100);
  ASSERT_EQ(holder.process_creation_time, taken.process_creation_time);
  ASSERT_EQ(holder.thread_creation_time, taken.thread_creation_time);

  std::filesystem::create_directories(host().host_file(folder()));
  const std::string exe = game("g1").exe_path;
  const std::string taken_path = folder() + "\\taken.json";
  testing::write_host_file(taken_path, json::to_pretty(ThreadPriorityJournal{1, taken, exe, 0, 1, 1}));
  const std::string held_path = folder() + "\\held.json";
  testing::write_host_file(held_path, json::to_pretty(ThreadPriorityJournal{1, key_of(pid, kHot), exe, 0, 1, 1}));

  auto answers = drive(json::Value::array({op("recover")}));
  ASSERT_TRUE(answers) << answers.error().message;
  const std::string error = text(answers->at(0)->find("errors")->find("hot_thread"));
  for (const std::string& line : {taken_path + ": 线程已被其他进程复用", held_path + ": 恢复线程优先级后精确回读不一致"}) {
    EXPECT_NE(error.find(line), std::string::npos) << line << " in " << error;
  }
  EXPECT_EQ(priority_of(other_pid, 7100), 1) << "another program's thread is not written";
  EXPECT_EQ(priority_of(pid, kHot), 1);
  EXPECT_TRUE(testing::host_file_exists(taken_path));
  EXPECT_TRUE(testing::host_file_exists(held_path));
  machine().exit_process(other_pid);
}

TEST_F(HotThreadKindTest, AStartWithoutJournalsHasNothingToReport) {
  auto answers = drive(json::Value::array({op("recover")}));
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_TRUE(answers->at(0)->find("errors")->find("hot_thread")->is_null());
}

}  // namespace
}  // namespace kova::games::runtime

// The background memory priority: lowered to 1 under a journal per process
// instance, never overriding another program's later level, and given back by name
// only to the instance it was taken from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "failed_query_sweep.h"
#include "games/memory/background_priority_journal.h"
#include "games/memory/memory_settings.h"
#include "games/memory/process_memory_priority.h"
#include "games_fixture.h"
#include "storage/json_document.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using Kind = MemoryPriorityOutcome::Kind;
using platform::sim::MachineArea;
using platform::sim::MachineState;

class BackgroundPriorityJournalTest : public testing::GamesTest {
 protected:
  struct Target {
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t creation = 0;
    std::string path;
  };
  Target start(const std::string& name, std::uint32_t level = 5) {
    const std::string path = "C:\\Apps\\" + name;
    testing::write_host_file(root_ + "/Apps/" + name, "MZ");
    const std::uint32_t pid =
        machine().start_process({.exe_name = name, .image_path = path, .memory_priority = level});
    return {pid, name, storage::process_creation_time(platform().processes, pid).value(), path};
  }
  MemoryPriorityOutcome lower(const Target& t) {
    return lower_background_memory_priority(context(), t.pid, t.name, t.creation, t.path);
  }
  std::uint32_t level_of(std::uint32_t pid) {
    return machine().with_state(MachineArea::processes, [&](const MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) return p.memory_priority;
      return 99u;
    });
  }
  // Another program sets the level.
  void set_level(std::uint32_t pid, std::uint32_t level) {
    machine().mutate(MachineArea::processes, [&](MachineState& s) {
      for (auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) p.memory_priority = level;
    });
  }
  std::string journal_path(const Target& t) { return memory_priority_journal_path(context(), t.pid, t.creation).value(); }
  bool journal_exists(const Target& t) { return platform().files.metadata(journal_path(t)).has_value(); }
  MemoryPriorityJournal journal(const Target& t) {
    return json::decode_text<MemoryPriorityJournal>(platform().files.read_file(journal_path(t)).value()).value();
  }
};

TEST_F(BackgroundPriorityJournalTest, LoweringJournalsFirstAndStopsAtAnOutsideLevel) {
  const Target at_one = start("one.exe", 1);
  EXPECT_EQ(lower(at_one), (MemoryPriorityOutcome{Kind::unchanged, {}}));
  EXPECT_FALSE(journal_exists(at_one));

  const Target at_zero = start("zero.exe", 0);
  EXPECT_EQ(lower(at_zero).kind, Kind::applied);
  EXPECT_EQ(level_of(at_zero.pid), 1u);
  MemoryPriorityJournal written = journal(at_zero);
  EXPECT_EQ(written.original_priority, 0u);
  EXPECT_EQ(written.applied_priority, 1u);
  EXPECT_EQ(written.exe_path, at_zero.path);
  EXPECT_EQ(written.saved_at_unix_ms, clock_.unix_ms());
  EXPECT_EQ(journal_path(at_zero), data_file("memory-priority-journal/" + std::to_string(at_zero.pid) + "-" +
                                             std::to_string(at_zero.creation) + ".json"));

  // Still at 1: nothing is read or written again.
  const std::string text = platform().files.read_file(journal_path(at_zero)).value();
  EXPECT_EQ(lower(at_zero).kind, Kind::unchanged);
  EXPECT_EQ(platform().files.read_file(journal_path(at_zero)).value(), text);

  // Another program raises it to 3: that level is kept, from then on only noticed.
  set_level(at_zero.pid, 3);
  const MemoryPriorityOutcome notice{Kind::notice, kExternalOwnerNotice};
  EXPECT_EQ(lower(at_zero), notice);
  written = journal(at_zero);
  EXPECT_TRUE(written.external_owner);
  EXPECT_EQ(written.external_priority, 3u);
  EXPECT_EQ(written.original_priority, 0u);
  const std::string external = platform().files.read_file(journal_path(at_zero)).value();
  set_level(at_zero.pid, 4);
  EXPECT_EQ(lower(at_zero), notice);
  EXPECT_EQ(level_of(at_zero.pid), 4u);
  EXPECT_EQ(platform().files.read_file(journal_path(at_zero)).value(), external);
}

TEST_F(BackgroundPriorityJournalTest, AFailedLoweringLeavesNoJournalAndTheLevelAsFound) {
  const Target t = start("app.exe");
  const std::string id = "PID " + std::to_string(t.pid);
  struct Case {
    const char* faults;
    std::string text;
    std::uint32_t level_after;
  } cases[] = {
      {"MemoryPriorityOvertaken=2", "设置 app.exe 内存优先级后回读不一致：期望 1，实际 2", 2},
      {"SetProcessInformation=5", "设置 app.exe 内存优先级失败: ", 5},
      {"GetProcessInformation=6", "读取 app.exe 内存优先级失败: ", 5},
      {"OpenProcess=5", id + " 打开失败（内存优先级权限不足），已跳过", 5},
      {"MoveFileExW=5", storage::kReplaceFailedPrefix, 5},
  };
  for (const auto& c : cases) {
    set_level(t.pid, 5);
    faults().arm_from_text(c.faults);
    const auto outcome = lower(t);
    EXPECT_EQ(outcome.kind, Kind::failed) << c.faults;
    EXPECT_TRUE(outcome.text.starts_with(c.text)) << outcome.text;
    EXPECT_FALSE(journal_exists(t)) << c.faults;
    EXPECT_EQ(level_of(t.pid), c.level_after) << c.faults;
  }
  faults().clear();

  // The journal of a lowering that did not happen cannot be removed: both are said.
  set_level(t.pid, 5);
  faults().arm_from_text("SetProcessInformation=5,SetFileInformationByHandle=5");
  const auto kept = lower(t);
  EXPECT_EQ(kept.kind, Kind::failed);
  EXPECT_TRUE(kept.text.starts_with("设置 app.exe 内存优先级失败: ")) << kept.text;
  EXPECT_NE(kept.text.find("；内存优先级事务未能删除: "), std::string::npos) << kept.text;
  faults().clear();
  ASSERT_TRUE(platform().files.delete_file(journal_path(t)));

  // A journal of this file name that names another program, or that does not read.
  set_level(t.pid, 5);
  MemoryPriorityJournal foreign{1, t.pid, "other.exe", t.creation, t.path, 5, 1, false, std::nullopt, 0};
  ASSERT_TRUE(storage::write_json_atomic(*writer_, journal_path(t), foreign));
  EXPECT_EQ(lower(t), (MemoryPriorityOutcome{Kind::failed, "内存优先级事务身份校验失败"}));
  testing::write_host_file(data_file("memory-priority-journal/" + std::to_string(t.pid) + "-" +
                                     std::to_string(t.creation) + ".json"),
                           "{\"pid\":1}");
  EXPECT_TRUE(lower(t).text.starts_with("读取内存优先级事务失败: missing field"));
  EXPECT_EQ(level_of(t.pid), 5u);
}

TEST_F(BackgroundPriorityJournalTest, RestoreGivesLevelsBackOnlyToTheJournalledInstance) {
  const Target back = start("back.exe", 4);
  const Target exited = start("exited.exe");
  const Target reused = start("reused.exe");
  const Target changed = start("changed.exe");
  const Target other_name = start("unnamed.exe");
  for (const auto* t : {&back, &exited, &reused, &changed, &other_name}) ASSERT_EQ(lower(*t).kind, Kind::applied);

  const std::set<std::string> names = {"back.exe", "exited.exe", "reused.exe", "changed.exe"};
  ASSERT_TRUE(restore_background_memory_priorities(context(), {}));
  for (const auto* t : {&back, &exited, &reused, &changed, &other_name}) EXPECT_TRUE(journal_exists(*t));

  machine().exit_process(exited.pid);
  clock_.advance(std::chrono::seconds(1));
  // The pid goes to another program that happens to run at the journal's level.
  const std::uint32_t newcomer =
      machine().start_process_with_pid(reused.pid, {.exe_name = "reused.exe", .image_path = reused.path, .memory_priority = 1});
  ASSERT_EQ(newcomer, reused.pid);
  set_level(changed.pid, 2);
  ASSERT_TRUE(restore_background_memory_priorities(context(), names));
  EXPECT_EQ(level_of(back.pid), 4u);
  EXPECT_EQ(level_of(reused.pid), 1u);
  EXPECT_EQ(level_of(changed.pid), 2u);
  for (const auto* t : {&back, &exited, &reused, &changed}) EXPECT_FALSE(journal_exists(*t)) << t->name;
  EXPECT_TRUE(journal_exists(other_name));
  EXPECT_EQ(level_of(other_name.pid), 1u);
}

TEST_F(BackgroundPriorityJournalTest, RestoreFailuresKeepTheirJournalsAndAreJoined) {
  const Target a = start("a.exe");
  const Target b = start("b.exe");
  const Target c = start("c.exe");
  for (const auto* t : {&a, &b, &c}) ASSERT_EQ(lower(*t).kind, Kind::applied);
  // Another program's later level: the journal goes without a word.
  MemoryPriorityJournal owned_elsewhere = journal(c);
  owned_elsewhere.external_owner = true;
  ASSERT_TRUE(storage::write_json_atomic(*writer_, journal_path(c), owned_elsewhere));

  faults().arm_from_text("OpenProcess=5,SetProcessInformation=31");
  auto refused = restore_background_memory_priorities(context(), {"a.exe", "b.exe", "c.exe"});
  ASSERT_FALSE(refused);
  // The folder lists its journals in its own order: whichever comes first meets the
  // refused open, the other the refused set.
  const std::string& message = refused.error().message;
  const std::string joint = "；";
  const auto at = message.find(joint);
  ASSERT_NE(at, std::string::npos) << message;
  std::vector<std::string> parts = {message.substr(0, at), message.substr(at + joint.size())};
  std::sort(parts.begin(), parts.end(), [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
  const std::string denied = platform::win32_hresult_text(platform::sys_error(platform::win32::kAccessDenied));
  const bool a_first = parts[0].starts_with("a.exe");
  EXPECT_EQ(parts[0], std::string(a_first ? "a.exe" : "b.exe") + " 恢复失败: " + denied) << message;
  const std::string second = a_first ? "b.exe" : "a.exe";
  EXPECT_TRUE(parts[1].starts_with(second + " 恢复失败: 设置 " + second + " 内存优先级失败: ")) << message;
  EXPECT_TRUE(journal_exists(a));
  EXPECT_TRUE(journal_exists(b));
  EXPECT_FALSE(journal_exists(c));
  EXPECT_EQ(level_of(c.pid), 1u);

  // A process list that cannot be taken never reads as "every process has exited".
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  auto unlisted = restore_background_memory_priorities(context(), {"a.exe"});
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().message.starts_with("a.exe 恢复失败: ")) << unlisted.error().message;
  EXPECT_TRUE(journal_exists(a));

  ASSERT_TRUE(restore_background_memory_priorities(context(), {"a.exe", "b.exe"}));
  EXPECT_EQ(level_of(a.pid), 5u);
  EXPECT_EQ(level_of(b.pid), 5u);
  EXPECT_FALSE(journal_exists(a));
  EXPECT_FALSE(journal_exists(b));
}

// The start-up pass over every journal a cleanup left, whatever the process's name:
// an instance that ended, or whose pid now names another start, loses its journal, and
// a running one gets its level back. Without a process list every journal stays.
TEST_F(BackgroundPriorityJournalTest, TheStartUpPassRestoresRunningInstancesAndDropsEndedOnes) {
  const Target running = start("running.exe", 4);
  const Target ended = start("ended.exe");
  const Target reused = start("reused.exe");
  for (const auto* t : {&running, &ended, &reused}) ASSERT_EQ(lower(*t).kind, Kind::applied);
  machine().exit_process(ended.pid);
  machine().exit_process(reused.pid);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_EQ(machine().start_process_with_pid(
                reused.pid, {.exe_name = "reused.exe", .image_path = reused.path, .memory_priority = 1}),
            reused.pid);

  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kNotEnoughMemory);
  auto unlisted = recover_background_memory_priorities(context());
  ASSERT_FALSE(unlisted);
  EXPECT_NE(unlisted.error().message.find("running.exe 恢复失败: "), std::string::npos) << unlisted.error().message;
  for (const auto* t : {&running, &ended, &reused}) EXPECT_TRUE(journal_exists(*t)) << t->name;
  EXPECT_EQ(level_of(running.pid), 1u);

  ASSERT_TRUE(recover_background_memory_priorities(context()));
  for (const auto* t : {&running, &ended, &reused}) EXPECT_FALSE(journal_exists(*t)) << t->name;
  EXPECT_EQ(level_of(running.pid), 4u);
  EXPECT_EQ(level_of(reused.pid), 1u) << "the newcomer keeps its own level";
}

// The settings, a process's journal and the journal folder, each met by the operation
// that reads it: a query that fails is never "nothing there" — the settings are not
// read as the defaults (which would lower what the user turned off), a journal is not
// written over (which would lose the level from before ours), and a restore does not
// report success with the journals still waiting.
TEST_F(BackgroundPriorityJournalTest, AFailedQueryIsNeverAMissingDocument) {
  const Target app = start("app.exe", 5);
  ASSERT_EQ(lower(app).kind, Kind::applied);
  const std::string journal_text = testing::read_host_file(journal_path(app));
  const std::string journals = *platform::paths::parent(journal_path(app));
  const std::string settings = data_file(std::string(kMemorySettingsFile));
  std::string answer;  // what the last run read
  const auto arrange_at = [&](std::uint32_t level) {
    return [&, level] {
      std::filesystem::remove_all(host().host_file(journals));
      testing::write_host_file(journal_path(app), journal_text);
      set_level(app.pid, level);
      MemoryOptimizationSettings user;
      user.background_memory_priority_enabled = false;
      ASSERT_TRUE(save_memory_settings(context(), user));
      answer.clear();
    };
  };
  const auto observe = [&] {
    return testing::describe_tree(host(), journals) + "level " + std::to_string(level_of(app.pid)) + "\n" +
           testing::read_host_file(settings) + answer;
  };
  const auto outcome = [](const MemoryPriorityOutcome& o) -> Result<void> {
    if (o.kind == Kind::failed) return fail(o.text);
    return {};
  };
  const auto remove = [&](const std::string& path) {
    return [&, path] { std::filesystem::remove_all(host().host_file(path)); };
  };
  const testing::FailedQueryCase cases[] = {
      {"reading the settings", arrange_at(1),
       [&]() -> Result<void> {
         auto read = load_memory_settings(context());
         if (!read) return std::unexpected(read.error());
         answer = json::to_compact(*read);
         return {};
       },
       observe, [&] { std::filesystem::remove(host().host_file(settings)); }},
      // Another program set 3 after our 1: the journal says so and the level stays.
      {"lowering again over a journal", arrange_at(3), [&] { return outcome(lower(app)); }, observe,
       remove(journal_path(app))},
      {"giving the level back", arrange_at(1),
       [&] { return restore_background_memory_priorities(context(), {"app.exe"}); }, observe, remove(journals),
       nullptr, true},
      {"the start-up pass", arrange_at(1), [&] { return recover_background_memory_priorities(context()); }, observe,
       remove(journals), nullptr, true},
  };
  for (const auto& c : cases) testing::expect_failed_queries_change_nothing(faults(), c);
}

}  // namespace
}  // namespace kova::games::memory

// The game thread probe's fixed refusals and the thread journals it settles: a journal
// is replayed only on the very thread it names, and only while that thread still holds
// the raised value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "games/policy/policy_store.h"
#include "games/probes/game_thread_probe.h"
#include "games/probes/probe_request.h"
#include "games_fixture.h"
#include "json/json.h"

namespace kova::games::probes {
namespace {

class GameThreadProbeTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
    ASSERT_TRUE(save_game_policy(context(), default_runtime_policy(context(), "g1")));
  }
  std::uint32_t start_game(std::int32_t thread_priority) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = game("g1").exe_path;
    process.creation_filetime = clock_.precise_filetime();
    platform::sim::SimThread thread;
    thread.tid = 91000;
    thread.creation_filetime = clock_.precise_filetime();
    thread.priority = thread_priority;
    process.threads = {thread};
    return machine().start_process(process);
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.creation_filetime;
      return std::uint64_t{0};
    });
  }
  std::int32_t thread_priority(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid) return p.threads.at(0).priority;
      return -99;
    });
  }
  std::string journal(std::uint32_t pid) {
    return data_file(std::string(kThreadProbeFolder)) + "\\g1-" + std::to_string(pid) + "-thread.json";
  }
  Result<RuntimeProbeReport> run(const std::string& request) {
    auto decoded = json::decode_text<RuntimeProbeRequest>(request);
    EXPECT_TRUE(decoded) << request;
    return runtime_probe(built_probe_entry_points(context()), *decoded);
  }
};

TEST_F(GameThreadProbeTest, TheUserConfirmedProbesRefuse) {
  const std::string probe = R"({"capability":"game_thread_priority_above_normal","game_id":"g1","analysis_id":"a",)"
                            R"("thread_id":91000,"hold_seconds":)";
  for (const int hold : {4, 11}) EXPECT_EQ(run(probe + std::to_string(hold) + "}").error().message, "真实线程验证时长必须为 5-10 秒");
  // A policy file that stores "confirm" reads as "off".
  auto path = game_policy_path(context(), "g1");
  ASSERT_TRUE(path);
  std::string text = testing::read_host_file(*path);
  const auto at = text.find(R"("thread_mode": "auto")");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 21, R"("thread_mode": "confirm")");
  testing::write_host_file(*path, text);
  const std::uint32_t pid = start_game(0);
  for (const int hold : {5, 10}) {
    EXPECT_EQ(run(probe + std::to_string(hold) + "}").error().message, "当前策略未允许用户确认后的线程验证");
  }
  EXPECT_EQ(run(R"({"capability":"game_thread_analysis","game_id":"g1"})").error().message,
            "请先把线程优先级设为“每次手动确认”并保存策略");
  EXPECT_EQ(thread_priority(pid), 0);
}

TEST_F(GameThreadProbeTest, LeftThreadJournalsAreSettledOrKept) {
  struct Case {
    const char* what;
    std::uint32_t schema;
    std::int32_t original;
    std::int32_t current;   // the thread's priority when the journal is found
    std::uint32_t tid;      // the journal's thread
    std::uint64_t thread_created_offset;  // added to the thread's creation time
    bool other_pid;
    std::int32_t after;
    const char* item;  // nullptr: settled and removed
  };
  const Case cases[] = {
      {"raised thread is put back", 1, -1, 1, 91000, 0, false, -1, nullptr},
      {"changed since: no write", 1, -1, 2, 91000, 0, false, 2, nullptr},
      {"thread gone", 1, 0, 1, 91004, 0, false, 1, nullptr},
      {"a newer thread with the id", 1, 0, 1, 91000, 1, false, 1, nullptr},
      {"the id in another process", 1, 0, 1, 91000, 0, true, 1, nullptr},
      {"an original no raise starts from", 1, 2, 1, 91000, 0, false, 1, "恢复日志记录的原值无效，保留日志"},
      {"schema 2", 2, 0, 1, 91000, 0, false, 1, "不支持的线程恢复日志版本 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t pid = start_game(c.current);
    std::uint32_t journal_pid = pid;
    std::uint64_t journal_created = created(pid);
    if (c.other_pid) {
      // The journal's game is still running under its own pid; the thread id is not its.
      platform::sim::SimProcess other;
      other.exe_name = "g1.exe";
      other.image_path = game("g1").exe_path;
      other.creation_filetime = clock_.precise_filetime();
      journal_pid = machine().start_process(other);
      journal_created = created(journal_pid);
    }
    const std::uint64_t thread_created = clock_.precise_filetime() + c.thread_created_offset;
    const std::string path = journal(journal_pid);
    std::filesystem::create_directories(std::filesystem::path(host().host_file(path)).parent_path());
    testing::write_host_file(path, json::write_pretty(json::Value::object({{"schema", c.schema},
                                                                            {"game_id", "g1"},
                                                                            {"pid", journal_pid},
                                                                            {"creation_time", journal_created},
                                                                            {"tid", c.tid},
                                                                            {"thread_creation_time", thread_created},
                                                                            {"original_priority", c.original},
                                                                            {"saved_at", 1}})));
    const RuntimeWriteGuard held(state_.runtime_write_lock);
    auto settled = restore_thread_probe_journal(platform(), held);
    if (c.item == nullptr) {
      EXPECT_TRUE(settled) << settled.error().message;
      EXPECT_FALSE(testing::host_file_exists(path));
    } else {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error().message, path + ": " + c.item);
      EXPECT_TRUE(testing::host_file_exists(path));
      std::filesystem::remove(host().host_file(path));
    }
    EXPECT_EQ(thread_priority(pid), c.after);
    machine().exit_process(pid);
    if (c.other_pid) machine().exit_process(journal_pid);
  }
}

}  // namespace
}  // namespace kova::games::probes

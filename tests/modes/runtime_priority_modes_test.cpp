// Real processes of the runtime priority work: the governor stand-in killed in the
// middle of its restore and the next one's recovery, the I/O probe mode, and the
// desktop's runtime_probe answers for the child and game probes.
#include <gtest/gtest.h>

#include <filesystem>

#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/thread_priority_journal.h"
#include "games/runtime/priority_journal.h"
#include "games/runtime/process_priority_kind.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/runtime_drive_run.h"
#include "platform/priorities.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;
namespace prio = platform::priority;

class RuntimePriorityModesTest : public ::testing::Test {
 protected:
  // Opens the machine in this process for the length of one call. The host is a local that is gone
  // on return, so work must not hand out references into it; values it returns are copied out by
  // the plain auto.
  template <class F>
  auto on_machine(F work) {
    auto host = SimHost::open({.root = root_});
    EXPECT_TRUE(host);
    return work(**host);
  }
  // A failed ASSERT inside the lambda leaves only the lambda, but gtest counts it as a fatal
  // failure of SetUp and then skips the test body, so no test runs with pid_ still 0.
  void SetUp() override {
    root_ = testing::make_scratch_folder("rpm");
    on_machine([&](SimHost& host) {
      auto& p = host.platform();
      storage::AtomicWriter writer(p.files, p.directories, p.random);
      games::GamesProcessState state;
      auto context = games::games_context(p, writer, state);
      // The path and exe name here must agree with the process started below: the game probes are
      // asked by game_id alone, so the library entry is what ties "g1" to a program.
      ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
      auto policy = games::default_runtime_policy(context, "g1");
      // Only I/O and GPU are set to high. The thread setting keeps its default, and the two thread
      // refusals in the desktop probe test depend on that.
      policy.io_priority = "high";
      policy.gpu_priority = "high";
      // Disabled, so the desktop's governor leaves the game alone: what the test sees is
      // the probes' own change and restore.
      policy.enabled = false;
      ASSERT_TRUE(games::save_game_policy(context, policy));
      platform::sim::SimProcess game;
      game.exe_name = "g1.exe";
      game.image_path = "C:\\Games\\g1\\g1.exe";
      // The creation time comes from the machine's own clock and is kept in created_, since
      // targets and journals name a process by pid and creation time together; a pid alone could
      // be reused.
      game.creation_filetime = p.clock.precise_filetime();
      // The game joins the session of the program itself.
      game.session_id = host.machine().self_entry()->session_id;
      pid_ = host.machine().start_process(game);
      created_ = game.creation_filetime;
      data_ = *p.environment.known_folder(platform::KnownFolder::RoamingAppData) + "\\Brumel\\";
    });
  }
  void TearDown() override {
    // After a failure the folder stays, with its journals and machine state, for inspection.
    if (!HasFailure()) testing::remove_tree(root_);
  }

  // The result points into s, so the snapshot must outlive it; null when the machine no longer
  // lists the pid.
  const platform::sim::SimProcess* find(const platform::sim::MachineState& s, std::uint32_t pid) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  // Priority class first, I/O priority second, read from a new snapshot each time. The game must
  // still be listed, as the pointer is used unchecked.
  std::pair<std::uint32_t, std::uint32_t> game_values() {
    const auto s = testing::read_machine(root_);
    const auto* p = find(s, pid_);
    return {p->priority_class, p->io_priority};
  }
  // The host file behind a machine path of the test's machine.
  std::string on_host(const std::string& machine_path) const { return testing::host_file_under(root_, machine_path); }
  // Machine path of the transaction journal for the fixture's game: pid 1200 created at 5000 would
  // give g1-1200-5000.json in the given folder. Pass it through on_host() before touching the
  // file.
  std::string journal(std::string_view folder) {
    return data_ + std::string(folder) + "\\g1-" + std::to_string(pid_) + "-" + std::to_string(created_) + ".json";
  }
  // The stand-in's run: its exit code and what it wrote.
  std::pair<int, json::Value> drive(const std::string& script) { return testing::run_runtime_drive(root_, script); }
  // Tick targets for both kinds with one shared key. Class 128 is the Windows high priority class,
  // which the test later compares as kHighClass; the I/O row carries no value of its own.
  std::string targets() {
    const std::string key = R"("game_id":"g1","pid":)" + std::to_string(pid_) + R"(,"creation_time":)" +
                            std::to_string(created_) + R"(,"policy_revision":1)";
    return R"({"process_priority":[{)" + key + R"(,"target_class":128}],"io_priority":[{)" + key + "}]}";
  }

  std::string root_;
  // The machine path of the program's data folder, with its trailing separator.
  std::string data_;
  std::uint32_t pid_ = 0;
  std::uint64_t created_ = 0;
};

// Follows two real journals through a crash, a recovery that cannot list processes, and one that
// can, with two unacceptable journals lying beside them.
TEST_F(RuntimePriorityModesTest, JournalsOfAKilledStandInAreSettledByTheNextRecovery) {
  // The order of the script matters: the fault is armed only after recover and tick have run, so
  // the game is already raised and journaled when restore_all reaches the process snapshot and
  // dies there. Armed earlier, it could end the run before anything was raised.
  const auto [killed, nothing] = drive(R"([{"op":"recover"},{"op":"tick","targets":)" + targets() +
                                       R"(},{"op":"sim","request":{"op":"fault","spec":"crash:CreateToolhelp32Snapshot"}},)"
                                       R"({"op":"restore_all"}])");
  ASSERT_EQ(killed, platform::sim::kCrashExitCode);
  // The crash came before either value was put back, so both are still raised and the journals
  // below are the only record of the originals.
  ASSERT_EQ(game_values(), std::make_pair(prio::kHighClass, 3u));
  ASSERT_TRUE(testing::host_file_exists(on_host(journal(games::runtime::kProcessPriorityJournalFolder))));
  ASSERT_TRUE(testing::host_file_exists(on_host(journal(games::runtime::kIoJournalFolder))));
  // Two journals an elevated process must not replay.
  const std::string schema_2 = data_ + std::string(games::runtime::kProcessPriorityJournalFolder) + "\\g1-1-1.json";
  // Otherwise plausible values (class 32 raised to 128) under schema 2, so the version alone is
  // the ground for refusal.
  testing::write_host_file(on_host(schema_2), json::to_pretty(games::runtime::PriorityJournal{2, {"g1", 1, 1}, "C:\\x.exe", 32, 128, 1}));
  const std::string critical = data_ + std::string(games::runtime::kIoJournalFolder) + "\\g1-1-1.json";
  // The schema is accepted here, but the recorded original is 4, the Critical I/O level. Replaying
  // it would raise a process to Critical, so recovery has to reject the value and keep the file.
  testing::write_host_file(on_host(critical), json::to_pretty(games::runtime::PriorityJournal{1, {"g1", 1, 1}, "C:\\x.exe", 4, 3, 1}));

  // Without a process list nothing is taken for gone.
  const auto [blind, unread] = drive(
      R"([{"op":"sim","request":{"op":"fault","spec":"CreateToolhelp32Snapshot=5,CreateToolhelp32Snapshot=5"}},)"
      R"({"op":"recover"}])");
  // A recovery that fails still exits with 0; its errors travel in the answer. They are at index 1
  // because each operation has its own entry and the fault request took index 0.
  ASSERT_EQ(blind, 0) << json::write_compact(unread);
  for (const char* kind : {"process_priority", "io_priority"}) {
    const std::string* error = unread.at(1)->find("errors")->find(kind)->as_string();
    ASSERT_NE(error, nullptr) << kind;
    EXPECT_NE(error->find("无法读取进程列表，不能确认恢复目标是否已退出: "), std::string::npos) << *error;
  }
  // Failing to list processes must leave everything as it was: dropping a journal now would lose
  // the original value of a game that is still running.
  EXPECT_EQ(game_values(), std::make_pair(prio::kHighClass, 3u));
  EXPECT_TRUE(testing::host_file_exists(on_host(journal(games::runtime::kProcessPriorityJournalFolder))));
  EXPECT_TRUE(testing::host_file_exists(on_host(journal(games::runtime::kIoJournalFolder))));

  const auto [settled, errors] = drive(R"([{"op":"recover"}])");
  // The faults belonged to the previous run, so this recovery can read the process list.
  ASSERT_EQ(settled, 0);
  // Other rows of the stand-in answer beside these two.
  const json::Value* by_kind = errors.at(0)->find("errors");
  // The whole text is compared, not a part of it: only the planted journal may be reported, which
  // shows that the game's own journal was settled without an error.
  EXPECT_EQ(json::write_compact(*by_kind->find("process_priority")),
            json::write_compact(json::Value(schema_2 + ": 进程优先级事务日志版本不受支持")));
  EXPECT_EQ(json::write_compact(*by_kind->find("io_priority")),
            json::write_compact(json::Value(critical + ": 事务日志记录的原值无效，保留日志")));
  // Back from class 128 and I/O 3 to normal and 2, the values before the tick.
  EXPECT_EQ(game_values(), std::make_pair(prio::kNormalClass, 2u));
  EXPECT_FALSE(testing::host_file_exists(on_host(journal(games::runtime::kProcessPriorityJournalFolder))));
  EXPECT_FALSE(testing::host_file_exists(on_host(journal(games::runtime::kIoJournalFolder))));
  // Refused journals stay on disk even though they name pid 1, which this test never started.
  EXPECT_TRUE(testing::host_file_exists(on_host(schema_2)));
  EXPECT_TRUE(testing::host_file_exists(on_host(critical)));

  // "thread" is not a target kind the tool takes. It exits with 1 and answers with a single error
  // object instead of a list of answers.
  const auto [bad, refusal] = drive(R"([{"op":"tick","targets":{"thread":[]}}])");
  EXPECT_EQ(bad, 1);
  EXPECT_NE(refusal.find("error"), nullptr) << json::write_compact(refusal);
}

// The report goes to the file named on the command line and stdout stays empty. The mode is run
// elevated, then standard, then without a path.
TEST_F(RuntimePriorityModesTest, TheIoProbeModeWritesTheReportItself) {
  const std::string out = root_ + "/io.json";
  testing::ModeRunner kova(root_);
  // Also pins the file's exact ending: the JSON has no newline after it.
  auto read_report = [&] {
    const std::string text = testing::read_host_file(out);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::Value();
  };
  auto child_ended = [&](const json::Value& report) {
    const auto s = testing::read_machine(root_);
    const auto* child = find(s, static_cast<std::uint32_t>(*report.find("child_pid")->as_u64()));
    // An ended process leaves the machine's list once nobody holds it open.
    return child == nullptr || child->exit_filetime != 0;
  };
  const auto r = kova.run({"--runtime-probe-io-priority", out});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, "");
  const json::Value report = read_report();
  EXPECT_EQ(report.find("capability")->as_string() ? *report.find("capability")->as_string() : "", "process_io_priority_high");
  EXPECT_EQ(report.find("supported")->as_bool(), true);
  EXPECT_EQ(report.find("privilege_enabled")->as_bool(), true);
  EXPECT_TRUE(child_ended(report));

  // The change is stored with the machine, so the next kova process starts unelevated. Lacking the
  // privilege is a finding, not a failure: the exit code stays 0 and the report says unsupported.
  on_machine([](SimHost& host) { host.machine().mutate([](platform::sim::MachineState& s) { s.program.elevated = false; }); });
  ASSERT_EQ(kova.run({"--runtime-probe-io-priority", out}).exit_code, 0);
  const json::Value standard = read_report();
  EXPECT_EQ(standard.find("supported")->as_bool(), false);
  EXPECT_EQ(standard.find("privilege_enabled")->as_bool(), false);
  EXPECT_TRUE(child_ended(standard));

  // The old report is removed first, so that its absence afterwards proves the run without a path
  // wrote nothing.
  std::filesystem::remove(out);
  EXPECT_EQ(kova.run({"--runtime-probe-io-priority"}).exit_code, 2);
  EXPECT_FALSE(testing::host_file_exists(out));
}

// One desktop serves the whole test: first probes that must succeed and leave no trace on the
// game, then requests that must be refused.
TEST_F(RuntimePriorityModesTest, TheDesktopAnswersTheChildAndGameProbes) {
  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  auto probe = [&](const std::string& request) {
    const std::string answer = app.invoke("runtime_probe", R"({"req":)" + request + "}");
    return answer;
  };
  for (const char* request : {R"({"capability":"process_priority_high"})", R"({"capability":"io_priority_high"})",
                              R"({"capability":"game_io_priority_high","game_id":"g1"})",
                              R"({"capability":"game_gpu_scheduling_high","game_id":"g1"})",
                              R"({"capability":"gpu_scheduling_high"})",
                              R"({"capability":"thread_priority_above_normal"})"}) {
    const std::string answer = probe(request);
    ASSERT_TRUE(answer.starts_with("200 ")) << request << " " << answer;
    // An answer is the status, a space and the body, so the JSON starts at offset 4, after "200 ".
    auto parsed = json::parse(answer.substr(4));
    ASSERT_TRUE(parsed) << answer;
    EXPECT_EQ(parsed->find("report")->find("supported")->as_bool(), true) << answer;
    // Only reports that name a child process are checked for its end; a probe of the game itself
    // need not have one.
    if (const json::Value* child = parsed->find("report")->find("child_pid")) {
      const auto s = testing::read_machine(root_);
      const auto* ended = find(s, static_cast<std::uint32_t>(*child->as_u64()));
      EXPECT_TRUE(ended == nullptr || ended->exit_filetime != 0) << answer;
    }
  }
  // The game probes raised the real target for a while, so its values must be the starting ones
  // again.
  EXPECT_EQ(game_values(), std::make_pair(prio::kNormalClass, 2u));

  // Refusals come before any journal is written.
  auto set = [&](const std::string& values) {
    // Changes the game while the desktop is still running on the same machine, so the next probe
    // meets the new values.
    on_machine([&](SimHost& host) {
      platform::sim::SimControl control(host.machine(), nullptr);
      const std::string answer =
          control.handle(R"({"op":"set","pid":)" + std::to_string(pid_) + R"(,"values":)" + values + "}");
      EXPECT_FALSE(platform::sim::is_control_error(answer)) << answer;
    });
  };
  set(R"({"io_priority":4,"gpu_priority":5})");
  // I/O 4 and GPU 5 are the Critical and Realtime levels the first two rows must refuse to touch.
  // The third row asks for 4 seconds, just below the 5-10 range, and gets the duration message
  // although the I/O level is still Critical, so the duration is judged first. The last two fail
  // on the policy's default thread setting.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"capability":"game_io_priority_high","game_id":"g1"})", "目标当前为 Critical I/O 优先级，工具永久拒绝覆盖或降级"},
      {R"({"capability":"game_gpu_scheduling_high","game_id":"g1"})",
       "目标当前为 Realtime GPU 调度优先级，工具永久拒绝覆盖或降级"},
      {R"({"capability":"game_io_priority_high","game_id":"g1","hold_seconds":4})", "真实游戏验证时长必须为 5-10 秒"},
      {R"({"capability":"game_thread_analysis","game_id":"g1"})", "请先把线程优先级设为“每次手动确认”并保存策略"},
      {R"({"capability":"game_thread_priority_above_normal","game_id":"g1","analysis_id":"a","thread_id":1})",
       "当前策略未允许用户确认后的线程验证"},
  };
  for (const auto& [request, message] : refusals) {
    const std::string answer = probe(request);
    EXPECT_NE(answer.find(message), std::string::npos) << request << " " << answer;
  }
  EXPECT_FALSE(testing::host_file_exists(on_host(data_ + "runtime-io-probe-journal\\g1-" + std::to_string(pid_) + "-io-high.json")));
  EXPECT_FALSE(testing::host_file_exists(on_host(data_ + "runtime-gpu-probe-journal\\g1-" + std::to_string(pid_) + "-gpu-high.json")));
}

// A desktop start settles the I/O and GPU probe journals a cut-short probe left, and
// reports, under each step's own prefix, the ones it must keep.
TEST_F(RuntimePriorityModesTest, TheDesktopStartSettlesTheIoAndGpuProbeJournals) {
  // Leaves the game as a cut-short GPU probe would: raised to 4, while the journal below records 1
  // as the original.
  on_machine([&](SimHost& host) {
    platform::sim::SimControl control(host.machine(), nullptr);
    control.handle(R"({"op":"set","pid":)" + std::to_string(pid_) + R"(,"values":{"gpu_priority":4}})");
  });
  // Carries the pid and creation time of the running game, so the journal names a live process and
  // its original can really be restored. Schema and original are the parts that vary.
  auto journal_text = [&](std::uint32_t schema, std::int64_t original) {
    return json::write_pretty(json::Value::object({{"schema", schema},
                                                   {"game_id", "g1"},
                                                   {"pid", pid_},
                                                   {"creation_time", created_},
                                                   {"original_priority", original},
                                                   {"saved_at", 1}}));
  };
  const std::string gpu = data_ + "runtime-gpu-probe-journal\\g1-" + std::to_string(pid_) + "-gpu-high.json";
  const std::string io = data_ + "runtime-io-probe-journal\\g1-" + std::to_string(pid_) + "-io-high.json";
  // Both files must exist before the desktop starts, since they are handled by its start-up
  // recovery. The GPU one has the supported schema 1, the I/O one the unsupported 2.
  testing::write_host_file(on_host(gpu), journal_text(1, 1));
  testing::write_host_file(on_host(io), journal_text(2, 1));

  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  // Recovery may still be running once the desktop counts as started, so the test waits for this
  // status before it looks at the files.
  EXPECT_TRUE(testing::eventually([&] { return app.invoke("startup_recovery_status") == "200 2"; }));
  EXPECT_TRUE(app.stderr_shows("I/O 优先级探针恢复日志处理失败: " + io + ": 不支持的 I/O 恢复日志版本 2"))
      << app.stderr_seen();
  EXPECT_FALSE(testing::host_file_exists(on_host(gpu)));
  EXPECT_TRUE(testing::host_file_exists(on_host(io)));
  const auto s = testing::read_machine(root_);
  // The value went from 4 to the journal's 1, so the file was replayed before it was removed.
  EXPECT_EQ(find(s, pid_)->gpu_priority, 1);
}

// A desktop start settles the thread probe journals on the very threads they name and
// reports the one it must keep.
TEST_F(RuntimePriorityModesTest, TheDesktopStartSettlesTheThreadProbeJournals) {
  // Shared by the simulated thread and the journals: a journal must match the thread's creation
  // time as well as its id.
  std::uint64_t thread_created = 0;
  on_machine([&](SimHost& host) {
    thread_created = host.platform().clock.precise_filetime();
    host.machine().mutate([&](platform::sim::MachineState& s) {
      for (auto& p : s.processes) {
        if (p.pid != pid_) continue;
        platform::sim::SimThread raised;
        raised.tid = 93000;
        raised.creation_filetime = thread_created;
        raised.priority = prio::kThreadAboveNormal;
        // Appended last, which is why the final check reads threads.back().
        p.threads.push_back(raised);
      }
    });
  });
  // The file names are free text here, so recovery has to take the thread from the content. The
  // original of -1 is the below-normal level.
  auto journal = [&](const std::string& name, std::uint32_t schema, std::uint32_t tid) {
    const std::string path = data_ + "runtime-thread-probe-journal\\" + name;
    testing::write_host_file(on_host(path), json::write_pretty(json::Value::object({{"schema", schema},
                                                                            {"game_id", "g1"},
                                                                            {"pid", pid_},
                                                                            {"creation_time", created_},
                                                                            {"tid", tid},
                                                                            {"thread_creation_time", thread_created},
                                                                            {"original_priority", -1},
                                                                            {"saved_at", 1}})));
    return path;
  };
  const std::string raised = journal("raised.json", 1, 93000);
  // Names a thread id that the test never creates. With nothing left to restore, the journal is
  // simply dropped.
  const std::string gone = journal("gone.json", 1, 93004);
  // Points at the same live thread as raised.json, so only its version keeps it from being
  // replayed.
  const std::string newer = journal("newer.json", 2, 93000);

  testing::DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.stderr_shows("线程优先级探针恢复日志处理失败: " + newer + ": 不支持的线程恢复日志版本 2"))
      << app.stderr_seen();
  EXPECT_FALSE(testing::host_file_exists(on_host(raised)));
  EXPECT_FALSE(testing::host_file_exists(on_host(gone)));
  EXPECT_TRUE(testing::host_file_exists(on_host(newer)));
  const auto s = testing::read_machine(root_);
  // Below normal rather than normal: the value came from the journal, not from a reset to the
  // default.
  EXPECT_EQ(find(s, pid_)->threads.back().priority, prio::kThreadBelowNormal);
}

// The stand-in dies in the middle of giving the raised hot thread back; the next one's
// start-up recovery puts its original priority back from the journal left behind and
// keeps a journal of another version.
TEST_F(RuntimePriorityModesTest, AHotThreadLeftRaisedByAKilledStandInGetsItsOriginalBack) {
  namespace rt = games::runtime;
  // Returns the thread by value. The snapshot is a temporary that ends with the statement, so a
  // reference or pointer into it would dangle.
  const auto game_thread = [&] { return find(testing::read_machine(root_), pid_)->threads.front(); };
  const rt::ThreadInstanceKey key{"g1", pid_, created_, game_thread().tid, game_thread().creation_filetime};
  const std::string target = json::write_compact(json::Value::object(
      {{"hot_thread", json::Value::array({json::Value::object({{"key", json::encode(key)}, {"policy_revision", 1}})})}}));
  // The fault is armed after the tick because raising the thread needs SetThreadPriority too; this
  // way the first call to die is the one that would give the priority back.
  const auto [killed, nothing] = drive(R"([{"op":"recover"},{"op":"tick","targets":)" + target +
                                       R"(},{"op":"sim","request":{"op":"fault","spec":"crash:SetThreadPriority"}},)"
                                       R"({"op":"restore_all"}])");
  ASSERT_EQ(killed, platform::sim::kCrashExitCode);
  ASSERT_EQ(game_thread().priority, prio::kThreadAboveNormal);
  const std::string folder = data_ + std::string(rt::kThreadPriorityJournalFolder);
  // Thread journals are named by game, pid, thread id and thread creation time; the process
  // creation time is only in the key inside.
  const std::string left = folder + "\\g1-" + std::to_string(pid_) + "-" + std::to_string(key.tid) + "-" +
                           std::to_string(key.thread_creation_time) + ".json";
  ASSERT_TRUE(testing::host_file_exists(on_host(left)));
  const std::string schema_2 = folder + "\\g1-1-4-1.json";
  // The key is that of the live thread, though the file name says otherwise, so the refusal rests
  // on schema 2 and not on a missing target.
  testing::write_host_file(on_host(schema_2), json::to_pretty(rt::ThreadPriorityJournal{2, key, "C:\\x.exe", 0, 1, 1}));

  const auto [settled, errors] = drive(R"([{"op":"recover"}])");
  ASSERT_EQ(settled, 0);
  EXPECT_EQ(json::write_compact(*errors.at(0)->find("errors")->find("hot_thread")),
            json::write_compact(json::Value(schema_2 + ": 线程事务日志版本不受支持")));
  // The restored priority, the removed journal and the single reported error together show that
  // the bad file did not stop the good one from being settled.
  EXPECT_EQ(game_thread().priority, prio::kThreadNormal);
  EXPECT_FALSE(testing::host_file_exists(on_host(left)));
  EXPECT_TRUE(testing::host_file_exists(on_host(schema_2)));
}

}  // namespace
}  // namespace kova

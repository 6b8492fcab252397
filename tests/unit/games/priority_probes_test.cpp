// The child-process priority probes and the game I/O and GPU probes: what each
// reports on a normal machine, what each refuses before it changes anything, and
// what their journals do after a probe was cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "games/policy/policy_store.h"
#include "games/probes/child_priority_probes.h"
#include "games/probes/game_gpu_probe.h"
#include "games/probes/game_io_priority_probe.h"
#include "games/probes/probe_request.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/priorities.h"

namespace kova::games::probes {
namespace {

namespace prio = platform::priority;

class PriorityProbesTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1")}));
  }
  void save_policy(const std::string& io, const std::string& gpu) {
    auto policy = default_runtime_policy(context(), "g1");
    policy.io_priority = io;
    policy.gpu_priority = gpu;
    ASSERT_TRUE(save_game_policy(context(), policy));
  }
  std::uint32_t start_game(std::uint32_t io_priority = 2, std::int32_t gpu_priority = 2) {
    platform::sim::SimProcess process;
    process.exe_name = "g1.exe";
    process.image_path = game("g1").exe_path;
    process.creation_filetime = clock_.precise_filetime();
    process.io_priority = io_priority;
    process.gpu_priority = gpu_priority;
    return machine().start_process(process);
  }
  const platform::sim::SimProcess* process(const platform::sim::MachineState& s, std::uint32_t pid) {
    for (const auto& p : s.processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  std::uint32_t io_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) { return process(s, pid)->io_priority; });
  }
  std::int32_t gpu_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) { return process(s, pid)->gpu_priority; });
  }
  std::uint64_t created(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) { return process(s, pid)->creation_filetime; });
  }
  // Whether the probe's child still runs on the machine.
  bool child_running(std::uint32_t pid) {
    const std::uint64_t now = clock_.precise_filetime();
    return machine().with_state([&](const platform::sim::MachineState& s) {
      const auto* p = process(s, pid);
      return p != nullptr && (p->exit_filetime == 0 || p->exit_filetime > now);
    });
  }
  std::string io_journal(std::uint32_t pid) {
    return data_file(std::string(kIoProbeFolder)) + "\\g1-" + std::to_string(pid) + "-io-high.json";
  }
  std::string gpu_journal(std::uint32_t pid) {
    return data_file(std::string(kGpuProbeFolder)) + "\\g1-" + std::to_string(pid) + "-gpu-high.json";
  }
  void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(host().host_file(path)).parent_path());
    testing::write_host_file(path, text);
  }
  Result<RuntimeProbeReport> run(const std::string& request) {
    auto decoded = json::decode_text<RuntimeProbeRequest>(request);
    EXPECT_TRUE(decoded) << request;
    return runtime_probe(built_probe_entry_points(context()), *decoded);
  }
};

TEST_F(PriorityProbesTest, TheChildProbesRoundTripOnANormalDesktopAndEndTheChild) {
  auto process = run(R"({"capability":"process_priority_high","game_id":"x","hold_seconds":200})");
  ASSERT_TRUE(process) << process.error().message;
  const auto& p = std::get<ProcessPriorityProbeReport>(*process);
  EXPECT_EQ(json::write_compact(encode_probe_report(*process)),
            R"({"kind":"process_priority","report":{"capability":"process_priority_high","supported":true,)"
            R"("child_pid":)" + std::to_string(p.child_pid) +
                R"(,"requested_rights":"PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION",)"
                R"("original_priority":"Normal","target_priority":"High","readback_priority":"High",)"
                R"("restored_priority":"Normal","apply_error":null,"restore_error":null}})");
  EXPECT_FALSE(child_running(p.child_pid));

  auto io = run(R"({"capability":"io_priority_high"})");
  ASSERT_TRUE(io) << io.error().message;
  const auto& r = std::get<IoPriorityProbeReport>(*io);
  EXPECT_EQ(json::write_compact(encode_probe_report(*io)),
            R"({"kind":"io_priority","report":{"capability":"process_io_priority_high","supported":true,)"
            R"("child_pid":)" + std::to_string(r.child_pid) +
                R"(,"requested_rights":"PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION",)"
                R"("required_privilege":"SeIncreaseBasePriorityPrivilege","privilege_enabled":true,)"
                R"("original_priority":"Normal","target_priority":"High","readback_priority":"High",)"
                R"("restored_priority":"Normal","apply_status":"0x00000000","restore_status":"0x00000000",)"
                R"("apply_error":null,"restore_error":null}})");
  EXPECT_FALSE(child_running(r.child_pid));
  EXPECT_EQ(state_.privileges.holders(kIncreaseBasePriority), 0u);
  // The sleeper comes from the system folder, never from the search path.
  const auto runs = host().system_programs().runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(runs.back().args, (std::vector<std::string>{"-NoProfile", "-Command", "Start-Sleep -Seconds 30"}));
}

TEST_F(PriorityProbesTest, ChildProbeFindingsAndRefusals) {
  host().security().set_elevated(false);
  auto io = probe_io_priority_high(platform(), state_.privileges);
  ASSERT_TRUE(io) << io.error().message;
  EXPECT_FALSE(io->supported);
  EXPECT_FALSE(io->privilege_enabled);
  EXPECT_EQ(io->apply_error, "当前令牌未持有 SeIncreaseBasePriorityPrivilege");
  EXPECT_FALSE(io->apply_status || io->restore_status || io->readback_priority || io->restored_priority);
  EXPECT_FALSE(child_running(io->child_pid));
  host().security().set_elevated(true);

  faults().fail_next("SetPriorityClass", 5);
  auto process = probe_process_priority_high(platform());
  ASSERT_TRUE(process) << process.error().message;
  EXPECT_FALSE(process->supported);
  EXPECT_TRUE(process->apply_error && !process->apply_error->empty());
  EXPECT_FALSE(process->readback_priority || process->restored_priority || process->restore_error);

  // A failed write is still written back: the restore's status is there.
  faults().fail_next("NtSetInformationProcess", 0xC0000022);
  auto failed = probe_io_priority_high(platform(), state_.privileges);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->apply_error, "设置 I/O High 失败: 0xC0000022");
  EXPECT_EQ(failed->restore_status, "0x00000000");
  EXPECT_EQ(failed->restored_priority, "Normal");

  host().system_programs().uninstall("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  auto missing = probe_process_priority_high(platform());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("无法创建探针子进程: ")) << missing.error().message;
}

TEST_F(PriorityProbesTest, TheGameProbesRaiseHoldAndPutBack) {
  save_policy("high", "high");
  const auto pid = start_game(2, 2);
  const auto before = clock_.precise_filetime();
  auto io = run(R"({"capability":"game_io_priority_high","game_id":"g1","hold_seconds":6})");
  ASSERT_TRUE(io) << io.error().message;
  EXPECT_EQ(json::write_compact(encode_probe_report(*io)),
            R"({"kind":"game_io_priority","report":{"capability":"game_io_priority_high","supported":true,)"
            R"("game_id":"g1","game_name":"Game g1","process_name":"g1.exe","pid":)" +
                std::to_string(pid) + R"(,"creation_time":)" + std::to_string(created(pid)) +
                R"(,"hold_seconds":6,"requested_rights":"PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION",)"
                R"("required_privilege":"SeIncreaseBasePriorityPrivilege","privilege_enabled":true,)"
                R"("original_priority":"Normal","target_priority":"High","readback_priority":"High",)"
                R"("restored_priority":"Normal","already_target":false,"apply_status":"0x00000000",)"
                R"("restore_status":"0x00000000","apply_error":null,"restore_error":null}})");
  EXPECT_GE(clock_.precise_filetime() - before, 6ull * 10'000'000);
  EXPECT_EQ(io_of(pid), 2u);
  EXPECT_FALSE(testing::host_file_exists(io_journal(pid)));

  auto gpu = run(R"({"capability":"game_gpu_scheduling_high","game_id":"g1"})");
  ASSERT_TRUE(gpu) << gpu.error().message;
  const auto& g = std::get<GameGpuSchedulingProbeReport>(*gpu);
  EXPECT_EQ(json::write_compact(encode_probe_report(*gpu)).substr(0, 30), R"({"kind":"game_gpu_scheduling",)");
  EXPECT_TRUE(g.supported);
  EXPECT_EQ(g.hold_seconds, 5);
  EXPECT_EQ(g.original_priority, "Normal");
  EXPECT_EQ(g.readback_priority, "High");
  EXPECT_EQ(g.restored_priority, "Normal");
  EXPECT_EQ(gpu_of(pid), 2);
  EXPECT_FALSE(testing::host_file_exists(gpu_journal(pid)));
}

TEST_F(PriorityProbesTest, TheGameProbesRefuseBeforeAnyJournal) {
  struct Case {
    const char* what;
    const char* io_policy;
    const char* gpu_policy;
    std::uint32_t io;
    std::int32_t gpu;
    const char* capability;
    std::uint8_t hold;
    const char* message;
  };
  const Case cases[] = {
      {"io hold 4", "high", "high", 2, 2, "io", 4, "真实游戏验证时长必须为 5-10 秒"},
      {"gpu hold 11", "high", "high", 2, 2, "gpu", 11, "真实游戏验证时长必须为 5-10 秒"},
      {"io policy normal", "normal", "high", 2, 2, "io", 5, "请先把该游戏的 I/O 优先级设为 High 并保存策略"},
      {"gpu policy normal", "high", "normal", 2, 2, "gpu", 5, "请先把该游戏的 GPU 调度优先级设为 High 并保存策略"},
      {"critical io", "high", "high", 4, 2, "io", 5, "目标当前为 Critical I/O 优先级，工具永久拒绝覆盖或降级"},
      {"realtime gpu", "high", "high", 2, 5, "gpu", 5, "目标当前为 Realtime GPU 调度优先级，工具永久拒绝覆盖或降级"},
  };
  for (const auto& c : cases) {
    save_policy(c.io_policy, c.gpu_policy);
    const auto pid = start_game(c.io, c.gpu);
    auto refused = run(std::string(R"({"capability":")") + (std::string(c.capability) == "io" ? "game_io_priority_high"
                                                                                         : "game_gpu_scheduling_high") +
                       R"(","game_id":"g1","hold_seconds":)" + std::to_string(c.hold) + "}");
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().message, c.message) << c.what;
    EXPECT_FALSE(testing::host_file_exists(io_journal(pid)) || testing::host_file_exists(gpu_journal(pid))) << c.what;
    EXPECT_EQ(io_of(pid), c.io) << c.what;
    EXPECT_EQ(gpu_of(pid), c.gpu) << c.what;
    machine().exit_process(pid);
  }
  // The policy is read before the game is looked for.
  save_policy("normal", "high");
  auto not_running = probe_game_io_priority_high(context(), "g1", 5);
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error().message, "请先把该游戏的 I/O 优先级设为 High 并保存策略");
}

TEST_F(PriorityProbesTest, AFailedGpuWriteIsAFindingAndTheRestoreStillRuns) {
  save_policy("high", "high");
  const auto pid = start_game(2, 3);
  faults().fail_next("D3DKMTSetProcessSchedulingPriorityClass", 0xC00000BB);
  auto report = probe_game_gpu_high(context(), "g1", 5);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->supported);
  EXPECT_EQ(report->apply_status, "0xC00000BB");
  EXPECT_EQ(report->apply_error, "设置游戏 GPU High 失败: 0xC00000BB");
  EXPECT_EQ(report->restore_status, "0x00000000");
  EXPECT_EQ(report->restored_priority, "AboveNormal");
  EXPECT_EQ(gpu_of(pid), 3);
  EXPECT_FALSE(testing::host_file_exists(gpu_journal(pid)));
}

// A probe cut short leaves its journal: the next probe of the kind (and the next
// start) takes back only the probe's own target value, and keeps a journal it must
// not replay, refusing every later probe of the kind until it is gone.
TEST_F(PriorityProbesTest, LeftJournalsAreSettledOrKept) {
  save_policy("high", "high");
  struct Case {
    const char* what;
    bool io;
    std::uint32_t schema;
    std::int64_t original;
    std::int64_t current;   // the game's value when the journal is found
    std::int64_t after;     // its value after the recovery
    const char* item;       // nullptr: settled and removed
  };
  const Case cases[] = {
      {"io at the probe's High", true, 1, 1, 3, 1, nullptr},
      {"io changed since", true, 1, 1, 0, 0, nullptr},
      {"io schema 2", true, 2, 1, 3, 3, "不支持的 I/O 恢复日志版本 2"},
      {"io original critical", true, 1, 4, 3, 3, "恢复日志记录的原值无效，保留日志"},
      {"gpu at the probe's High", false, 1, 1, 4, 1, nullptr},
      {"gpu changed since", false, 1, 1, 2, 2, nullptr},
      {"gpu schema 2", false, 2, 1, 4, 4, "不支持的 GPU 恢复日志版本 2"},
      {"gpu original realtime", false, 1, 5, 4, 4, "恢复日志记录的原值无效，保留日志"},
  };
  for (const auto& c : cases) {
    const auto pid = c.io ? start_game(static_cast<std::uint32_t>(c.current), 2)
                          : start_game(2, static_cast<std::int32_t>(c.current));
    const std::string path = c.io ? io_journal(pid) : gpu_journal(pid);
    write_file(path, json::write_pretty(json::Value::object({{"schema", c.schema},
                                                             {"game_id", "g1"},
                                                             {"pid", pid},
                                                             {"creation_time", created(pid)},
                                                             {"original_priority", c.original},
                                                             {"saved_at", 1}})));
    const RuntimeWriteGuard held(state_.runtime_write_lock);
    auto settled = c.io ? restore_io_priority_probe_journal(context(), held) : restore_gpu_probe_journal(platform(), held);
    if (c.item == nullptr) {
      EXPECT_TRUE(settled) << c.what << ": " << settled.error().message;
      EXPECT_FALSE(testing::host_file_exists(path)) << c.what;
    } else {
      ASSERT_FALSE(settled) << c.what;
      EXPECT_EQ(settled.error().message, path + ": " + c.item) << c.what;
      EXPECT_TRUE(testing::host_file_exists(path)) << c.what;
      std::filesystem::remove(host().host_file(path));
    }
    EXPECT_EQ(c.io ? static_cast<std::int64_t>(io_of(pid)) : gpu_of(pid), c.after) << c.what;
    machine().exit_process(pid);
  }
}

}  // namespace
}  // namespace kova::games::probes

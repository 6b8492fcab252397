// The memory probes: the system snapshot with its three counters over one window,
// and one process's counters, each failure voided or worded as the user reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "games/memory/memory_snapshots.h"
#include "games/memory/process_memory_priority.h"
#include "games/memory/system_cache_cleanup.h"
#include "games_fixture.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;

using testing::kMiB;

class MemorySnapshotsTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    // Only the test's own process moves the disk and the pages.
    machine().mutate(MachineArea::processes | MachineArea::memory, [](MachineState& s) {
      for (auto& p : s.processes) {
        p.working_set = {};
        p.io_rate = {};
      }
      s.memory = {.total_physical = 8192 * kMiB, .page_file = 2048 * kMiB, .free = 3000 * kMiB,
                  .standby = 1000 * kMiB, .standby_low_priority = 96 * kMiB, .modified = 10 * kMiB,
                  .file_cache = 100 * kMiB, .system_commit = 2560 * kMiB, .dirty_share = 0};
    });
    // 10 MiB/s written, and 400 KiB/s of pages faulted back in (100 pages a second).
    worker_ = machine().start_process({.exe_name = "worker.exe",
                                       .image_path = "C:\\Tools\\worker.exe",
                                       .io_rate = {.write_bytes_per_s = 10.0 * kMiB},
                                       .working_set = {.bytes = 100 * kMiB, .full = 900 * kMiB,
                                                       .regrowth_bytes_per_s = 100 * 4096.0,
                                                       .since = clock_.precise_filetime(),
                                                       .private_bytes = 512 * kMiB}});
  }
  std::uint32_t worker_ = 0;
};

TEST_F(MemorySnapshotsTest, SystemSnapshotFollowsTheMachineAndVoidsBrokenCounters) {
  struct Counters {
    std::optional<std::uint64_t> page_faults;
    std::optional<double> queue;
    std::optional<std::uint64_t> disk_write;
  };
  const double queue = 10.0 * 16 * 0.0005;  // 160 operations a second, 0.5 ms each
  const Counters all{100, queue, 10 * kMiB};
  struct Case {
    const char* faults;  // counters are read queue, disk write, page faults
    Counters expected;
  } cases[] = {
      {"", all},
      {"PdhOpenQueryW=0xC0000BBC", {}},
      {"PdhAddEnglishCounterW=0xC0000BB8@2", {}},
      {"PdhCollectQueryData=0xC0000BC6", {}},
      // A rate needs both collections; the queue stands from the first.
      {"PdhCollectQueryData=0xC0000BC6@1", {std::nullopt, queue, std::nullopt}},
      {"PdhCounterNegative=1@1", {100, queue, 0}},
      {"PdhCounterNaN=1", {100, std::nullopt, 10 * kMiB}},
      {"PdhCounterCStatus=2@2", {std::nullopt, queue, 10 * kMiB}},
      {"PdhCounterCStatus=1@2", all},
      {"PdhGetFormattedCounterValue=0xC0000BC6@1", {100, queue, std::nullopt}},
  };
  for (const auto& c : cases) {
    faults().clear();
    faults().arm_from_text(c.faults);
    const std::uint64_t start = clock_.monotonic_ns();
    auto snapshot = read_system_memory(platform());
    ASSERT_TRUE(snapshot) << c.faults << ": " << snapshot.error().message;
    EXPECT_EQ(snapshot->page_faults_per_second, c.expected.page_faults) << c.faults;
    EXPECT_EQ(snapshot->disk_queue_length, c.expected.queue) << c.faults;
    EXPECT_EQ(snapshot->disk_write_bytes_per_second, c.expected.disk_write) << c.faults;
    // The counter window is waited out only when the first collection worked.
    const bool windowed = c.expected.queue || c.expected.disk_write || c.expected.page_faults;
    EXPECT_EQ(clock_.monotonic_ns() - start, windowed ? 100'000'000u : 0u) << c.faults;
    EXPECT_EQ(snapshot->total_physical_bytes, 8192 * kMiB);
    EXPECT_EQ(snapshot->page_fault_count, 0u);
  }
}

TEST_F(MemorySnapshotsTest, SystemFiguresAndTheirFailures) {
  auto snapshot = read_system_memory(platform());
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  const std::uint64_t limit = (8192 + 2048) * kMiB;
  const std::uint64_t used = (2560 + 512) * kMiB;
  EXPECT_EQ(snapshot->available_physical_bytes, (3000 + 1000 + 96) * kMiB);
  EXPECT_EQ(snapshot->memory_load_percent, 50.0);
  EXPECT_EQ(snapshot->commit_limit_bytes, limit);
  EXPECT_EQ(snapshot->commit_used_bytes, used);
  EXPECT_EQ(snapshot->available_commit_bytes, limit - used);
  EXPECT_DOUBLE_EQ(snapshot->commit_percent, 100.0 * used / limit);
  EXPECT_EQ(snapshot->total_page_file_bytes, limit);
  EXPECT_EQ(snapshot->available_page_file_bytes, limit - used);

  // No commit limit at all, then more commit than the limit.
  for (std::uint64_t system_commit : {std::uint64_t{0}, 16384 * kMiB}) {
    machine().mutate(MachineArea::memory, [&](MachineState& s) {
      s.memory.system_commit = system_commit;
      s.memory.total_physical = system_commit == 0 ? 0 : 8192 * kMiB;
      s.memory.page_file = system_commit == 0 ? 0 : 2048 * kMiB;
    });
    auto odd = read_system_memory(platform());
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_EQ(odd->available_commit_bytes, 0u);
    if (system_commit == 0) {
      EXPECT_EQ(odd->commit_percent, 0.0);
    } else {
      EXPECT_GT(odd->commit_percent, 100.0);
    }
  }

  faults().fail_next("GetPerformanceInfo", platform::win32::kAccessDenied);
  faults().fail_next("GlobalMemoryStatusEx", platform::win32::kInvalidParameter);
  EXPECT_TRUE(read_system_memory(platform()).error().message.starts_with("读取系统 Commit 信息失败: "));
  auto status = read_system_memory(platform());
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("读取系统内存失败: ")) << status.error().message;
  EXPECT_TRUE(status.error().message.ends_with("(0x80070057)")) << status.error().message;
}

TEST_F(MemorySnapshotsTest, ATargetIsMeasuredByPidWhileItsExecutableStands) {
  const std::string exe = "C:\\Tools\\worker.exe";
  testing::write_host_file(root_ + "/Tools/worker.exe", "MZ");
  auto created = storage::process_creation_time(platform().processes, worker_);
  ASSERT_TRUE(created);
  auto measured = snapshot_memory_target(platform(), worker_, "worker.exe", *created, exe);
  ASSERT_TRUE(measured) << measured.error().message;
  EXPECT_EQ(json::to_compact(*measured),
            "{\"pid\":" + std::to_string(worker_) + ",\"process_name\":\"worker.exe\",\"creation_time\":" +
                std::to_string(*created) + ",\"working_set_bytes\":" + std::to_string(100 * kMiB) +
                ",\"private_bytes\":" + std::to_string(512 * kMiB) +
                ",\"page_fault_count\":0,\"memory_priority\":5,\"eligible\":true,\"reason\":null}");

  // The level that cannot be read leaves the measurement standing.
  faults().fail_next("GetProcessInformation", platform::win32::kAccessDenied);
  auto without_level = snapshot_memory_target(platform(), worker_, "worker.exe", *created, exe);
  ASSERT_TRUE(without_level);
  EXPECT_EQ(without_level->memory_priority, std::nullopt);

  const std::string id = "PID " + std::to_string(worker_);
  const std::uint32_t guarded = machine().start_process(
      {.exe_name = "guarded.exe", .image_path = exe, .protection = platform::sim::SimProtection::deny_all});
  struct Case {
    std::uint32_t pid;
    const char* faults;
    std::string error;
  } cases[] = {
      {guarded, "", "PID " + std::to_string(guarded) + " 打开失败（内存优先级权限不足），已跳过"},
      {worker_, "OpenProcess=31", id + " 打开失败（内存优先级权限或进程状态受限）: "},
      {worker_, "GetProcessMemoryInfo=5", "读取 worker.exe 内存指标失败: "},
      {worker_ + 4000, "", "PID " + std::to_string(worker_ + 4000) + " 在扫描后已退出或参数已失效，已跳过"},
  };
  for (const auto& c : cases) {
    faults().arm_from_text(c.faults);
    auto refused = snapshot_memory_target(platform(), c.pid, "worker.exe", *created, exe);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_TRUE(refused.error().message.starts_with(c.error)) << refused.error().message;
  }
  // Still running, from an executable that was deleted.
  std::filesystem::remove(root_ + "/Tools/worker.exe");
  EXPECT_EQ(snapshot_memory_target(platform(), worker_, "worker.exe", *created, exe).error().message,
            "目标可执行文件已不存在");
  ASSERT_TRUE(machine().exit_process(worker_));
  EXPECT_EQ(snapshot_memory_target(platform(), worker_, "worker.exe", *created, exe).error().message,
            id + " 在扫描后已退出或参数已失效，已跳过");
}

TEST(MemorySnapshotRecordsTest, StoredSnapshotsReadWithTheirOptionalParts) {
  auto system = json::decode_text<MemorySystemSnapshot>(
      R"({"available_physical_bytes":1,"total_physical_bytes":2,"memory_load_percent":50,"commit_used_bytes":3,"commit_limit_bytes":4})");
  ASSERT_TRUE(system) << system.error().message;
  EXPECT_EQ(system->commit_percent, 0.0);
  EXPECT_EQ(system->page_faults_per_second, std::nullopt);
  EXPECT_EQ(json::to_compact(*system),
            "{\"available_physical_bytes\":1,\"total_physical_bytes\":2,\"memory_load_percent\":50.0,"
            "\"commit_used_bytes\":3,\"commit_limit_bytes\":4,\"available_commit_bytes\":0,\"commit_percent\":0.0,"
            "\"total_page_file_bytes\":0,\"available_page_file_bytes\":0,\"page_fault_count\":0,"
            "\"page_faults_per_second\":null,\"disk_queue_length\":null,\"disk_write_bytes_per_second\":null}");
  EXPECT_TRUE(json::decode_text<MemorySystemSnapshot>(
                  R"({"available_physical_bytes":1,"total_physical_bytes":2,"memory_load_percent":50,"commit_used_bytes":3})")
                  .error()
                  .message.starts_with("missing field `commit_limit_bytes`"));
  auto process = json::decode_text<ProcessMemorySnapshot>(
      R"({"pid":1,"process_name":"a","creation_time":2,"working_set_bytes":3,"private_bytes":4,"page_fault_count":5,"eligible":false})");
  ASSERT_TRUE(process) << process.error().message;
  EXPECT_EQ(process->reason, std::nullopt);
  EXPECT_FALSE(json::decode_text<ProcessMemorySnapshot>(R"({"pid":1,"process_name":"a","creation_time":2,"working_set_bytes":3,"private_bytes":4,"page_fault_count":5})"));
}

TEST(MemorySnapshotRecordsTest, AStoredSystemCacheReportNeedsAllSixteenKeys) {
  SystemCacheCleanupReport report;
  report.level = SystemCacheCleanupLevel::modified_and_standby;
  report.errors = {"x"};
  report.outcome = "partial";
  report.warning = std::string(kSystemCacheNotice);
  const std::string text = json::to_compact(report);
  EXPECT_EQ(json::decode_text<SystemCacheCleanupReport>(text).value(), report);
  const auto without = [&](const std::string& key) {
    json::Value v = json::parse(text).value();
    json::Value out = json::Value::object();
    for (const auto& m : *v.as_object())
      if (m.key != key) out.push(m.key, m.value);
    return json::write_compact(out);
  };
  EXPECT_TRUE(json::decode_text<SystemCacheCleanupReport>(without("warning"))
                  .error()
                  .message.starts_with("missing field `warning`"));
  std::string twice = text;
  twice.insert(1, R"("errors":[],)");
  EXPECT_TRUE(json::decode_text<SystemCacheCleanupReport>(twice).error().message.starts_with("duplicate field `errors`"));
  std::string level_object = text;
  level_object.replace(level_object.find("\"modified_and_standby\""), 22, R"({"modified_and_standby":null})");
  EXPECT_EQ(json::decode_text<SystemCacheCleanupReport>(level_object).value(), report);
}

}  // namespace
}  // namespace kova::games::memory

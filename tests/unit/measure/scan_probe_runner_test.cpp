// The scan runner around its child: guard, the application's own request set aside
// and put back, the time limit, the result file and its clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "measure/temp_work_folder.h"
#include "measure/timer/scan_probe.h"
#include "platform/paths.h"
#include "storage/temporary_sweep.h"
#include "timer_test_fixture.h"
#include "tweaks/measured/timer_resolution.h"

namespace kova::testing {
namespace {

using platform::ChildOutcome;
using platform::ChildRequest;

// A child that does what the test scripts: it may write the result file it was given.
class ScriptedChild final : public platform::ChildPrograms {
 public:
  std::function<platform::SysResult<ChildOutcome>(const ChildRequest&)> behave;
  std::vector<ChildRequest> requests;
  platform::SysResult<ChildOutcome> run(const ChildRequest& request) override {
    requests.push_back(request);
    return behave(request);
  }
  platform::SysResult<std::string> current_executable() override {
    return std::string("/opt/kova/kova");
  }
  // The scan waits for its child: nothing here starts one without waiting.
  platform::SysResult<std::unique_ptr<platform::StartedChild>> start(const ChildRequest&, std::uint32_t) override {
    return platform::sys_fail(platform::win32::kNotSupported);
  }
  std::uint32_t parent_process_id() override { return 0; }
  void end_runs() override {}
};

class ScanRunnerTest : public TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    ASSERT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, true, 10000));
  }
  // Machine paths of the program's temporary folder and the scan's folder in it.
  std::string temp_data_folder() { return platform::paths::join(*platform().environment.temp_folder(), "Brumel"); }
  std::string scan_folder() { return platform::paths::join(temp_data_folder(), "timer-scan"); }
  // "<pid>-<creation>" of this process, the runner.
  std::string runner() {
    return storage::writer_identity_text(storage::current_writer_identity(platform().processes).value());
  }
  // The child writes `content` (when given) and ends with `exit_code`.
  void child_writes(std::optional<std::string> content, int exit_code, bool killed = false) {
    child_.behave = [content, exit_code,
                     killed](const ChildRequest& r) -> platform::SysResult<ChildOutcome> {
      if (content) write_host_file(r.args.at(1), *content);
      return ChildOutcome{exit_code, killed, "", ""};
    };
  }
  Result<measure::TimerScanResult> run(std::uint64_t budget = 200) {
    return measure::run_timer_scan_probe_process(context(), scans_, child_, budget, ending_.get_token());
  }
  // After every run: the request is back, the guard is free, the file and its folder are gone.
  void expect_cleaned_up() {
    EXPECT_EQ(host().ntdll_timer().request_of(self()), 10000u);
    EXPECT_TRUE(tweaks::begin_timer_operation(context().state.timer, "启用"));
    EXPECT_FALSE(host_file_exists(scan_folder()));
    EXPECT_TRUE(host_file_exists(temp_data_folder()));
  }
  measure::TimerScanResult sample_result() {
    measure::TimerScanResult r;
    r.best_ms = 0.5;
    r.legal_min_ms = 0.5;
    r.legal_max_ms = 15.625;
    r.points.push_back(
        {0.5, 0.5, *measure::summarize_stats(std::vector<double>{0.1, 0.2}, 0.5), {0.1}, "fine"});
    return r;
  }
  ScriptedChild child_;
  measure::TimerScans scans_;
  std::stop_source ending_;
};

TEST_F(ScanRunnerTest, StartsTheProbeWithItsResultFileAndBudgetAndReadsTheResult) {
  child_.behave = [&](const ChildRequest& r) -> platform::SysResult<ChildOutcome> {
    // While the child runs the application holds no request of its own.
    EXPECT_EQ(host().ntdll_timer().request_of(self()), std::nullopt);
    write_host_file(r.args.at(1), json::to_pretty(sample_result()));
    return ChildOutcome{0, false, "", ""};
  };
  auto r = run(96);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->best_ms, 0.5);
  ASSERT_EQ(child_.requests.size(), 1u);
  const ChildRequest& request = child_.requests[0];
  EXPECT_EQ(request.program, "/opt/kova/kova");
  ASSERT_EQ(request.args.size(), 3u);
  EXPECT_EQ(request.args[0], "--timer-scan-probe");
  // Named by the runner's identity, so a start after a runner that died takes it.
  EXPECT_EQ(request.args[1], scan_folder() + "\\scan-" + runner() + "-" + std::to_string(clock_.unix_ms()) + ".json");
  EXPECT_EQ(request.args[2], "96");
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(240'000));
  expect_cleaned_up();
}

TEST_F(ScanRunnerTest, AWallClockBefore1970NamesTheFileWithZero) {
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch - 1);
  child_writes(json::to_pretty(sample_result()), 0);
  ASSERT_TRUE(run());
  EXPECT_EQ(child_.requests.at(0).args.at(1), scan_folder() + "\\scan-" + runner() + "-0.json");
}

TEST_F(ScanRunnerTest, EveryFailedProbeIsAClearMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // a message ending in "…" is matched as a prefix
  };
  const std::string missing_best =
      json::write_compact(json::Value::object({{"legal_min_ms", 0.5}}));
  const std::vector<Case> cases = {
      {"killed at the time limit, partial output ignored",
       [&] { child_writes(json::to_pretty(sample_result()), -1, true); },
       "隔离计时器扫描超过 4 分钟，已安全终止并恢复原请求"},
      // The process is ending: the child was ended and what it wrote is no result.
      {"ended at the process's ending",
       [&] {
         child_.behave = [&](const ChildRequest& r) -> platform::SysResult<ChildOutcome> {
           EXPECT_TRUE(r.stop.stop_possible()) << "the child is not ended with the process";
           write_host_file(r.args.at(1), json::to_pretty(sample_result()));
           ChildOutcome ended{137, false, "", ""};
           ended.killed_at_stop = true;
           return ended;
         };
       },
       "应用正在退出，隔离计时器扫描已结束并恢复原请求"},
      {"failure record", [&] { child_writes(R"({"error":"扫描预算必须在 96..=360"})", 1); },
       "扫描预算必须在 96..=360"},
      {"failure record without a text", [&] { child_writes(R"({"error":5})", 1); },
       "隔离计时器探针执行失败"},
      {"exit without a file", [&] { child_writes(std::nullopt, 1); }, "读取隔离扫描结果失败: …"},
      {"success without a file", [&] { child_writes(std::nullopt, 0); }, "读取隔离扫描结果失败: …"},
      {"garbage", [&] { child_writes("scan done!", 0); }, "expected value at line 1 column 1"},
      {"empty file", [&] { child_writes("", 0); }, "EOF while parsing a value at line 1 column 0"},
      {"not a result", [&] { child_writes(missing_best, 0); }, "missing field `best_ms`…"},
      {"cannot start",
       [&] {
         child_.behave = [](const ChildRequest&) -> platform::SysResult<ChildOutcome> {
           return platform::sys_fail(platform::win32::kFileNotFound);
         };
       },
       "无法启动隔离计时器探针: …"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto r = run();
    ASSERT_FALSE(r) << c.name;
    if (c.message.ends_with("…")) {
      const std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(r.error().message.starts_with(prefix)) << c.name << ": " << r.error().message;
      EXPECT_GT(r.error().message.size(), prefix.size()) << c.name;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    expect_cleaned_up();
  }
}

TEST_F(ScanRunnerTest, AnotherTimerOperationKeepsTheScanOut) {
  auto held = tweaks::begin_timer_operation(context().state.timer, "启用");
  ASSERT_TRUE(held);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "已有计时器操作正在运行，暂时不能开始扫描");
  EXPECT_TRUE(child_.requests.empty());
  EXPECT_EQ(host().ntdll_timer().request_of(self()), 10000u);
  const measure::TimerScanStatus kept = scans_.status();
  EXPECT_FALSE(kept.running);
  EXPECT_EQ(kept.finished_runs, 0u) << "a refused scan is no scan";
}

// A page reloaded during a scan follows it through the kept status to its end.
TEST_F(ScanRunnerTest, AScanIsKeptAsRunningUntilItEndsAndItsEndStays) {
  std::optional<measure::TimerScanStatus> during;
  std::optional<measure::TimerScanStatus> after_refusal;
  child_.behave = [&](const ChildRequest& r) -> platform::SysResult<ChildOutcome> {
    during = scans_.status();
    // A second scan meanwhile is refused for the guard and leaves the first one running.
    EXPECT_FALSE(measure::run_timer_scan_probe_process(context(), scans_, child_, 200, {}));
    after_refusal = scans_.status();
    write_host_file(r.args.at(1), json::to_pretty(sample_result()));
    return ChildOutcome{0, false, "", ""};
  };
  ASSERT_TRUE(run());
  ASSERT_TRUE(during && after_refusal);
  for (const auto& status : {*during, *after_refusal}) {
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.finished_runs, 0u);
    EXPECT_FALSE(status.last_report);
  }
  measure::TimerScanStatus kept = scans_.status();
  EXPECT_FALSE(kept.running);
  EXPECT_EQ(kept.finished_runs, 1u);
  ASSERT_TRUE(kept.last_report);
  EXPECT_EQ(kept.last_report->best_ms, 0.5);
  EXPECT_FALSE(kept.last_error);

  // A failed scan replaces the kept result with its message, the restore's included.
  child_writes(R"({"error":"NtQueryTimerResolution: 0xC0000001"})", 1);
  faults().fail_next("NtSetTimerResolution", 0xC0000022, 1);
  ASSERT_FALSE(run());
  kept = scans_.status();
  EXPECT_EQ(kept.finished_runs, 2u);
  EXPECT_FALSE(kept.last_report);
  EXPECT_EQ(kept.last_error, "扫描失败: NtQueryTimerResolution: 0xC0000001；同时恢复原计时器请求失败: "
                             "NtSetTimerResolution 失败: 0xC0000022");
}

TEST_F(ScanRunnerTest, AFailedRestoreIsReportedWithTheOutcome) {
  // The release before the child passes; putting the request back fails.
  child_writes(json::to_pretty(sample_result()), 0);
  faults().fail_next("NtSetTimerResolution", 0xC0000022, 1);
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "扫描完成，但恢复原计时器请求失败: NtSetTimerResolution 失败: 0xC0000022");

  ASSERT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, true, 10000));
  child_writes(R"({"error":"NtQueryTimerResolution: 0xC0000001"})", 1);
  faults().fail_next("NtSetTimerResolution", 0xC0000022, 1);
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "扫描失败: NtQueryTimerResolution: 0xC0000001；同时恢复原计时器请求失败: "
            "NtSetTimerResolution 失败: 0xC0000022");
}

TEST_F(ScanRunnerTest, AnotherScansFileKeepsTheFolder) {
  write_host_file(scan_folder() + "\\scan-1-1.json", "{}");
  child_writes(json::to_pretty(sample_result()), 0);
  ASSERT_TRUE(run());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host().host_file(scan_folder())), {}), 1);
}

// The scan's folder turned into a link to a folder only administrators may write,
// planted before the scan or swapped in as it opens the folder: the scan is refused,
// no child is started, nothing there is written or removed, and the request is back.
TEST_F(ScanRunnerTest, AScanFolderThatIsALinkRefusesTheScan) {
  namespace fs = std::filesystem;
  const std::string system = "C:\\Windows\\System32\\Protected";
  write_host_file(system + "\\scan-" + runner() + "-1.json", "system");
  control_machine(R"({"op":"acl","path":"C:\\Windows\\System32\\Protected","readers":["Administrators","SYSTEM"]})");
  const auto link_in_place = [&] {
    fs::remove_all(host().host_file(scan_folder()));
    fs::create_symlink(host().host_file(system), host().host_file(scan_folder()));
  };
  child_writes(json::to_pretty(sample_result()), 0);
  for (const bool planted : {true, false}) {
    fs::create_directories(host().host_file(scan_folder()));
    bool swapped = false;
    if (planted) {
      link_in_place();
    } else {
      // Brumel's level is opened first, then the scan's folder.
      faults().act_before(
          "NtOpenFile",
          [&] {
            swapped = true;
            link_in_place();
          },
          1);
    }
    auto refused = run();
    faults().clear();
    EXPECT_TRUE(planted || swapped);
    ASSERT_FALSE(refused) << planted;
    EXPECT_NE(refused.error().message.find(measure::kOwnFolderLinked), std::string::npos) << refused.error().message;
    EXPECT_TRUE(child_.requests.empty()) << planted;
    EXPECT_EQ(std::distance(fs::directory_iterator(host().host_file(system)), {}), 1) << planted;
    EXPECT_EQ(testing::read_host_file(system + "\\scan-" + runner() + "-1.json"), "system") << planted;
    EXPECT_EQ(host().ntdll_timer().request_of(self()), 10000u) << planted;
    fs::remove(host().host_file(scan_folder()));
  }
}

// The executable itself as the child, on this machine and its simulated time.
TEST_F(ScanRunnerTest, TheRealProbeScansOnTheSameMachine) {
  set_timer_range(5000, 5000);
  auto r = measure::run_timer_scan_probe_process(context(), scans_, 96, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->best_ms, 0.5);
  EXPECT_EQ(r->points.size(), 2u);
  auto refused = measure::run_timer_scan_probe_process(context(), scans_, 50, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "扫描预算必须在 96..=360");
  // The owned request is back (kept inside this machine's one-value range); the
  // child's own requests and priority ended with it.
  EXPECT_EQ(host().ntdll_timer().request_of(self()), 5000u);
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 5000u);
  EXPECT_EQ(self_process().priority_class, platform::priority::kNormalClass);
  EXPECT_FALSE(host_file_exists(scan_folder()));
}

}  // namespace
}  // namespace kova::testing

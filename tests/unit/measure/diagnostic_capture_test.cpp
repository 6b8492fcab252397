// The offline parse by the simulated machine's official console, a real process that
// reads the service's recording: the report of a good recording, lost ETW events,
// every way the console can fail, and that its CSV never outlives the call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "measure/longframe/diagnostic_report.h"
#include "measure/presentmon/diagnostic_capture.h"
#include "measure/presentmon/service_etl.h"
#include "platform/platform.h"
#include "platform/sim/presentmon/sim_etl_recording.h"
#include "presentmon_diagnostic_fixture.h"
#include "support/sim_test.h"
#include "unit/games/failed_query_sweep.h"

namespace kova::measure {
namespace {

// Tests here get a recording either from the simulated service, through record(), or from
// written_recording(), which needs no running game. Both put it in folder(), where the analysis
// also writes its CSV, so csv_files() shows what a call left behind.
class DiagnosticCapture : public PresentMonDiagnosticTest {
 protected:
  // A recording of the game's frames by the service.
  std::string record(std::uint8_t seconds = 5) {
    auto path = capture_service_etl(platform(), folder(), seconds);
    // An EXPECT, since gtest's fatal ASSERT macros only compile in functions returning void. The
    // streamed error() is evaluated only when the check fails, so a good result is never asked for
    // its error.
    EXPECT_TRUE(path) << path.error().message;
    return path ? *path : "";
  }
  // A recording written by hand: 40 frames of 16 ms of the process.
  std::string written_recording(std::uint32_t pid) {
    platform::sim::SimEtlRecording recording;
    recording.frequency = 10'000'000;
    // At 10,000,000 ticks per second, 160,000 ticks are 16 ms, so the stamps agree with the frame
    // times: 1000, 161,000, 321,000 and so on. Forty frames stay above the 30 that a parse needs.
    for (int i = 0; i < 40; ++i)
      recording.presents.push_back(
          {pid, 1000u + 160'000u * i, 16, 9, 7, 3, 12, 4, 16, 20, "Composed: Flip"});
    const std::string path = folder() + "\\diagnostic-1.etl";
    testing::write_host_file(path, platform::sim::write_etl_recording(recording));
    return path;
  }
  std::size_t csv_files() {
    std::size_t n = 0;
    for (const auto& name : files_in(folder())) n += name.ends_with(".csv");
    return n;
  }
};

// The second process runs during the recording to show that only the frames of the asked process
// are counted. Five seconds at 120 frames per second give about 600 samples with a median near
// 8.33 ms.
TEST_F(DiagnosticCapture, GoodRecordingGivesTheParsePartOfTheReport) {
  install(R"("state": "installed")");
  const std::uint32_t game = start_game();
  start_game("other.exe");
  const std::string etl = record();
  auto report = analyze_diagnostic_etl(platform(), game, folder(), etl);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_NEAR(static_cast<double>(report->sample_count), 600, 15);
  EXPECT_NEAR(report->max_frame_ms, 60, 1);
  EXPECT_NEAR(report->median_frame_ms, 1000.0 / 120, 0.5);
  EXPECT_EQ(report->qpc_frequency_hz, 10'000'000u);
  // Two stutters in 5 s, each its own window.
  EXPECT_EQ(report->long_frame_incident_count, 2u);
  // Eight is the full set of optional stage metrics, so nothing may be listed as unavailable.
  EXPECT_EQ(report->available_metrics.size(), 8u);
  EXPECT_TRUE(report->unavailable_metrics.empty());
  EXPECT_EQ(report->present_mode, "Hardware: Independent Flip");
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(report->sidecar_peak_working_set_mb);
  EXPECT_GT(*report->sidecar_peak_working_set_mb, 0);
  EXPECT_TRUE(report->sidecar_cpu_ms);
  EXPECT_EQ(csv_files(), 0u);
  // The recording stays for its owner to delete.
  EXPECT_TRUE(testing::host_file_exists(etl));
}

TEST_F(DiagnosticCapture, AnOlderConsoleWritesTheMsNames) {
  install(R"("state": "installed", "version": "2.2.0.0")");
  const std::uint32_t game = start_game();
  // The game has to be started before record() runs, since the recording covers only what is
  // presented while the service logs.
  auto report = analyze_diagnostic_etl(platform(), game, folder(), record());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_NEAR(report->max_frame_ms, 60, 1);
  EXPECT_EQ(report->available_metrics.size(), 8u);
  ASSERT_TRUE(report->cpu_busy_ms);
  // The stage fields come from the slowest frame alone: 55% of its 60 ms is 33 ms of CPU work.
  EXPECT_NEAR(*report->cpu_busy_ms, 60 * 0.55, 1);
}

TEST_F(DiagnosticCapture, LostEventsAndBuffersOfTheRecordingVoidIt) {
  install(R"("state": "installed")");
  const std::uint32_t game = start_game();
  // While the service logs, its session loses events and buffers.
  clock_.set_after_sleep([&] {
    // Runs after each simulated sleep, which puts it inside the wait of the capture. The session
    // is found by its name's prefix, and the loop does nothing while no such session is running.
    for (const auto& name : running_sessions())
      if (name.starts_with("PMService_ETL_"))
        control(R"({"op": "etw", "session": ")" + name +
                R"(", "events_lost": 12, "buffers_lost": 3})");
  });
  const std::string etl = record();
  // Removes the hook before the analysis, so that a sleep there no longer changes any session. The
  // loss reported below therefore comes from the recording itself.
  clock_.set_after_sleep(nullptr);
  auto report = analyze_diagnostic_etl(platform(), game, folder(), etl);
  // Loss is fatal even though the frames that did arrive could be parsed: statistics with gaps
  // would be misleading.
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message,
            "ETW_LOSS: 官方 ETL 离线诊断丢失 ETW 事件（事件 12、缓冲 3），本次结果已作废");
  EXPECT_EQ(csv_files(), 0u);
}

struct DiagnosticConsoleCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores. The test body also compares it with "hung"; rename both together.
  const char* name;
  // A fragment of JSON members without braces, which the test appends to the installed state.
  std::string install;
  std::string message;  // a prefix
};

// WithParamInterface adds GetParam() to a fixture that already derives from a gtest Test;
// TestWithParam would bring in a second Test base.
class DiagnosticConsoleFailure : public DiagnosticCapture,
                                 public ::testing::WithParamInterface<DiagnosticConsoleCase> {};

// The cases separate what the console says from how it exits. Exit code 0 is no success without a
// CSV, and a loss line on stderr voids the result even with exit code 0. Exit code 3221225477 is
// 0xC0000005 and is shown in hex. The text on stderr is trimmed, so "  bad etl \n" becomes "bad
// etl", and "+007" counts as 7. The \n inside the raw strings is a JSON escape, not a C++ one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticConsoleFailure,
    ::testing::Values(
        DiagnosticConsoleCase{"console_missing", R"("console": false)",
                              "未找到 Intel PresentMon 官方 Headless Console"},
        DiagnosticConsoleCase{"unsigned_console", R"("console_signature": "unsigned")",
                              "启动官方 PresentMon 诊断失败: Authenticode 校验失败: 0x800B0100"},
        DiagnosticConsoleCase{"exit_0_without_csv", R"("console_faults": {"no_csv": true})",
                              "官方 PresentMon 诊断退出码 exit code: 0"},
        DiagnosticConsoleCase{"access_violation", R"("console_faults": {"exit_code": 3221225477})",
                              "官方 PresentMon 诊断退出码 exit code: 0xc0000005"},
        DiagnosticConsoleCase{"said_why",
                              R"("console_faults": {"exit_code": 2, "stderr": "  bad etl \n"})",
                              "官方 PresentMon 诊断失败: bad etl"},
        DiagnosticConsoleCase{"loss_said_with_exit_0",
                              R"("console_faults": {"stderr": "ETW events were lost: +007\n"})",
                              "ETW_LOSS: 官方 ETL 离线诊断丢失 ETW 事件（事件 7），本次结果已作废"},
        DiagnosticConsoleCase{"no_frames", R"("console_faults": {"header_only": true})",
                              "有效诊断帧样本不足：0 帧"},
        DiagnosticConsoleCase{"hung", R"("console_faults": {"hang": true})",
                              "长帧诊断超过 10 秒安全截止，已结束"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DiagnosticConsoleFailure, EndsWithOneMessageAndNoCsv) {
  // The literal ends in a comma so that the fragment continues the same object, for example
  // "state": "installed", "console": false.
  install(R"("state": "installed", )" + GetParam().install);
  const std::uint64_t before = clock_.monotonic_ns();
  auto report = analyze_diagnostic_etl(platform(), 4242, folder(), written_recording(4242));
  ASSERT_FALSE(report);
  // rfind with position 0 matches only at the start, so this is a prefix test; details after the
  // prefix may vary.
  EXPECT_EQ(report.error().message.rfind(GetParam().message, 0), 0u) << report.error().message;
  EXPECT_EQ(csv_files(), 0u);
  if (std::string(GetParam().name) == "hung") {
    // The clock is simulated, so the ten seconds pass without a real wait. Only the lower bound is
    // checked: the console must not be ended before its deadline.
    EXPECT_GE(clock_.monotonic_ns() - before, 10'000'000'000ull);
  }
}

TEST_F(DiagnosticCapture, AnUndeletableCsvVoidsAGoodParse) {
  install(R"("state": "installed")");
  const std::string etl = written_recording(4242);
  // Armed after the recording is written, so that the one failure falls into the analysis. Code 5
  // is the Windows access denied error.
  faults().fail_next("SetFileInformationByHandle", 5);  // the removal in the held folder
  auto voided = analyze_diagnostic_etl(platform(), 4242, folder(), etl);
  ASSERT_FALSE(voided);
  // The message keeps the two facts apart: the data were valid, yet the result is withheld because
  // the temporary file could not be deleted.
  EXPECT_EQ(voided.error().message.rfind("诊断数据有效，但临时文件清理失败: 删除临时文件 ", 0), 0u)
      << voided.error().message;
}

// A CSV whose folder cannot be held or looked at on its way out is never taken as
// removed: the good parse is voided with that failure. Every look of the analysis (the
// console's, the written CSV's, the CSV's folder on its way out) is failed in turn,
// and each answers its failure.
TEST_F(DiagnosticCapture, ACsvThatCannotBeLookedAtIsNotTakenAsRemoved) {
  install(R"("state": "installed")");
  const std::string etl = written_recording(4242);
  bool csv_unseen = false;
  for (const char* look : {"GetFileAttributesExW", "CreateFileW", "GetFileInformationByHandleEx"}) {
    // Each round lets one more call succeed before the failure: skip 0 fails the first look, skip
    // 1 the second. There is no fixed bound; the loop ends with the first run that makes too few
    // such calls to reach the failure.
    for (int skip = 0;; ++skip) {
      // Declared outside the inner block because the checks need it after the failing query has
      // gone. The placeholder error is overwritten by every run.
      Result<LongFrameDiagnosticReport> parsed = fail("not run");
      {
        const testing::OneFailedQuery failing(faults(), look, platform::win32::kAccessDenied, skip);
        parsed = analyze_diagnostic_etl(platform(), 4242, folder(), etl);
        // Cleared before the folder is listed below, so that the test's own looks do not meet the
        // injected failure.
        faults().clear();
        if (!failing.reached()) break;
      }
      // Whichever look fails, the answer is that failure, never another reason.
      if (!parsed) {
        EXPECT_NE(
            parsed.error().message.find(platform::win32_message(platform::win32::kAccessDenied)),
            std::string::npos)
            << look << " " << skip << ": " << parsed.error().message;
      }
      // Only a failed clean-up leaves a CSV to check. Runs that succeeded despite the failed look,
      // or that stopped earlier with another message, have nothing more to show here.
      if (parsed ||
          !parsed.error().message.starts_with("诊断数据有效，但临时文件清理失败: 删除临时文件 "))
        continue;
      csv_unseen = true;
      EXPECT_NE(
          parsed.error().message.find(platform::win32_message(platform::win32::kAccessDenied)),
          std::string::npos)
          << parsed.error().message;
      EXPECT_EQ(csv_files(), 1u) << "the CSV stays for the next clean-up";
      // Deletes the leftover through the host's file system, past the simulated platform.
      // Otherwise it would still lie there in the next round and spoil the count of exactly one.
      for (const auto& name : files_in(folder()))
        if (name.ends_with(".csv"))
          std::filesystem::remove(std::filesystem::path(host().host_file(folder())) / name);
    }
  }
  // Without this the test would also pass if no round ever reached the clean-up failure.
  EXPECT_TRUE(csv_unseen);
}

TEST(EtwLossMessage, CountsOfEachLine) {
  struct Case {
    const char* error_text;
    // No value means that no message is expected at all, which differs from a loss of unknown
    // size.
    std::optional<std::string> items;
  };
  // A number counts only when it stands as a word of its own, so "(3)" leaves the buffers unknown.
  // 18446744073709551616 is 2^64, one more than 64 bits hold, so it is passed over and the 5 after
  // it is taken. Letter case does not matter, and a loss that names neither events nor buffers is
  // still reported, without a kind.
  const Case cases[] = {
      {"ETW events were lost: 12\nETW buffers were lost (3)\n", "事件 12、缓冲 数量未知"},
      {"etw buffers were lost 4", "缓冲 4"},
      {"warning\r\nETW events were lost: +007\r\n", "事件 7"},
      {"ETW events were lost: 18446744073709551616 then 5", "事件 5"},
      {"ETW packets were lost", "数量未知"},
      {"ETW events were lost", "事件 数量未知"},
      {"error: cannot open file", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto message = etw_loss_message(c.error_text);
    if (!c.items) {
      EXPECT_EQ(message, std::nullopt) << c.error_text;
      continue;
    }
    EXPECT_EQ(message,
              "ETW_LOSS: 官方 ETL 离线诊断丢失 ETW 事件（" + *c.items + "），本次结果已作废")
        << c.error_text;
  }
}

// Comparing the whole vector fixes the order and the count. Each option and its value are separate
// elements, and the paths carry no quotes of their own.
TEST(DiagnosticConsoleArguments, ElevenInOrder) {
  EXPECT_EQ(
      diagnostic_console_arguments("C:\\t\\diagnostic-1.etl", 4242, "C:\\t\\diagnostic-4242-1.csv"),
      (std::vector<std::string>{"--etl_file", "C:\\t\\diagnostic-1.etl", "--process_id", "4242",
                                "--output_file", "C:\\t\\diagnostic-4242-1.csv",
                                "--track_etw_status", "--no_console_stats", "--no_track_input",
                                "--v2_metrics", "--qpc_time"}));
}

}  // namespace
}  // namespace kova::measure

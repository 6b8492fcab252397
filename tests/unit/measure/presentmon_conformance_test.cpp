// The conformance check of the official capture chain: its verdict on a capture held
// against the accepted ranges, and the whole check on the simulated machine with a
// real probe process of the built executable and the machine's official console
// (both on virtual time), including every way the console lets it down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "json/json.h"
#include "measure/presentmon/d3d11_probe_window.h"
#include "measure/presentmon/presentmon_conformance.h"
#include "platform/native_windows.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;

// Tests the capture self-check from its verdict outwards. Captures built by hand go straight to
// judge_conformance, which shows how frame count, median and clean-up decide the result. The
// Conformance fixtures then run the whole check, where a probe process presents frames, the
// console records them and the capture is judged the same way. The last fixture runs the probe
// window inside the test process, so its window, timing and failures can be read from the machine
// state. Both kinds of run use a virtual clock, and hooks on its sleeps let real time pass or look
// at the machine midway.
CaptureFrameStats stats_of(std::uint64_t frames, double median_ms) {
  CaptureFrameStats stats;
  stats.frame_count = frames;
  stats.frame_time.count = frames;
  stats.frame_time.median = median_ms;
  return stats;
}

struct VerdictCase {
  const char* name;
  // Takes three shapes: figures from a capture, an empty outcome for a capture without frames, and
  // a failure carrying the console's message.
  Result<CaptureOutcome> capture;
  bool cleaned_up;
  bool passed;
  std::string status;
};

// The ratio is frames over the 600 expected: 930 / 600 = 1.55 still passes, 931 does not, and 240
// / 600 = 0.4 is too few. The median may run from half to 1.9 times the 8.333 ms frame time, both
// ends included. The status sentence describes the capture alone, so a row with frames begins with
// 通过 even where the verdict is false.
TEST(ConformanceVerdict, RangesRatioAndCleanUpDecide) {
  // Comparisons with NaN are false, so a range check written as "reject if below or above" would
  // let this row pass.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<VerdictCase> cases{
      {"420 frames at 8.34 ms", stats_of(420, 8.34), true, true, "通过：420 帧，中位 8.340 ms"},
      {"240 frames: ratio 0.4", stats_of(240, 8.34), true, false, "通过：240 帧，中位 8.340 ms"},
      {"930 frames: ratio 1.55 exactly", stats_of(930, 8.3), true, true, "通过：930 帧，中位 8.300 ms"},
      {"931 frames", stats_of(931, 8.3), true, false, "通过：931 帧，中位 8.300 ms"},
      {"a 16.0 ms median", stats_of(600, 16.0), true, false, "通过：600 帧，中位 16.000 ms"},
      {"the top of the median range", stats_of(600, 15.833333333333334), true, true, "通过：600 帧，中位 15.833 ms"},
      {"the bottom of the median range", stats_of(600, 4.166666666666667), true, true, "通过：600 帧，中位 4.167 ms"},
      {"just below it", stats_of(600, 4.1666), true, false, "通过：600 帧，中位 4.167 ms"},
      {"a median that is not a number", stats_of(600, nan), true, false, "通过：600 帧，中位 nan ms"},
      {"the probe not awaited", stats_of(600, 8.333), false, false, "通过：600 帧，中位 8.333 ms"},
      {"no frames", CaptureOutcome{}, true, false, "未通过：官方 ETW 未生成有效逐帧数据"},
      {"a console message", fail("boom"), true, false, "未通过：boom"},
  };
  // The checks in the loop are non-fatal, so one bad row does not hide the rest; the name tells
  // which one it was.
  for (const VerdictCase& c : cases) {
    const ConformanceReport r = judge_conformance(4242, c.cleaned_up, c.capture);
    EXPECT_EQ(r.official_etw_passed, c.passed) << c.name;
    EXPECT_EQ(r.supported, c.passed) << c.name;
    EXPECT_EQ(r.official_etw_status, c.status) << c.name;
    EXPECT_EQ(r.probe_pid, 4242u);
    EXPECT_EQ(r.process_cleaned_up, c.cleaned_up);
    if (c.passed) {
      // The capture is opened only in this branch, since a failing row may hold an error or no
      // figures at all.
      EXPECT_EQ(r.sample_count, c.capture.value()->frame_count) << c.name;
      EXPECT_EQ(r.provider, "PresentMon 官方 Headless ETW");
      EXPECT_EQ(r.metric_source, "MsBetweenPresents (PresentMon v1_metrics)");
    } else {
      // A refused capture gives up its figures: the 931-frame row reports 0 samples here, and its
      // count survives only in the status text.
      EXPECT_EQ(r.sample_count, 0u) << c.name;
      EXPECT_EQ(r.sample_ratio, 0.0) << c.name;
      EXPECT_EQ(r.median_frame_ms, 0.0) << c.name;
      EXPECT_EQ(r.median_fps, 0.0) << c.name;
      EXPECT_EQ(r.provider, "无可用链路");
      EXPECT_EQ(r.metric_source, "不可用");
    }
  }
  // 420 / 600 = 0.7, and 1000 / 8.34 is about 119.904 frames per second, inside the 0.05 allowed.
  const ConformanceReport passed = judge_conformance(1, true, stats_of(420, 8.34));
  EXPECT_DOUBLE_EQ(passed.sample_ratio, 0.7);
  EXPECT_NEAR(passed.median_fps, 119.9, 0.05);
  EXPECT_EQ(passed.message,
            "PresentMon 官方 Headless ETW 已通过可预测 D3D11 帧流自检；这证明本机采集链路可用，不代表所有反作弊游戏都可观测");
}

TEST(ConformanceVerdict, ReportKeysInOrder) {
  const json::Value v = json::encode(judge_conformance(8, true, stats_of(420, 8.34)));
  std::vector<std::string> keys;
  // Collected by walking the members, because looking keys up by name would not notice a changed
  // order.
  for (const auto& m : *v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "probe_pid", "target_fps", "capture_seconds",
                                            "expected_frames", "sample_count", "sample_ratio", "median_frame_ms",
                                            "median_fps", "metric_source", "process_cleaned_up", "provider",
                                            "official_etw_passed", "official_etw_status", "message"}));
  EXPECT_EQ(*v.find("target_fps")->as_f64(), 120.0);
  EXPECT_EQ(*v.find("capture_seconds")->as_u64(), 5u);
  // Follows from the two values above, 120 frames a second for 5 seconds; changing either means
  // changing this and the ratios in the verdict table.
  EXPECT_EQ(*v.find("expected_frames")->as_u64(), 600u);
}

TEST(ConformanceArguments, FourteenInOrder) {
  // Each option is followed directly by its value. The process id appears twice, as the target and
  // in the session name, which keeps the sessions of different probes apart. The v1_metrics switch
  // goes with the MsBetweenPresents source named in the report.
  EXPECT_EQ(conformance_capture_arguments(4242, "C:\\t\\probe-4242.csv"),
            (std::vector<std::string>{"--process_id", "4242", "--output_file", "C:\\t\\probe-4242.csv", "--timed",
                                      "5", "--terminate_after_timed", "--session_name", "BrumelConformance-4242",
                                      "--no_console_stats", "--no_track_input", "--no_track_gpu", "--no_track_display",
                                      "--v1_metrics"}));
}

class Conformance : public testing::SimTest {
 protected:
  // The probe and the console are real processes on virtual time, started and run
  // at a sanitized program's real pace: each of the check's polls lets some real
  // time pass too, so the 14 s it allows the console are several real seconds.
  void SetUp() override {
    SimTest::SetUp();
    clock_.set_after_sleep([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
  }
  // Extra members must bring their own leading comma, as they are pasted right after the state;
  // the default leaves a plain installation.
  void install(const std::string& members = "") {
    platform::sim::SimControl control(machine(), &faults());
    control.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = control.handle(R"({"op": "presentmon", "state": "installed")" + members + "}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  std::string capture_folder() { return host().temp_folder() + "/Brumel/presentmon-conformance"; }
  bool capture_folder_empty() {
    std::error_code ec;
    // With an error code, is_empty returns false for a folder that does not exist, so the tests
    // need the folder to be there and hold no leftover capture.
    return std::filesystem::is_empty(capture_folder(), ec);
  }
};

TEST_F(Conformance, PassesOnTheMachineWithTheOfficialConsole) {
  install();
  auto report = run_presentmon_conformance(platform(), {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->official_etw_passed) << report->official_etw_status;
  EXPECT_TRUE(report->supported);
  EXPECT_TRUE(report->process_cleaned_up);
  EXPECT_NE(report->probe_pid, 0u);
  // The console starts while the probe settles: about 3.5 of its 5 s hold presents.
  EXPECT_GE(report->sample_ratio, 0.55);
  EXPECT_LE(report->sample_ratio, 1.0);
  // The frame time at 120 per second, 8.333 ms. The median is unaffected by the seconds without
  // presents, which lower only the ratio.
  EXPECT_NEAR(report->median_frame_ms, 1000.0 / 120, 0.01);
  EXPECT_TRUE(report->official_etw_status.starts_with("通过：")) << report->official_etw_status;
  EXPECT_TRUE(capture_folder_empty());
}

TEST_F(Conformance, WithoutTheConsoleNothingStarts) {
  auto report = run_presentmon_conformance(platform(), {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "未找到 Intel PresentMon 官方 Console");
  // A probe that had run would have left a present log, so an empty list shows that the missing
  // console was noticed before the probe started.
  EXPECT_TRUE(machine().with_state([](const MachineState& s) { return s.present_logs.empty(); }));
  // A console whose look fails is that failure, not a console that is not there.
  install();
  // The console is installed by now, so only this fault can explain the failure.
  faults().fail_next("GetFileAttributesExW", platform::win32::kSharingViolation);
  auto unseen = run_presentmon_conformance(platform(), {});
  ASSERT_FALSE(unseen);
  EXPECT_TRUE(unseen.error().message.starts_with("查看 C:\\Program Files\\Intel\\PresentMon\\"))
      << unseen.error().message;
  EXPECT_NE(unseen.error().message.find(platform::win32_message(platform::win32::kSharingViolation)),
            std::string::npos);
  EXPECT_TRUE(machine().with_state([](const MachineState& s) { return s.present_logs.empty(); }));
}

struct ConformanceConsoleCase {
  const char* name;
  // Begins with a comma, as install of the Conformance fixture needs.
  std::string install;
  std::string status;
};

class ConformanceConsole : public Conformance, public ::testing::WithParamInterface<ConformanceConsoleCase> {};

// These rows fix which reason wins. A non-zero exit is explained by stderr if there is any,
// trimmed, so "  bad switch \n" becomes "bad switch"; a silent one falls back to the exit code. A
// normal exit without a CSV has its own sentence, with stderr added when present. A CSV holding
// only its header counts as no frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConformanceConsole,
    ::testing::Values(
        ConformanceConsoleCase{"hung", R"(, "console_faults": {"hang": true})",
                    "未通过：官方 PresentMon 采样超过 14 秒安全截止，已强制结束"},
        ConformanceConsoleCase{"exit_code_5_silent", R"(, "console_faults": {"exit_code": 5})",
                    "未通过：官方 PresentMon 退出码 exit code: 5"},
        ConformanceConsoleCase{"stderr_said", R"(, "console_faults": {"exit_code": 2, "stderr": "  bad switch \n"})",
                    "未通过：bad switch"},
        ConformanceConsoleCase{"no_csv", R"(, "console_faults": {"no_csv": true})",
                    "未通过：官方 PresentMon 正常退出，但没有生成 CSV；目标进程未产生可识别帧事件"},
        ConformanceConsoleCase{"no_csv_with_stderr", R"(, "console_faults": {"no_csv": true, "stderr": "warn: lost events\n"})",
                    "未通过：官方 PresentMon 未生成 CSV：warn: lost events"},
        ConformanceConsoleCase{"header_only", R"(, "console_faults": {"header_only": true})", "未通过：官方 ETW 未生成有效逐帧数据"},
        ConformanceConsoleCase{"unsigned_console", R"(, "console_signature": "unsigned")",
                    "未通过：启动官方 PresentMon 失败: Authenticode 校验失败: 0x800B0100"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ConformanceConsole, IsAReportThatFailsWithTheReason) {
  install(GetParam().install);
  auto report = run_presentmon_conformance(platform(), {});
  // A console that fails while in use gives a report with a negative verdict; an error is kept for
  // a console that cannot be found or looked at.
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->official_etw_passed);
  EXPECT_EQ(report->official_etw_status, GetParam().status);
  EXPECT_EQ(report->sample_count, 0u);
  EXPECT_EQ(report->provider, "无可用链路");
  // The probe has to be gone even when the console hung or never started.
  EXPECT_TRUE(report->process_cleaned_up);
  EXPECT_TRUE(capture_folder_empty());
}

// A probe that cannot present (no graphics adapter) ends at once: the console sees
// no frames of it.
TEST_F(Conformance, AProbeWithoutAdapterLeavesNoFrames) {
  install();
  // Done before the run, so that the probe process finds no adapter when it starts.
  machine().mutate(MachineArea::graphics, [](MachineState& s) { s.gpu.present = false; });
  auto report = run_presentmon_conformance(platform(), {});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->official_etw_passed);
  EXPECT_EQ(report->official_etw_status, "未通过：官方 ETW 未生成有效逐帧数据");
}

// The probe in this process: its window off screen and never active, 120 presents a
// second on an absolute schedule after the settling pause, and nothing left behind.
class ProbeWindow : public testing::SimTest {
 protected:
  // Gives the present times of the newest log, or an empty list if nothing has presented yet. The
  // result is a copy, so it stays valid after the state is let go.
  std::vector<std::uint64_t> presents() {
    return machine().with_state([](const MachineState& s) {
      return s.present_logs.empty() ? std::vector<std::uint64_t>{} : s.present_logs.back().presents;
    });
  }
  // Counts only windows owned by this process, so others on the simulated desktop do not matter.
  bool any_window() {
    const std::uint32_t self = machine().self_pid();
    return machine().with_state([&](const MachineState& s) {
      return std::ranges::any_of(s.windows, [&](const platform::sim::SimWindow& w) { return w.pid == self; });
    });
  }
};

TEST_F(ProbeWindow, PresentsAt120PerSecondForItsDuration) {
  // Starting with no foreground window makes the later check meaningful: any activation by the
  // probe would show.
  machine().set_foreground_window(std::nullopt);
  const std::uint64_t started = clock_.precise_filetime();
  std::optional<platform::sim::SimWindow> seen;
  std::optional<platform::WindowCreation> made;
  std::size_t sleeps = 0;
  clock_.set_after_sleep([&] {
    // Only the first sleep is used, the settling pause, when the window already exists. It has to
    // be caught there because it is destroyed before the run returns.
    if (++sleeps != 1) return;
    seen = machine().with_state([](const MachineState& s) { return s.windows.back(); });
    if (seen) made = host().native_windows().created({static_cast<std::uintptr_t>(seen->handle)});
  });
  ASSERT_TRUE(run_d3d11_probe_window(platform(), 2000));
  ASSERT_TRUE(seen && made);
  EXPECT_EQ(seen->title, "Brumel PresentMon Probe");
  EXPECT_TRUE(seen->visible);
  EXPECT_EQ(made->x, -32000);
  EXPECT_EQ(made->y, -32000);
  EXPECT_EQ(made->width, 160);
  EXPECT_EQ(made->height, 90);
  EXPECT_EQ(made->ex_style, platform::kWindowExNoActivate | platform::kWindowExToolWindow);
  EXPECT_FALSE(platform().windows.foreground_window());
  EXPECT_FALSE(any_window());

  const auto at = presents();
  ASSERT_EQ(at.size(), 241u);  // frames 0 to 240 start before the 2000 ms deadline
  // File times count 100 ns units, so 1.5 s is 15,000,000 of them.
  EXPECT_EQ(at.front() - started, 15'000'000u);  // the 1.5 s pause first
  // One frame at 120 per second is 83,333 units. The tolerance of one unit leaves room for
  // rounding, and the fatal check stops at the first bad gap instead of reporting hundreds.
  for (std::size_t i = 1; i < at.size(); ++i) ASSERT_NEAR(static_cast<double>(at[i] - at[i - 1]), 83'333, 1) << i;
}

TEST_F(ProbeWindow, DurationOutsideItsRangeStartsNothing) {
  // 1999 and 15001 lie just outside the range; 2000, used by the other tests here, is accepted.
  for (std::uint64_t ms : {0u, 1999u, 15001u, 20000u}) EXPECT_FALSE(run_d3d11_probe_window(platform(), ms)) << ms;
  EXPECT_FALSE(any_window());
}

TEST_F(ProbeWindow, AFailedPresentEndsItAndTakesTheWindowAlong) {
  // The count lets ten presents through and fails the eleventh, which is not logged, hence the ten
  // entries below.
  faults().fail_next("IDXGISwapChain::Present", platform::kDxgiErrorDeviceRemoved, 10);
  auto ended = run_d3d11_probe_window(platform(), 2000);
  ASSERT_FALSE(ended);
  EXPECT_EQ(presents().size(), 10u);
  EXPECT_FALSE(any_window());

  // A second run, now failing at device creation, must also return an error and leave no window.
  faults().fail_next("D3D11CreateDeviceAndSwapChain", 0x887A0004);
  EXPECT_FALSE(run_d3d11_probe_window(platform(), 2000));
  EXPECT_FALSE(any_window());
}

}  // namespace
}  // namespace kova::measure

// Frame sampling against the simulated machine's official console, a real process
// that records a simulated game's presents: the report of a good capture and every
// way the console or the game can void it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/processes/sim_process_model.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Runs sample_presentmon_frames against a simulated game and console, and checks either the
// finished report or the one message a failed run ends with. A test installs the console and
// starts the game as its case needs, then passes lookup(), the callback through which the sampler
// finds the game. The callback reads pid_ and counts its calls in lookups_, so a test can tell how
// far the sampler got. The state of the capture folder shows whether a run reached the capture and
// whether it left a file behind.
constexpr const char* kGameImage = "game.exe";

class PresentMonSampling : public testing::SimTest {
 protected:
  // The text is pasted into a JSON object after "op", so it has to be a list of members without
  // outer braces. A refused request fails the test here, not later as a puzzling sampling error.
  void install(const std::string& members) {
    platform::sim::SimControl control(machine(), &faults());
    control.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = control.handle("{\"op\": \"presentmon\", " + members + "}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  // 120 fps with a 60 ms frame every 2 s.
  void start_game() {
    platform::sim::SimProcess game;
    game.exe_name = kGameImage;
    game.image_path = "C:\\Games\\game.exe";
    game.frames = platform::sim::SimFrameModel{1000.0 / 120, 0.4, {{2.0, 60.0}}, 7};
    // Kept so that a restart can run the same game again under the same id.
    game_ = game;
    pid_ = machine().start_process(game);
  }
  // The running game as the machine shows it now.
  FindSampledGame lookup() {
    // The lambda reads pid_ when it is called, not when lookup() is, and it holds this, so it must
    // not outlive the fixture.
    return [this]() -> Result<SampledGame> {
      ++lookups_;
      const std::uint64_t now = machine().clock().precise_filetime();
      // The id and creation time are copied out inside the callback, so no pointer into the
      // machine state leaves it.
      auto found = machine().with_state([&](const platform::sim::MachineState& s) {
        const platform::sim::SimProcess* p = platform::sim::find_running(s, pid_, now);
        return p ? std::optional<SampledGame>(SampledGame{"g1", "Game One", p->pid, p->creation_filetime})
                 : std::nullopt;
      });
      if (!found) return fail("未找到与游戏库完整路径一致的运行中游戏进程");
      // The restart comes after the process was read, so the first call still returns the old
      // creation time and the second finds the new one.
      if (restart_after_first_lookup_ && lookups_ == 1) {
        // The same id with a new creation time.
        clock_.advance(std::chrono::milliseconds(5));
        machine().start_process_with_pid(pid_, game_);
      }
      return *found;
    };
  }
  std::string capture_folder() { return host().temp_folder() + "/Brumel/presentmon-capture"; }
  // is_empty gives false when it fails, so a missing folder doesn't pass: true means that the
  // folder was made and then cleared.
  bool capture_folder_empty() {
    std::error_code ec;
    return std::filesystem::is_empty(capture_folder(), ec);
  }

  platform::sim::SimProcess game_;
  // No process has this id until the game starts.
  std::uint32_t pid_ = 999'999;
  // Counts failed lookups too, as the increment comes before the search.
  int lookups_ = 0;
  bool restart_after_first_lookup_ = false;
};

TEST_F(PresentMonSampling, GoodCaptureGivesTheReport) {
  install(R"("state": "installed")");
  start_game();
  auto report = sample_presentmon_frames(platform(), lookup(), 5);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_NEAR(static_cast<double>(report->sample_count), 600, 20);
  EXPECT_NEAR(report->max_frame_ms, 60, 2);
  EXPECT_NEAR(report->median_fps, 120, 3);
  EXPECT_EQ(report->pid, pid_);
  EXPECT_EQ(report->requested_seconds, 5);
  // One lookup before the capture and one after it, which is how a changed game is noticed.
  EXPECT_EQ(lookups_, 2);
  const json::Value sent = encode_frame_sample_report(*report);
  // An ASSERT, because front() on an empty object would be undefined.
  ASSERT_EQ(sent.as_object()->size(), 15u);
  EXPECT_EQ(sent.as_object()->front().key, "fps_01pct_low");
  EXPECT_EQ(*sent.find("metric_source")->as_string(), "PresentMon 官方 Headless ETW · MsBetweenPresents");
  EXPECT_TRUE(capture_folder_empty());
}

TEST_F(PresentMonSampling, RestartedGameVoidsAGoodCapture) {
  install(R"("state": "installed")");
  start_game();
  // The console's capture is good here; the different creation time alone makes the sampler drop
  // the result, though the id is the same.
  restart_after_first_lookup_ = true;
  auto report = sample_presentmon_frames(platform(), lookup(), 5);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "采样期间游戏会话已变化，结果已丢弃");
}

TEST_F(PresentMonSampling, DurationIsCheckedBeforeAnything) {
  // 4 and 31 lie just outside the accepted 5 to 30. No console is installed and no game runs, so a
  // later check would answer with another message.
  for (std::uint8_t seconds : {4, 31, 0}) {
    auto report = sample_presentmon_frames(platform(), lookup(), seconds);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "采样时长必须在 5–30 秒之间");
  }
  EXPECT_EQ(lookups_, 0);
}

TEST_F(PresentMonSampling, MissingConsoleAfterTheGameLookup) {
  // The steps build on each other: no game, then a game without a console, then a console that
  // can't be looked at. The first message shows that the game is looked up before the console.
  auto not_running = sample_presentmon_frames(platform(), lookup(), 5);
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error().message, "未找到与游戏库完整路径一致的运行中游戏进程");
  start_game();
  auto no_console = sample_presentmon_frames(platform(), lookup(), 30);
  ASSERT_FALSE(no_console);
  EXPECT_EQ(no_console.error().message, "未找到 Intel PresentMon 官方 Headless Console");
  EXPECT_FALSE(std::filesystem::exists(capture_folder()));
  // A console whose look fails is that failure, not a console that is not there.
  install(R"("state": "installed")");
  // The fault is armed after install and start_game, right before the call it is meant for.
  faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
  auto unseen = sample_presentmon_frames(platform(), lookup(), 30);
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error().message,
            "查看 C:\\Program Files\\Intel\\PresentMon\\PresentMonConsoleApplication\\PresentMon-2.4.1-x64.exe 失败: "
            "拒绝访问。 (os error 5)");
  // These failures come before the folder is made, so the test asks whether it exists, not whether
  // it is empty.
  EXPECT_FALSE(std::filesystem::exists(capture_folder()));
}

struct SamplingConsoleCase {
  const char* name;
  // Further members of the install request, added after "state".
  std::string install;
  std::string message;  // a prefix
};

class ConsoleFailure : public PresentMonSampling, public ::testing::WithParamInterface<SamplingConsoleCase> {};

// A megabyte of stderr is more than a pipe holds: if the sampler didn't read while the console
// runs, the console would block on its write and end as a timeout, not with its exit code. The
// case names become test names, in which gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleFailure,
    ::testing::Values(
        SamplingConsoleCase{"hung", R"("console_faults": {"hang": true})", "官方 PresentMon 采样超过 14 秒安全截止，已强制结束"},
        SamplingConsoleCase{"stderr_with_exit", R"("console_faults": {"exit_code": 2, "stderr": "  bad switch \n"})",
                    "官方 PresentMon 采样失败: bad switch"},
        SamplingConsoleCase{"silent_exit", R"("console_faults": {"exit_code": 2})", "官方 PresentMon 采样退出码 exit code: 2"},
        SamplingConsoleCase{"more_than_a_pipe_of_stderr", R"("console_faults": {"exit_code": 2, "stderr_bytes": 1048576})",
                    "官方 PresentMon 采样失败: xxxx"},
        SamplingConsoleCase{"access_violation", R"("console_faults": {"exit_code": 3221225477})",
                    "官方 PresentMon 采样退出码 exit code: 0xc0000005"},
        SamplingConsoleCase{"no_csv", R"("console_faults": {"no_csv": true})",
                    "官方 PresentMon 正常结束，但没有生成帧数据；该游戏当前可能无法由安全 ETW 链路观测"},
        SamplingConsoleCase{"header_only", R"("console_faults": {"header_only": true})",
                    "官方 PresentMon 已完成采集，但目标 PID 没有有效 Present 帧"},
        SamplingConsoleCase{"unsigned_console", R"("console_signature": "unsigned")",
                    "启动官方 PresentMon 采样失败: Authenticode 校验失败: 0x800B0100"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ConsoleFailure, EndsWithOneMessageAndNoCaptureFile) {
  install(R"("state": "installed", )" + GetParam().install);
  start_game();
  auto report = sample_presentmon_frames(platform(), lookup(), 5);
  ASSERT_FALSE(report);
  // rfind with position 0 matches at the start only, so it is a prefix test. The printed message
  // is cut to 200 bytes because one case can carry very long stderr text.
  EXPECT_EQ(report.error().message.rfind(GetParam().message, 0), 0u) << report.error().message.substr(0, 200);
  EXPECT_TRUE(capture_folder_empty());
}

TEST(PresentMonCaptureArguments, SeventeenInOrder) {
  const auto args = presentmon_capture_arguments(4242, "C:\\t\\capture-4242-1.csv", 10, "BrumelCapture-4242-1");
  EXPECT_EQ(args, (std::vector<std::string>{"--process_id", "4242", "--output_file", "C:\\t\\capture-4242-1.csv",
                                            "--delay", "1", "--timed", "10", "--terminate_after_timed",
                                            "--terminate_on_proc_exit", "--session_name", "BrumelCapture-4242-1",
                                            "--no_console_stats", "--no_track_input", "--no_track_gpu",
                                            "--no_track_display", "--v1_metrics"}));
  // A small exit code is written in decimal, a Windows status such as 3221225477 in hex, where it
  // can be recognised as an access violation.
  EXPECT_EQ(exit_code_text(2), "2");
  EXPECT_EQ(exit_code_text(3221225477u), "0xc0000005");
}

}  // namespace
}  // namespace kova::measure

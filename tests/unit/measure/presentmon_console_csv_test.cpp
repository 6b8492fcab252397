// The files the simulated machine's official console writes, as that console
// writes them: UTF-8 with a byte-order mark, the 1.x columns under "--v1_metrics" and
// the 2.x ones without, and the program's reader takes the same game from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "measure/capture_frame_stats.h"
#include "measure/presentmon/console_run.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Captures one simulated game twice through the simulated console and checks that
// capture_frame_stats_of_text reads the same frame figures from both files. SetUp installs
// PresentMon, starts the game and leaves its id in pid_, which capture passes on to the console.
// capture returns the raw bytes of the file, so the test can look at the byte-order mark and the
// header before it parses the text.
class PresentMonConsoleCsv : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    platform::sim::SimControl control(machine(), &faults());
    control.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = control.handle(R"({"op": "presentmon", "state": "installed"})");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
    platform::sim::SimProcess game{.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe"};
    // A frame takes 1000 / 120 = 8.33 ms, with a 60 ms one every 2 s.
    game.frames = platform::sim::SimFrameModel{1000.0 / 120, 0.4, {{2.0, 60.0}}, 7};
    pid_ = machine().start_process(game);
  }

  // One capture of the game with every column tracked, with or without the 1.x set.
  std::string capture(bool v1_metrics) {
    const std::string file = host().temp_folder() + (v1_metrics ? "/v1.csv" : "/v2.csv");
    std::vector<std::string> args = presentmon_capture_arguments(pid_, file, 5, v1_metrics ? "v1" : "v2");
    // The sampler's own argument list turns GPU and display tracking off, so those switches are
    // taken out to get the columns; --no_track_input stays.
    std::erase_if(args, [&](const std::string& a) {
      return a == "--no_track_gpu" || a == "--no_track_display" || (!v1_metrics && a == "--v1_metrics");
    });
    auto console = presentmon_console_path(platform());
    // ASSERT macros return void and can't be used in a function that returns a string, hence an
    // EXPECT followed by an explicit return.
    EXPECT_TRUE(console && *console);
    if (!console || !*console) return {};
    auto run = run_presentmon_console(platform(), **console, args, 14, {});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_bytes : run.error().message);
    return testing::read_host_file(file);
  }

  std::uint32_t pid_ = 0;
};

// A carriage return before the line feed would stay in the result and fail the exact comparison
// below.
std::string header_of(const std::string& csv) { return csv.substr(0, csv.find('\n')); }

TEST_F(PresentMonConsoleCsv, BothColumnSetsStartWithAByteOrderMarkAndReadAsTheSameGame) {
  const std::string v1 = capture(true);
  const std::string v2 = capture(false);
  // The literal is split after \xBF because a hex escape takes every hex digit that follows, and
  // the A of Application is one.
  for (const std::string* csv : {&v1, &v2}) ASSERT_TRUE(csv->starts_with("\xEF\xBB\xBF" "Application,"));
  EXPECT_EQ(header_of(v1),
            "\xEF\xBB\xBF"
            "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,TimeInSeconds,"
            "msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,msUntilRenderComplete,msUntilDisplayed,"
            "msBetweenDisplayChange,msUntilRenderStart,msGPUActive");
  // The capital M tells this column from msBetweenPresents in the 1.x set, and the leading comma
  // keeps a longer name that ends the same from matching.
  EXPECT_NE(header_of(v2).find(",MsBetweenPresents,"), std::string::npos) << header_of(v2);
  EXPECT_NE(header_of(v2).find(",MsGPUBusy"), std::string::npos) << header_of(v2);

  auto from_v1 = capture_frame_stats_of_text(v1);
  auto from_v2 = capture_frame_stats_of_text(v2);
  ASSERT_TRUE(from_v1 && *from_v1 && from_v2 && *from_v2);
  for (const CaptureFrameStats* s : {&**from_v1, &**from_v2}) {
    EXPECT_EQ(s->application, "game.exe");
    // 5 s at 120 fps is 600 frames. A 60 ms frame takes the time of about seven normal ones, so
    // two of them cost some twelve frames, which the margin of 20 covers.
    EXPECT_NEAR(static_cast<double>(s->frame_count), 600, 20);
    EXPECT_NEAR(s->frame_time.max, 60, 2);
    EXPECT_NEAR(s->frame_time.median, 1000.0 / 120, 0.5);
  }
  // The 1.x set has no MsGPUBusy or MsRenderPresentLatency column.
  EXPECT_FALSE((*from_v1)->gpu_busy);
  EXPECT_FALSE((*from_v1)->render_present_latency);
  EXPECT_TRUE((*from_v2)->gpu_busy);
}

}  // namespace
}  // namespace kova::measure

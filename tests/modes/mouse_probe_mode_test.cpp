// The mouse measurement in a running desktop on real time, with the mouse moved from
// another process through the machine control.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

int machine_control(const std::string& root, const std::string& request) {
  return testing::ModeRunner(root, KOVA_SIM_EXECUTABLE).run({request}).exit_code;
}

TEST(MouseProbeMode, TheDesktopMeasuresTheMouseAnotherProcessMoves) {
  const std::string root = testing::make_scratch_folder("mouse");
  {
    testing::DesktopProcess app(root);
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.invoke("measure_mouse_hz", R"({"durationMs":300})"),
              "400 {\"error\":\"样本不足(0),请移动鼠标\"}");

    ASSERT_EQ(machine_control(root, R"({"op":"mouse","moving":true,"rate_hz":500})"), 0);
    const std::string answer = app.invoke("measure_mouse_hz", R"({"durationMs":600})");
    ASSERT_TRUE(answer.starts_with("200 ")) << answer;
    const auto report = json::parse(answer.substr(4));
    ASSERT_TRUE(report) << answer;
    // Real sleeps on a loaded machine bunch some reports, but the intervals still sum
    // to the time the reports span.
    const double hz = report->find("polling_hz")->as_f64().value_or(0);
    EXPECT_GT(hz, 400.0) << answer;
    EXPECT_LT(hz, 600.0) << answer;
  }
  testing::remove_tree(root);
}

}  // namespace
}  // namespace kova

// The audio module in the real desktop on the simulated machine: its state is there
// from the start, the store commands answer through the bridge, and the exit hook runs
// in the safe exit of a stop signal without keeping the desktop from ending.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;

TEST(AudioDesktop, TheStoreCommandsAnswerAndAStopSignalStillEndsTheDesktop) {
  const std::string root = testing::make_scratch_folder("audio");
  {
    DesktopProcess app(root);
    ASSERT_TRUE(app.started()) << app.stderr_seen();
    EXPECT_EQ(app.invoke("audio_preset_list"), "200 []");
    const std::string missing = app.invoke("audio_preset_load");
    EXPECT_NE(missing.find("command audio_preset_load missing required key request"), std::string::npos) << missing;
    EXPECT_EQ(app.invoke("audio_bindings_load"), R"(200 {"schema_version":1,"revision":0,"bindings":{}})");
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
    EXPECT_EQ(app.stderr_seen().find("音频模块"), std::string::npos) << app.stderr_seen();
  }
  if (!::testing::Test::HasFailure()) testing::remove_tree(root);
}

}  // namespace
}  // namespace kova

// A desktop killed at the machine's crash points while it saves into a folder the user
// picked, then started again on the same machine: the start removes the temporary the
// save left beside the user's file, and the note that named the folder, and the file
// holds its old text or the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kDocuments = "C:\\Users\\Player\\Documents";
constexpr const char* kDataFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel";

class PickedSaveRestart : public testing::ScratchMachineTest {
 protected:
  std::unique_ptr<DesktopProcess> start() {
    auto app = std::make_unique<DesktopProcess>(root_);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(eventually([&] { return app->invoke("startup_recovery_status") == "200 1"; })) << app->stderr_text();
    return app;
  }
  // The names in the machine folder `folder` that start with `prefix`.
  std::set<std::string> names_in(const std::string& folder, const std::string& prefix) const {
    return testing::host_names_starting(root_, folder, prefix);
  }
};

TEST_F(PickedSaveRestart, TheNextStartRemovesWhatASaveKilledInAPickedFolderLeftThere) {
  // After the arming the save's own calls come first: the note's write and flush,
  // then the temporary's, then its rename.
  const char* crash_points[] = {"crash:WriteFile@0", "crash:WriteFile@1", "crash:FlushFileBuffers@0",
                                "crash:FlushFileBuffers@1", "crash:SetFileInformationByHandle@0"};
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < std::size(crash_points); ++i) {
    folders.push_back(std::string(kDocuments) + "\\Plans" + std::to_string(i));
    std::filesystem::create_directories(on_host(folders.back()));
    testing::write_host_file(on_host(folders.back() + "\\plan.txt"), "old");
  }
  const auto expect_swept = [&](std::size_t count, const char* after) {
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(names_in(folders[i], ".plan.txt."), std::set<std::string>()) << crash_points[i] << ", " << after;
      const std::string text = testing::read_host_file(on_host(folders[i] + "\\plan.txt"));
      EXPECT_TRUE(text == "old" || text == "new plan") << crash_points[i] << ": " << text;
    }
    EXPECT_EQ(names_in(kDataFolder, ".picked-save-"), std::set<std::string>()) << after;
  };

  bool temporary_left = false;
  for (std::size_t i = 0; i < std::size(crash_points); ++i) {
    const std::string path = folders[i] + "\\plan.txt";
    {
      auto app = start();
      expect_swept(i, "a start");
      auto machine = [&](const std::string& request) {
        auto r = app->client().Post("/__test/machine", app->auth(), request, "application/json");
        return r ? r->body : std::string("no answer");
      };
      const std::string quoted = json::write_compact(json::Value(path));
      ASSERT_NE(machine(R"({"op":"dialog_answer","path":)" + quoted + "}").find("queued"), std::string::npos);
      ASSERT_EQ(app->invoke("dialog.save", R"({"options":{}})"), "200 " + quoted);
      ASSERT_NE(machine(std::string(R"({"op":"fault","spec":")") + crash_points[i] + R"("})"), "no answer");
      app->invoke("fs.write_text_file", R"({"path":)" + quoted + R"(,"contents":"new plan"})");
      ASSERT_EQ(app->wait_for_exit(60s), platform::sim::kCrashExitCode) << crash_points[i] << app->stderr_text();
    }
    temporary_left = temporary_left || !names_in(folders[i], ".plan.txt.").empty();
  }
  EXPECT_TRUE(temporary_left) << "no crash point fell inside the save into the picked folder";
  auto app = start();
  expect_swept(folders.size(), "the last start");
}

}  // namespace
}  // namespace kova

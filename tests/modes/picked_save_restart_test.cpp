// A desktop killed at the machine's crash points while it saves into a folder the user
// picked, then started again on the same machine: the start removes the temporary the
// save left beside the user's file, and the note that named the folder, and the file
// holds its old text or the new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/startup_sweep.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "modes/scratch_machine.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/storage/sim_volumes.h"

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
  // A save of `contents` to `path` through the save dialog, the desktop killed at
  // `crash_point` (a fault spec) during it.
  void save_killed_at(DesktopProcess& app, const std::string& path, const std::string& crash_point) {
    auto machine = [&](const std::string& request) {
      auto r = app.client().Post("/__test/machine", app.auth(), request, "application/json");
      return r ? r->body : std::string("no answer");
    };
    const std::string quoted = json::write_compact(json::Value(path));
    ASSERT_NE(machine(R"({"op":"dialog_answer","path":)" + quoted + "}").find("queued"), std::string::npos);
    ASSERT_EQ(app.invoke("dialog.save", R"({"options":{}})"), "200 " + quoted);
    ASSERT_NE(machine(R"({"op":"fault","spec":")" + crash_point + R"("})"), "no answer");
    app.invoke("fs.write_text_file", R"({"path":)" + quoted + R"(,"contents":"new plan"})");
    ASSERT_EQ(app.wait_for_exit(60s), platform::sim::kCrashExitCode) << crash_point << app.stderr_text();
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
      save_killed_at(*app, path, crash_points[i]);
    }
    temporary_left = temporary_left || !names_in(folders[i], ".plan.txt.").empty();
  }
  EXPECT_TRUE(temporary_left) << "no crash point fell inside the save into the picked folder";
  auto app = start();
  expect_swept(folders.size(), "the last start");
}

// The notes a save killed in its picked folder left, as a start may find them: the
// folder on a share that is offline now, a folder name too long for the system, a link
// in a note's place. The start passes whatever it finds: a folder out of reach keeps
// its note for a later start and the start-up log says so (a note's text in one line);
// a link is no note and goes unread, its target's text said nowhere.
TEST_F(PickedSaveRestart, NoNoteAStartFindsFailsItsRecovery) {
  const std::string folder = std::string(kDocuments) + "\\Plans";
  std::filesystem::create_directories(on_host(folder));
  testing::write_host_file(on_host(folder + "\\plan.txt"), "old");
  {
    auto app = start();
    save_killed_at(*app, folder + "\\plan.txt", "crash:WriteFile@1");  // the temporary's write
  }
  const std::set<std::string> written = names_in(kDataFolder, ".picked-save-");
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(names_in(folder, ".plan.txt.").size(), 1u);
  // The same ended writer's name, another UUID: as its other saves would have named them.
  const std::string writer = written.begin()->substr(0, written.begin()->size() - 36);
  const auto note_path = [&](const std::string& unique) {
    return on_host(std::string(kDataFolder) + "\\" + writer + unique);
  };
  const std::string secret_text = "C:\\Users\\Player\\Private\\never-said";
  testing::write_host_file(on_host("C:\\Users\\Player\\Private\\secret.txt"), secret_text);
  const struct {
    const char* what;
    std::string unique;
    std::string text;  // empty: a link to the secret
    bool kept;
  } notes[] = {
      {"a share that is offline", "00000000-0000-4000-8000-000000000001", "\\\\NAS\\Plans", true},
      {"a name too long", "00000000-0000-4000-8000-000000000002", std::string(kDocuments) + "\\" + std::string(300, 'n'),
       true},
      {"a link", "00000000-0000-4000-8000-000000000003", "", false},
      {"a share with a line break in its name", "00000000-0000-4000-8000-000000000004",
       "\\\\NAS\\Plans\nforged line", true},
  };
  for (const auto& n : notes) {
    if (n.text.empty())
      testing::make_host_symlink(on_host("C:\\Users\\Player\\Private\\secret.txt"), note_path(n.unique));
    else
      testing::write_host_file(note_path(n.unique), n.text);
  }
  const std::string log_path = on_host(R"(C:\Users\Player\AppData\Local\Temp\brumel-startup.log)");
  const auto unreached_in_log = [&] {
    const std::string log = testing::host_file_exists(log_path) ? testing::read_host_file(log_path) : "";
    std::size_t count = 0;
    for (auto at = log.find(app::kPickedSaveFolderUnreachedTag); at != std::string::npos;
         at = log.find(app::kPickedSaveFolderUnreachedTag, at + 1))
      ++count;
    return count;
  };
  for (int round = 1; round <= 2; ++round) {
    auto app = start();
    const std::string where = "start " + std::to_string(round);
    EXPECT_EQ(app->invoke("startup_recovery_status"), "200 1") << where << app->stderr_text();
    EXPECT_EQ(names_in(folder, ".plan.txt."), std::set<std::string>()) << where << ": the reachable folder is swept";
    EXPECT_FALSE(testing::host_file_exists(on_host(std::string(kDataFolder) + "\\" + *written.begin()))) << where;
    for (const auto& n : notes)
      EXPECT_EQ(std::filesystem::is_symlink(note_path(n.unique)) || testing::host_file_exists(note_path(n.unique)),
                n.kept)
          << where << ", " << n.what;
    EXPECT_EQ(unreached_in_log(), 3u * round) << where;
    const std::string said = app->stderr_text();
    EXPECT_NE(said.find(app::kPickedSaveFolderUnreachedLine + std::string("\\\\NAS\\Plans")), std::string::npos)
        << where << said;
    EXPECT_EQ(said.find("never-said"), std::string::npos) << where << said;
    EXPECT_EQ(said.find("\nforged line"), std::string::npos) << where << ": a note's text starts no line of its own";
    EXPECT_EQ(testing::read_host_file(on_host("C:\\Users\\Player\\Private\\secret.txt")), secret_text) << where;
  }
}


// A save killed on a stick or a mapped drive, and the next start made with the drive
// away: every folder on it then answers "no such path", as a folder that is gone would.
// The start keeps the note and says the folder is out of reach, as for a share that is
// offline; the start after the drive is back removes the temporary and the note.
TEST_F(PickedSaveRestart, ASaveKilledOnADriveThatIsAwayIsSweptAtTheFirstStartWithTheDriveBack) {
  const auto drive = [&](const std::string& request) {
    on_machine([&](platform::sim::SimHost& host) {
      const std::string answer = platform::sim::SimControl(host.machine(), nullptr).handle(request);
      EXPECT_FALSE(platform::sim::is_control_error(answer)) << request << ": " << answer;
    });
  };
  const std::string attached = R"({"op":"volume","letter":"D","free_bytes":4000000000})";
  drive(attached);
  // The drive's own folder on the host: a machine path on it names nothing while it is away.
  const std::string plans_on_host = platform::sim::volume_host_folder(root_, 'D') + "/Plans";
  std::filesystem::create_directories(plans_on_host);
  testing::write_host_file(plans_on_host + "/plan.txt", "old");
  const auto temporaries = [&] {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(plans_on_host))
      if (entry.path().filename().string().starts_with(".plan.txt.")) out.insert(entry.path().filename().string());
    return out;
  };
  {
    auto app = start();
    save_killed_at(*app, "D:\\Plans\\plan.txt", "crash:WriteFile@1");  // the temporary's write
  }
  const std::set<std::string> note = names_in(kDataFolder, ".picked-save-");
  ASSERT_EQ(note.size(), 1u);
  ASSERT_EQ(temporaries().size(), 1u);

  drive(R"({"op":"volume","letter":"D","remove":true})");
  {
    auto app = start();
    EXPECT_EQ(names_in(kDataFolder, ".picked-save-"), note) << app->stderr_text();
    EXPECT_EQ(temporaries().size(), 1u);
    const std::string said = app->stderr_text();
    EXPECT_NE(said.find(app::kPickedSaveFolderUnreachedLine + std::string("D:\\Plans")), std::string::npos) << said;
  }

  drive(attached);
  auto app = start();
  EXPECT_EQ(names_in(kDataFolder, ".picked-save-"), std::set<std::string>()) << app->stderr_text();
  EXPECT_EQ(temporaries(), std::set<std::string>());
  EXPECT_EQ(testing::read_host_file(plans_on_host + "/plan.txt"), "old");
}

}  // namespace
}  // namespace kova

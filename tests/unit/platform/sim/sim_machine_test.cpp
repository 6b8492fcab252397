// The simulated machine behaves like a machine: it remembers, it changes under the
// program, and it fails where it is told to.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/sim/files/sim_files.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimMachineTest : public testing::SimTest {};

const SimProcess* find_process(const MachineState& s, std::uint32_t pid) {
  for (const auto& p : s.processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

// A restart finds the machine as it was left; the program itself is a new process.
TEST_F(SimMachineTest, ARestartFindsTheMachineAsItWasLeft) {
  const auto pid = machine().start_process({.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe"});
  machine().exit_process(6120);
  const auto before = machine().state();
  const auto first_run = machine().self_pid();
  restart();
  const auto after = machine().state();
  const SimProcess* game = find_process(after, pid);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->image_path, "C:\\Games\\game.exe");
  EXPECT_EQ(game->creation_filetime, find_process(before, pid)->creation_filetime);
  EXPECT_FALSE(find_process(after, 6120));
  EXPECT_FALSE(find_process(after, first_run));
  const SimProcess* second_run = find_process(after, machine().self_pid());
  ASSERT_TRUE(second_run);
  EXPECT_EQ(second_run->image_path, "C:\\Program Files\\Kova\\kova.exe");
  EXPECT_EQ(after.processes.size(), before.processes.size());
  EXPECT_EQ(after.next_pid, before.next_pid + 4);
}

TEST_F(SimMachineTest, ProcessIdsAreMultiplesOfFourAndReusedOnlyOnRequest) {
  const auto a = machine().start_process({.exe_name = "a.exe"});
  const auto b = machine().start_process({.exe_name = "b.exe"});
  EXPECT_EQ(a % 4, 0u);
  // Between them, a's main thread took the next id of the shared pool.
  EXPECT_EQ(b, a + 8);
  machine().exit_process(a);
  EXPECT_NE(machine().start_process({.exe_name = "c.exe"}), a);
}

TEST_F(SimMachineTest, AnOpenHandleOutlivesItsProcess) {
  auto& procs = platform().processes;
  const auto pid = machine().start_process({.exe_name = "game.exe", .image_path = "C:\\g.exe"});
  auto h = procs.open_process(pid, kProcessQueryLimitedInformation);
  ASSERT_TRUE(h);
  machine().exit_process(pid);
  EXPECT_TRUE(procs.process_times(*h));
  EXPECT_EQ(procs.open_process(pid, kProcessQueryLimitedInformation).error().code, win32::kInvalidParameter);
  EXPECT_TRUE(procs.close_handle(*h));
}

TEST_F(SimMachineTest, ExitingAProcessTakesItsWindows) {
  machine().exit_process(7240);
  const auto s = machine().state();
  EXPECT_FALSE(s.foreground_window);
  for (const auto& w : s.windows) EXPECT_NE(w.pid, 7240u);
}

// The machine names its folders as Windows does, and each is the host folder the
// test reads behind it.
TEST_F(SimMachineTest, TheProgramSeesTheMachinesFolders) {
  auto& env = platform().environment;
  EXPECT_EQ(env.get_var("APPDATA"), "C:\\Users\\Player\\AppData\\Roaming");
  EXPECT_EQ(host().host_file(*env.get_var("APPDATA")), host().appdata_folder());
  EXPECT_EQ(env.get_var("LOCALAPPDATA"), "C:\\Users\\Player\\AppData\\Local");
  EXPECT_EQ(env.get_var("ProgramFiles"), "C:\\Program Files");
  EXPECT_EQ(*env.temp_folder(), "C:\\Users\\Player\\AppData\\Local\\Temp\\");
  EXPECT_EQ(host().host_file(*env.temp_folder()), host().temp_folder());
  EXPECT_EQ(env.get_var("USERNAME"), "Player");
  env.unset_var("TMP");
  env.set_var("TEMP", "D:\\t");
  EXPECT_EQ(*env.temp_folder(), "D:\\t\\");
  env.unset_var("TEMP");
  EXPECT_EQ(*env.temp_folder(), "C:\\Users\\Player\\");
  // Known folders come from the profile, not from the variables.
  env.set_var("APPDATA", "D:\\moved");
  EXPECT_EQ(*env.known_folder(KnownFolder::RoamingAppData), "C:\\Users\\Player\\AppData\\Roaming");
  EXPECT_EQ(*env.known_folder(KnownFolder::Documents), "C:\\Users\\Player\\Documents");
  EXPECT_TRUE(testing::host_file_exists(host().host_file(*env.known_folder(KnownFolder::Startup))));
}

// Every path the program names resolves on the machine's one drive, as Windows
// resolves it: nothing reaches a host file outside the machine, and the forms Windows
// refuses fail with its codes.
TEST_F(SimMachineTest, PathsResolveOnTheMachinesDriveOnly) {
  const std::string root = host().root();
  testing::write_host_file(root + "/Users/Player/Documents/kept.txt", "kept");
  struct Case {
    const char* path;
    std::string host;  // where it lands; empty when refused
    std::uint32_t refused = 0;
  };
  const Case cases[] = {
      {"C:\\Users\\Player\\Documents\\kept.txt", root + "/Users/Player/Documents/kept.txt"},
      {"c:/Users/Player/Documents/kept.txt", root + "/Users/Player/Documents/kept.txt"},
      {"\\\\?\\C:\\Users\\Player\\Documents\\kept.txt", root + "/Users/Player/Documents/kept.txt"},
      // ".." stops at the drive's root, as GetFullPathNameW takes it.
      {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
      {"C:\\Users\\..\\..\\..\\Users\\Player\\Documents\\kept.txt", root + "/Users/Player/Documents/kept.txt"},
      // A path without a drive is on the current drive; so is a relative one.
      {"/etc/passwd", root + "/etc/passwd"},
      {"\\etc\\passwd", root + "/etc/passwd"},
      {"etc/passwd", root + "/etc/passwd"},
      {"C:etc\\passwd", root + "/etc/passwd"},
      // An empty name names nothing.
      {"", "", win32::kPathNotFound},
      // The extended-length form is taken literally.
      {"\\\\?\\C:\\Users\\Player\\Documents/kept.txt", "", win32::kInvalidName},
      {"\\\\?\\C:\\Users\\..\\Player\\Documents\\kept.txt", "", win32::kInvalidName},
      {"\\\\?\\C:/Users", "", win32::kInvalidName},
      {"\\\\?\\D:\\data", "", win32::kPathNotFound},
      {"\\\\?\\UNC\\server\\share\\x", "", win32::kBadNetPath},
      {"D:\\data\\x.txt", "", win32::kPathNotFound},
      {"\\\\server\\share\\x.txt", "", win32::kBadNetPath},
      {"//server/share/x.txt", "", win32::kBadNetPath},
      {"\\\\.\\PhysicalDrive0", "", win32::kFileNotFound},
  };
  for (const Case& c : cases) {
    const auto resolved = host_path_of(root, c.path);
    if (c.refused) {
      ASSERT_FALSE(resolved) << c.path;
      EXPECT_EQ(resolved.error().code, c.refused) << c.path;
      EXPECT_EQ(platform().files.metadata(c.path).error().code, c.refused) << c.path;
    } else {
      ASSERT_TRUE(resolved) << c.path;
      EXPECT_EQ(*resolved, c.host) << c.path;
    }
  }
  EXPECT_EQ(*host_path_of(root, root + "/Users/Player/Documents/kept.txt"), root + "/Users/Player/Documents/kept.txt");
  // A host name that leaves the machine's folder is a name on its drive again.
  const std::string climbed = *host_path_of(root, root + "/Users/../../../etc/passwd");
  EXPECT_TRUE(climbed.starts_with(root + "/") && climbed.ends_with("/etc/passwd")) << climbed;
  EXPECT_EQ(*host_path_of(root, "/usr/bin/tool", "/usr/bin/tool"), "/usr/bin/tool");
  EXPECT_EQ(*host_path_of(root, "/usr/bin/other", "/usr/bin/tool"), root + "/usr/bin/other");

  // Through the file system: a write by an escaping name lands inside the machine.
  ASSERT_TRUE(platform().files.write_whole("C:\\..\\escaped.txt", std::span<const char>("x", 1)));
  EXPECT_TRUE(testing::host_file_exists(root + "/escaped.txt"));
  EXPECT_EQ(platform().files.read_file("\\\\?\\C:\\Users\\Player\\Documents\\kept.txt").value_or(""), "kept");
  EXPECT_EQ(platform().files.read_file("\\\\?\\C:\\Users\\Player/Documents\\kept.txt").error().code, win32::kInvalidName);
  EXPECT_EQ(platform().directories.list("\\\\?\\C:\\Users/Player").error().code, win32::kInvalidName);
  EXPECT_EQ(*platform().files.final_path("C:\\Users\\Player\\Documents\\..\\Documents\\kept.txt"),
            "\\\\?\\C:\\Users\\Player\\Documents\\kept.txt");
}

// Variable names match in any case, and the Windows folder is named as the machine's
// image paths name it, so a file the program reaches through it is the machine's file.
TEST_F(SimMachineTest, TheWindowsFolderHasTheImagePathsForm) {
  auto& env = platform().environment;
  EXPECT_EQ(env.get_var("WINDIR"), "C:\\Windows");
  EXPECT_EQ(env.get_var("windir"), env.get_var("SYSTEMROOT"));
  env.set_var("Temp", "/t");
  EXPECT_EQ(env.get_var("TEMP"), "/t");
  env.unset_var("temp");
  EXPECT_FALSE(env.get_var("TEMP"));

  const std::string explorer = *env.get_var("WINDIR") + "\\explorer.exe";
  ASSERT_TRUE(platform().files.write_whole(explorer, std::span<const char>("MZ", 2)));
  EXPECT_TRUE(testing::host_file_exists(host().root() + "/Windows/explorer.exe"));
  EXPECT_EQ(*platform().files.read_file("c:/Windows/explorer.exe"), "MZ");
  auto listed = platform().directories.list("C:\\Windows");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::ranges::any_of(*listed, [](const DirectoryEntry& e) { return e.name == "explorer.exe"; }));
  // Another drive is not on this machine.
  EXPECT_FALSE(platform().files.metadata("D:\\Windows\\explorer.exe"));
}

TEST(FaultPlan, ArmsFromTextAndFiresInOrder) {
  FaultPlan plan;
  plan.arm_from_text("MoveFileExW=5,WriteFile=112@1,,ReadFile=0x20");
  EXPECT_EQ(plan.check("MoveFileExW"), 5u);
  EXPECT_EQ(plan.check("MoveFileExW"), std::nullopt);
  EXPECT_EQ(plan.check("WriteFile"), std::nullopt);  // one call passes first
  EXPECT_EQ(plan.check("WriteFile"), 112u);
  EXPECT_EQ(plan.check("ReadFile"), 32u);
  EXPECT_EXIT(
      {
        plan.arm_from_text("crash:FlushFileBuffers");
        plan.check("FlushFileBuffers");
      },
      ::testing::ExitedWithCode(kCrashExitCode), "");
}

// The programs a machine seeded from its profile runs have their files on its drive.
TEST_F(SimMachineTest, AFreshMachineHasTheFilesOfTheProgramsItRuns) {
  for (const char* file : {"/Program Files (x86)/Steam/steam.exe", "/Windows/explorer.exe",
                           "/Users/Player/AppData/Local/Discord/app-1.0.9163/Discord.exe"})
    EXPECT_TRUE(testing::host_file_exists(root_ + file)) << file;
}

// Every process of a machine knows the program's own file by the path the machine
// lists the program under: the one that made the machine, a later one that has not
// read the store yet, and both again on the machine made afresh from a profile that
// lists the program elsewhere.
TEST(SimMachineProgram, EveryProcessKnowsTheProgramsOwnFileByItsListedPath) {
  const std::string root = testing::make_scratch_folder("SimMachineProgram.listed-path");
  const std::string own = testing::make_scratch_folder("SimMachineProgram.own") + "/kova";
  testing::write_host_file(own, "the program's own file");
  const auto listed_at = [](const std::string& path) {
    auto state = decode_machine_state(default_machine_profile());
    if (state) state->program.image_path = path;
    return state;
  };
  struct Case {
    const char* what;
    const char* listed;
    bool fresh_store;
  };
  const Case cases[] = {
      {"the process that makes the machine", "C:\\Kova\\kova.exe", true},
      {"a later process", "C:\\Kova\\kova.exe", false},
      {"a process on the machine made afresh", "C:\\Tools\\brumel.exe", true},
      {"a later process on the machine made afresh", "C:\\Tools\\brumel.exe", false},
  };
  const char* before = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fresh_store) {
      for (const char* file : {"/machine.db", "/machine.db-wal", "/machine.db-shm"})
        std::filesystem::remove(root + file);
    }
    auto seed = listed_at(c.listed);
    ASSERT_TRUE(seed);
    auto host = SimHost::open({.root = root, .seed = std::move(*seed), .executable = own});
    ASSERT_TRUE(host) << host.error().message;
    Platform& platform = (*host)->platform();
    // The file comes first: the path it names is known before anything else asks.
    EXPECT_EQ(platform.files.read_file(c.listed).value_or(""), "the program's own file");
    EXPECT_EQ(platform.children.current_executable().value_or(""), c.listed);
    if (before && std::string_view(before) != c.listed) {
      EXPECT_FALSE(platform.files.read_file(before));
    }
    before = c.listed;
  }
  testing::remove_tree(root);
  testing::remove_tree(std::filesystem::path(own).parent_path().string());
}

}  // namespace
}  // namespace kova::platform::sim

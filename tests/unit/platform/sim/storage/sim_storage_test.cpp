// The machine's volumes, reparse points and access lists: kept in its store, so every process and
// every restart finds them as they were left; and file times another program sets.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimStorageTest : public testing::SimTest {
 protected:
  std::string control(const std::string& request) {
    SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    return sim.handle(request);
  }
};

TEST_F(SimStorageTest, VolumesAndTagsSurviveARestart) {
  EXPECT_FALSE(is_control_error(control(R"({"op":"volume","letter":"e","free_bytes":100})")));
  ASSERT_TRUE(platform().files.create_directory("E:\\Data"));
  ASSERT_TRUE(platform().files.write_whole("E:\\Data\\f.bin", std::string(30, 'f')));
  EXPECT_FALSE(is_control_error(control(R"({"op":"reparse","path":"E:\\Data\\f.bin","kind":"cloud"})")));
  restart();
  EXPECT_EQ(platform().files.free_bytes_for_caller("E:\\Data").value_or(0), 70u);
  auto tagged = platform().files.attributes_no_follow("e:\\data\\F.BIN");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->reparse_tag, kReparseTagCloud);
  EXPECT_TRUE(tagged->is_reparse_point());
  // Moving between volumes is refused; a deleted entry keeps no tag.
  EXPECT_EQ(platform().files.rename("E:\\Data\\f.bin", "C:\\f.bin", false).error().code, win32::kNotSameDevice);
  ASSERT_TRUE(platform().files.delete_file("E:\\Data\\f.bin"));
  ASSERT_TRUE(platform().files.write_whole("E:\\Data\\f.bin", std::string_view("x")));
  EXPECT_FALSE(platform().files.attributes_no_follow("E:\\Data\\f.bin")->is_reparse_point());
}

TEST_F(SimStorageTest, AWriteProtectedVolumeRefusesChangesButReads) {
  ASSERT_FALSE(is_control_error(control(R"({"op":"volume","letter":"R","free_bytes":100})")));
  ASSERT_TRUE(platform().files.write_whole("R:\\keep.txt", std::string_view("kept")));
  ASSERT_FALSE(is_control_error(control(R"({"op":"volume","letter":"R","read_only":true})")));
  EXPECT_EQ(platform().files.write_whole("R:\\new.txt", std::string_view("x")).error().code, win32::kWriteProtect);
  EXPECT_EQ(platform().files.create_directory("R:\\d").error().code, win32::kWriteProtect);
  EXPECT_EQ(platform().files.read_file("R:\\keep.txt").value_or(""), "kept");
}

TEST_F(SimStorageTest, AnotherProgramSetsAFilesTimePastReadOnlySharingAndAWriteMovesIt) {
  ASSERT_TRUE(platform().files.write_whole("C:\\f.bin", std::string_view("x")));
  auto held = platform().files.open_read_shared("C:\\f.bin");
  ASSERT_TRUE(held);
  EXPECT_EQ(control(R"({"op":"file_time","path":"C:\\F.BIN","last_write":132000000000000000})"),
            R"({"path":"C:\\F.BIN","last_write":132000000000000000})");
  EXPECT_EQ(platform().files.handle_metadata(*held)->last_write_filetime, 132000000000000000u);
  ASSERT_TRUE(platform().files.close(*held));
  ASSERT_TRUE(platform().files.write_whole("C:\\f.bin", std::string_view("moved")));
  EXPECT_GT(platform().files.metadata("C:\\f.bin")->last_write_filetime, 132000000000000000u);
}

TEST_F(SimStorageTest, AnAdministratorsOnlyEntryIsNotReadableByTheDesktopUser) {
  FileSystem& files = platform().files;
  ASSERT_TRUE(files.create_directory("C:\\Shared"));
  ASSERT_TRUE(files.write_whole("C:\\Shared\\a.wav", std::string_view("a")));
  ASSERT_TRUE(files.write_whole("C:\\Shared\\b.wav", std::string_view("b")));
  EXPECT_TRUE(files.readable_by_desktop_user("C:\\Shared\\a.wav").value_or(false));
  // The folder's list holds for what is inside it; an entry's own list overrides it.
  EXPECT_EQ(control(R"({"op":"acl","path":"c:\\shared","readers":["Administrators","SYSTEM"]})"),
            R"({"path":"c:\\shared","readers":["Administrators","SYSTEM"],"desktop_user_reads":false})");
  ASSERT_FALSE(is_control_error(control(R"({"op":"acl","path":"C:\\Shared\\b.wav","readers":["BUILTIN\\Users"]})")));
  restart();
  EXPECT_FALSE(platform().files.readable_by_desktop_user("C:\\SHARED\\A.WAV").value_or(true));
  EXPECT_TRUE(platform().files.readable_by_desktop_user("C:\\Shared\\b.wav").value_or(false));
  ASSERT_FALSE(is_control_error(control(R"({"op":"acl","path":"C:\\Shared","readers":["Player"]})")));
  EXPECT_TRUE(platform().files.readable_by_desktop_user("C:\\Shared\\a.wav").value_or(false));
  EXPECT_EQ(platform().files.readable_by_desktop_user("C:\\Shared\\none.wav").error().code, win32::kFileNotFound);
  EXPECT_TRUE(is_control_error(control(R"({"op":"acl","path":"C:\\nothing","readers":[]})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"acl","path":"C:\\Shared","readers":"Users"})")));
}

// A folder the program makes for what it hands over: the desktop user's own programs
// can neither write, rename nor delete anything in it, across a restart, while the
// program itself can; the folder, unheld, goes as any of the user's entries would,
// and once it is gone its name carries no list.
TEST_F(SimStorageTest, AHandOverFolderRefusesTheUsersProgramsButNotTheProgram) {
  // The machine's files as the program meets them, again after the restart.
  const auto files = [this]() -> FileSystem& { return platform().files; };
  ASSERT_TRUE(files().create_directory("C:\\Work"));
  const auto user = [&](const std::string& action, const std::string& path, const std::string& extra = {}) {
    SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    sim.attach_files(&files(), host().program_files_folder());
    return sim.handle(R"({"op":"user_file","action":")" + action + R"(","path":)" +
                      json::write_compact(json::Value(path)) + extra + "}");
  };
  const auto refused_with = [](const std::string& answer, std::uint32_t code) {
    return is_control_error(answer) && answer.find("(code " + std::to_string(code) + ")") != std::string::npos;
  };
  {
    auto parent = files().hold_folder("C:\\Work");
    ASSERT_TRUE(parent);
    auto made = files().create_protected_folder_at(*parent, "handed");
    ASSERT_TRUE(made) << made.error().message;
    auto file = files().open_file_at(*made, "setup.exe", {.write = true}, {.read = true}, Disposition::create_new);
    ASSERT_TRUE(file);
    ASSERT_TRUE(files().close(*file));
    // Held, the folder itself is not renamed either.
    EXPECT_TRUE(refused_with(user("rename", "C:\\Work\\handed", R"(,"to":"C:\\Work\\moved")"), 32));
    ASSERT_TRUE(files().close(*made));
    ASSERT_TRUE(files().close(*parent));
  }
  restart();
  for (const auto& [action, extra] : std::vector<std::pair<std::string, std::string>>{
           {"write", R"(,"content":"planted")"},
           {"rename", R"(,"to":"C:\\Work\\handed\\old.exe")"},
           {"delete", ""}}) {
    EXPECT_TRUE(refused_with(user(action, "C:\\Work\\handed\\setup.exe", extra), 5)) << action;
  }
  EXPECT_TRUE(refused_with(user("write", "C:\\Work\\handed\\new.exe", R"(,"content":"planted")"), 5));
  EXPECT_TRUE(refused_with(user("rename", "C:\\Work\\a.txt", R"(,"to":"C:\\Work\\handed\\a.txt")"), 5));
  EXPECT_EQ(files().read_file("C:\\Work\\handed\\setup.exe").value_or("?"), "");
  // The user's own folder beside it takes the user's writes.
  EXPECT_FALSE(is_control_error(user("write", "C:\\Work\\a.txt", R"(,"content":"mine")")));
  // The program writes and removes there; the name made again is the user's like any other.
  ASSERT_TRUE(files().write_whole("C:\\Work\\handed\\setup.exe", std::string_view("MZ")));
  ASSERT_TRUE(files().delete_file("C:\\Work\\handed\\setup.exe"));
  EXPECT_FALSE(is_control_error(user("rename", "C:\\Work\\handed", R"(,"to":"C:\\Work\\moved")")));
  // Its list goes with it.
  EXPECT_TRUE(refused_with(user("write", "C:\\Work\\moved\\new.exe", R"(,"content":"planted")"), 5));
  ASSERT_TRUE(files().remove_directory("C:\\Work\\moved"));
  ASSERT_TRUE(files().create_directory("C:\\Work\\handed"));
  EXPECT_FALSE(is_control_error(user("write", "C:\\Work\\handed\\x.txt", R"(,"content":"mine")")));
}

TEST_F(SimStorageTest, RefusesRequestsItCannotCarryOut) {
  EXPECT_TRUE(is_control_error(control(R"({"op":"file_time","path":"C:\\nothing","last_write":1})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"file_time","path":"C:\\nothing","last_write":"now"})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"volume","letter":"DD","free_bytes":1})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"volume","letter":"G"})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"reparse","path":"C:\\nothing","kind":"cloud"})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"reparse","path":"C:\\j","kind":"junction","target":"C:\\nothing"})")));
  EXPECT_TRUE(is_control_error(control(R"({"op":"reparse","path":"C:\\j","kind":"symlink"})")));
}

}  // namespace
}  // namespace kova::platform::sim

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

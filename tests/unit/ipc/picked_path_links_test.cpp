// A path the user picked, then turned into a link before the program opens it: a
// process of the same user, not elevated, replaces a folder of the picked path with a
// junction to a system folder, or puts a link at the file's own name. The elevated
// program then neither writes nor replaces anything there: every write of a picked
// path is refused with the same message and leaves the link's target as it was.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "json/json.h"
#include "platform/picked_file.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

constexpr const char* kSub = "C:\\Users\\Player\\Documents\\Sub";
constexpr const char* kSystem = "C:\\Windows\\System32";

class PickedPathLinksTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    write_host_file(std::string(kSystem) + "\\kernel32.dll", "system");
    system_before_ = system_names();
  }
  void pick_to_save(const std::string& path) {
    host().dialogs().queue_answer(path);
    ASSERT_EQ(invoke("dialog.save", R"({"options": {}})").json, json::write_compact(json::Value(path)));
  }
  // After the pick, `Sub` goes and a junction to the system folder takes its name.
  void turn_sub_into_junction() {
    std::filesystem::remove_all(host().host_file(kSub));
    control_machine(json::write_compact(
        json::Value::object({{"op", "reparse"}, {"path", kSub}, {"kind", "junction"}, {"target", kSystem}})));
  }
  std::set<std::string> system_names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(kSystem)))
      names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> system_before_;
};

struct WriteCase {
  const char* command;
  const char* file;  // in `Sub`
  std::function<std::string(const std::string& path)> body;
};

std::vector<WriteCase> picked_writes() {
  return {
      {"fs.write_text_file", "plan.pow",
       [](const std::string& path) {
         return json::write_compact(json::Value::object({{"path", path}, {"contents", "<plan/>"}}));
       }},
      {"export_presentmon_diagnostic", "diag.json",
       [](const std::string& path) {
         return json::write_compact(
             json::Value::object({{"path", path}, {"report", json::Value::map({{"game_id", "g1"}})}}));
       }},
  };
}

TEST_F(PickedPathLinksTest, AFolderTurnedIntoAJunctionAfterThePickIsNotWrittenThrough) {
  for (const WriteCase& c : picked_writes()) {
    const std::string picked = std::string(kSub) + "\\" + c.file;
    write_host_file(std::string(kSub) + "\\keep.txt", "");
    pick_to_save(picked);
    turn_sub_into_junction();
    const auto answer = invoke(c.command, c.body(picked));
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_NE(answer.json.find(platform::kPickedPathLinked), std::string::npos) << c.command << " " << answer.json;
    EXPECT_EQ(system_names(), system_before_) << c.command;
    std::filesystem::remove(host().host_file(kSub));
  }
}

TEST_F(PickedPathLinksTest, APickedFileThatBecameALinkIsNeitherFollowedNorReplaced) {
  const std::string target = std::string(kSystem) + "\\kernel32.dll";
  for (const WriteCase& c : picked_writes()) {
    const std::string picked = std::string("C:\\Users\\Player\\Documents\\") + c.file;
    pick_to_save(picked);
    make_host_symlink(host().host_file(target), host().host_file(picked));
    const auto answer = invoke(c.command, c.body(picked));
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_NE(answer.json.find(platform::kPickedPathLinked), std::string::npos) << c.command << " " << answer.json;
    EXPECT_TRUE(std::filesystem::is_symlink(host().host_file(picked))) << c.command << ": the link stays";
    EXPECT_EQ(read_host_file(target), "system");
  }
}

// A program of the user swaps the picked folder with a link to the system folder (a
// rename exchange, as a program outside the machine's own calls makes it: those refuse
// to rename a held folder) just before one step of the save, and swaps them back at
// the step after it. Every step is made in the folder the save checked, so nothing is
// made, replaced or left behind in the system folder, and no temporary file stays.
TEST_F(PickedPathLinksTest, AFolderSwappedForALinkDuringTheSaveGetsNothingThroughIt) {
  const std::string sub = host().host_file(kSub);
  const std::string swap = host().host_file("C:\\Users\\Player\\Documents\\Swap");
  const auto exchange = [&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
  };
  const struct {
    const char* step;
    const char* before;  // the operation the swap comes before, after `skip` of them
    int skip;
    const char* back_before;  // where it is swapped back; none: it stays swapped
    bool replace_fails;
  } steps[] = {
      {"the temporary file's create", "NtCreateFile", 0, "GetFinalPathNameByHandleW", false},
      {"the replace", "SetFileInformationByHandle", 0, "NtCreateFile", false},
      {"the temporary file's removal after a failed replace", "SetFileInformationByHandle", 1, nullptr, true},
  };
  for (const WriteCase& c : picked_writes())
    for (const auto& s : steps) {
      const std::string picked = std::string(kSub) + "\\" + c.file;
      write_host_file(std::string(kSub) + "\\keep.txt", "");
      std::filesystem::remove(swap);
      make_host_symlink(host().host_file(kSystem), swap);
      pick_to_save(picked);
      bool swapped = false;
      if (s.replace_fails) faults().fail_next("SetFileInformationByHandle", platform::win32::kWriteProtect);
      faults().act_before(
          s.before,
          [&] {
            swapped = true;
            exchange();
            if (s.back_before) faults().act_before(s.back_before, exchange);
          },
          s.skip);
      const auto answer = invoke(c.command, c.body(picked));
      faults().clear();
      if (std::filesystem::is_symlink(sub)) exchange();
      const std::string where = std::string(c.command) + ", swapped before " + s.step;
      EXPECT_TRUE(swapped) << where;
      EXPECT_EQ(answer.ok, !s.replace_fails) << where << ": " << answer.json;
      EXPECT_EQ(system_names(), system_before_) << where;
      for (const auto& e : std::filesystem::directory_iterator(sub))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << where << ": " << e.path();
      EXPECT_EQ(host_file_exists(picked), !s.replace_fails) << where;
      std::filesystem::remove(host().host_file(picked));
    }
}

// The same writes to the picked places as they stand take the text, on the system
// drive and on a second one, where many players keep their games and saves.
TEST_F(PickedPathLinksTest, ThePickedPathItselfIsWritten) {
  control_machine(R"({"op":"volume","letter":"D","free_bytes":1000000})");
  write_host_file(std::string(kSub) + "\\keep.txt", "");
  ASSERT_TRUE(platform().files.create_directory("D:\\Plans"));
  for (const std::string folder : {kSub, "D:\\Plans"})
    for (const WriteCase& c : picked_writes()) {
      const std::string picked = folder + "\\" + c.file;
      pick_to_save(picked);
      const auto answer = invoke(c.command, c.body(picked));
      EXPECT_TRUE(answer.ok) << c.command << " " << picked << " " << answer.json;
      EXPECT_TRUE(platform().files.metadata(picked)) << c.command << " " << picked;
    }
  EXPECT_TRUE(std::filesystem::exists(host().root() + "/volumes/D/Plans/plan.pow"));
  EXPECT_EQ(system_names(), system_before_);
}

// A user signed in with a cloud account keeps Documents in the synced folder, where
// every folder and file is a placeholder (a reparse point that redirects nothing): the
// saves go there as anywhere else, and a junction in that folder is still refused.
TEST_F(PickedPathLinksTest, ACloudSyncedFolderTakesTheWritesAndAJunctionInItDoesNot) {
  const std::string synced = "C:\\Users\\Player\\OneDrive";
  const std::string documents = synced + "\\Documents";
  const auto mark_cloud = [&](const std::string& placeholder) {
    control_machine(json::write_compact(json::Value::object({{"op", "reparse"}, {"path", placeholder}, {"kind", "cloud"}})));
  };
  write_host_file(documents + "\\keep.txt", "");
  mark_cloud(synced);
  mark_cloud(documents);
  for (const WriteCase& c : picked_writes()) {
    // A new file, and a placeholder of one that is there already.
    const std::string existing = documents + "\\synced-" + c.file;
    write_host_file(existing, "<old/>");
    mark_cloud(existing);
    for (const std::string& picked : {documents + "\\" + c.file, existing}) {
      pick_to_save(picked);
      const auto answer = invoke(c.command, c.body(picked));
      EXPECT_TRUE(answer.ok) << c.command << " " << picked << " " << answer.json;
      EXPECT_TRUE(host_file_exists(picked) && read_host_file(picked) != "<old/>") << c.command << " " << picked;
    }
  }

  const std::string linked = documents + "\\Linked";
  control_machine(json::write_compact(
      json::Value::object({{"op", "reparse"}, {"path", linked}, {"kind", "junction"}, {"target", kSystem}})));
  for (const WriteCase& c : picked_writes()) {
    const std::string picked = linked + "\\" + c.file;
    pick_to_save(picked);
    const auto answer = invoke(c.command, c.body(picked));
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_NE(answer.json.find(platform::kPickedPathLinked), std::string::npos) << c.command << " " << answer.json;
  }
  EXPECT_EQ(system_names(), system_before_);
}

}  // namespace
}  // namespace kova::testing

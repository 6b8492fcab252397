#include "storage/picked_save_notes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "support/sim_test.h"
#include "unit/storage/writer_process_test.h"

namespace kova::storage {
namespace {

using testing::host_file_exists;
using testing::write_host_file;

constexpr const char* kNotesFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel";
constexpr const char* kPlansFolder = "C:\\Users\\Player\\Documents\\Plans";

class PickedSaveNotesTest : public WriterProcessTest {
 protected:
  WriterIdentity ended() {
    WriterIdentity writer = started();
    EXPECT_TRUE(machine().exit_process(writer.pid));
    return writer;
  }
  // The note of `writer` naming `folder`, as a save writes it (`unique` stands for
  // its UUID): its path.
  std::string note(const WriterIdentity& writer, const std::string& folder, const std::string& unique = kTemporaryUuid) {
    const std::string path = std::string(kNotesFolder) + "\\" + tagged_prefix(kPickedSaveNotePrefix, writer) + unique;
    write_host_file(path, folder);
    return path;
  }
  Result<void> sweep() {
    return remove_ended_picked_saves(platform().files, platform().directories, platform().processes, kNotesFolder);
  }
};

// In the folder an ended writer's note names, only that writer's temporaries directly
// in it go, then the note; a running writer's note and all it names stay.
TEST_F(PickedSaveNotesTest, OnlyTheEndedWritersOwnTemporariesGoFromTheFolderItsNoteNames) {
  const WriterIdentity live = started();
  const WriterIdentity gone = ended();
  const WriterIdentity other = ended();
  const std::string live_folder = "C:\\Users\\Player\\Documents\\Live";
  struct Case {
    std::string path;
    bool kept;
  };
  const Case cases[] = {
      {std::string(kPlansFolder) + "\\" + temporary("plan.txt", gone), false},
      {std::string(kPlansFolder) + "\\" + temporary("plan.txt", live), true},
      {std::string(kPlansFolder) + "\\" + temporary("plan.txt", other), true},  // no note of its writer names the folder
      {std::string(kPlansFolder) + "\\.plan.txt." + kTemporaryUuid + ".tmp", true},      // no writer named
      {std::string(kPlansFolder) + "\\plan.txt", true},
      {std::string(kPlansFolder) + "\\Deeper\\" + temporary("plan.txt", gone), true},  // only the folder itself
      {live_folder + "\\" + temporary("plan.txt", live), true},
  };
  for (const auto& c : cases) write_host_file(c.path, "x");
  const std::string gone_note = note(gone, kPlansFolder);
  const std::string live_note = note(live, live_folder);
  ASSERT_TRUE(sweep());
  for (const auto& c : cases) EXPECT_EQ(host_file_exists(c.path), c.kept) << c.path;
  EXPECT_FALSE(host_file_exists(gone_note));
  EXPECT_TRUE(host_file_exists(live_note));
}

// A note whose folder is gone, leads to another name or is no absolute folder goes
// without a removal anywhere; one whose folder cannot be read stays for a later
// start, and the sweep says why.
TEST_F(PickedSaveNotesTest, ANoteThatLeadsNowhereGoesAndOneThatCannotBeFollowedStays) {
  const WriterIdentity gone = ended();
  const std::string elsewhere = "C:\\Users\\Player\\Elsewhere";
  const std::string kept_temporary = elsewhere + "\\" + temporary("plan.txt", gone);
  write_host_file(kept_temporary, "x");
  std::filesystem::create_directories(testing::host_file_under(root_, "C:\\Users\\Player\\Documents"));
  control_machine(json::write_compact(
      json::Value::object({{"op", "reparse"}, {"path", kPlansFolder}, {"kind", "junction"}, {"target", elsewhere}})));
  const std::string notes[] = {note(gone, kPlansFolder, "a"), note(gone, "C:\\Users\\Player\\Missing", "b"),
                               note(gone, "relative", "c")};
  ASSERT_TRUE(sweep());
  EXPECT_TRUE(host_file_exists(kept_temporary));
  for (const auto& path : notes) EXPECT_FALSE(host_file_exists(path)) << path;

  const std::string unlisted = note(gone, elsewhere);
  faults().fail_next("GetFileInformationByHandleEx", platform::win32::kAccessDenied);
  const auto swept = sweep();
  ASSERT_FALSE(swept);
  EXPECT_NE(swept.error().message.find(elsewhere), std::string::npos) << swept.error().message;
  EXPECT_TRUE(host_file_exists(unlisted));
  EXPECT_TRUE(host_file_exists(kept_temporary));
  ASSERT_TRUE(sweep());
  EXPECT_FALSE(host_file_exists(kept_temporary));
  EXPECT_FALSE(host_file_exists(unlisted));
}

}  // namespace
}  // namespace kova::storage

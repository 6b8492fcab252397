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
  Result<std::vector<UnreachedPickedFolder>> sweep() {
    return remove_ended_picked_saves(platform().files, platform().processes, kNotesFolder);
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

// Every note of an ended writer, as the sweep finds it. A note that leads nowhere goes
// without a removal anywhere; an entry at a note's name that is a link, or a second name
// of another file, is no note: it goes unread, and what it leads to stays. A noted
// folder that cannot be reached or cleared now keeps its note, is answered with why,
// and fails nothing: it holds only temporaries.
TEST_F(PickedSaveNotesTest, EachNoteGoesOrWaitsForALaterStartAndNoneFailsTheSweep) {
  namespace fs = std::filesystem;
  const WriterIdentity gone = ended();
  const std::string elsewhere = "C:\\Users\\Player\\Elsewhere";
  const std::string kept_temporary = elsewhere + "\\" + temporary("plan.txt", gone);
  const std::string swept_temporary = std::string(kPlansFolder) + "\\" + temporary("plan.txt", gone);
  const std::string secret = "C:\\Users\\Player\\Private\\secret.txt";
  const std::string too_long = "C:\\Users\\Player\\Documents\\" + std::string(300, 'n');
  const std::string share = "\\\\NAS\\Plans";
  const auto error_text = [](std::uint32_t code) { return platform::os_error_text(platform::sys_error(code)); };
  struct Case {
    const char* what;
    std::function<std::string()> plant;  // the note's path
    bool kept;
    std::optional<std::string> reason;  // answered as unreached
  };
  const std::string junction = "C:\\Users\\Player\\Documents\\Junction";
  const Case cases[] = {
      {"a folder with the writer's temporary", [&] { return note(gone, kPlansFolder, "plain"); }, false, {}},
      {"a folder that became a junction", [&] { return note(gone, junction, "junction"); }, false, {}},
      {"a folder that is gone", [&] { return note(gone, "C:\\Users\\Player\\Missing", "missing"); }, false, {}},
      {"no absolute folder", [&] { return note(gone, "relative", "relative"); }, false, {}},
      {"a share that is offline", [&] { return note(gone, share, "share"); }, true, error_text(platform::win32::kBadNetPath)},
      // A stick pulled out answers "no such path" as a folder that is gone does.
      {"a folder on a drive that is away", [&] { return note(gone, "D:\\Plans", "away"); }, true,
       "所在驱动器 D:\\ 当前不在（" + error_text(platform::win32::kPathNotFound) + "）"},
      {"a name too long", [&] { return note(gone, too_long, "long"); }, true,
       error_text(platform::win32::kFilenameExcedRange)},
      {"a link to another file",
       [&] {
         const std::string path = note(gone, "", "link");
         fs::remove(host().host_file(path));
         testing::make_host_symlink(host().host_file(secret), host().host_file(path));
         return path;
       },
       false, {}},
      {"a second name of another file",
       [&] {
         const std::string path = note(gone, "", "hard");
         fs::remove(host().host_file(path));
         fs::create_hard_link(host().host_file(secret), host().host_file(path));
         return path;
       },
       false, {}},
  };
  write_host_file(kept_temporary, "x");
  write_host_file(secret, elsewhere);
  control_machine(json::write_compact(
      json::Value::object({{"op", "reparse"}, {"path", junction}, {"kind", "junction"}, {"target", elsewhere}})));
  for (const Case& c : cases) {
    write_host_file(swept_temporary, "x");
    const std::string path = c.plant();
    const auto swept = sweep();
    ASSERT_TRUE(swept) << c.what << ": " << swept.error().message;
    EXPECT_EQ(host_file_exists(path), c.kept) << c.what;
    EXPECT_EQ(host_file_exists(swept_temporary), std::string(c.what) != cases[0].what) << c.what;
    EXPECT_TRUE(host_file_exists(kept_temporary)) << c.what << ": nothing removed through a link";
    EXPECT_EQ(testing::read_host_file(secret), elsewhere) << c.what;
    if (c.reason) {
      ASSERT_EQ(swept->size(), 1u) << c.what;
      EXPECT_EQ((*swept)[0].reason, *c.reason) << c.what;
      EXPECT_EQ(host_file_exists(path), true) << c.what;
      fs::remove(host().host_file(path));
    } else {
      EXPECT_EQ(*swept, std::vector<UnreachedPickedFolder>()) << c.what;
    }
  }

  // A temporary another program holds open now goes at a later start, its note kept till
  // then.
  const std::string waiting = note(gone, elsewhere, "held");
  auto held = platform().files.open_read_shared(kept_temporary);
  ASSERT_TRUE(held);
  auto swept = sweep();
  ASSERT_TRUE(swept) << swept.error().message;
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ((*swept)[0].folder, elsewhere);
  EXPECT_TRUE(host_file_exists(waiting));
  EXPECT_TRUE(host_file_exists(kept_temporary));
  ASSERT_TRUE(platform().files.close(*held));
  swept = sweep();
  ASSERT_TRUE(swept) << swept.error().message;
  EXPECT_EQ(*swept, std::vector<UnreachedPickedFolder>());
  EXPECT_FALSE(host_file_exists(kept_temporary));
  EXPECT_FALSE(host_file_exists(waiting));
}

}  // namespace
}  // namespace kova::storage

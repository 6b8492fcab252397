// Handles with chosen access and sharing, moves and attribute reads, on every backend.
#include <set>
#include <vector>

#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/picked_file.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

constexpr FileRights kRead{.read = true};
constexpr FileRights kWrite{.write = true};
constexpr FileRights kRemove{.remove = true};
constexpr FileRights kReadWrite{.read = true, .write = true};
constexpr FileRights kAll{.read = true, .write = true, .remove = true};

class FileHandlesContract : public ContractTest {
 protected:
  FileSystem& files() { return platform().files; }
  std::string file_with(const std::string& name, std::string_view content) {
    const std::string path = in_scratch(name);
    EXPECT_TRUE(files().write_whole(path, content));
    return path;
  }
};

TEST_F(FileHandlesContract, ASecondOpenMeetsTheFirstHandlesSharing) {
  struct Case {
    FileRights first_access, first_share, second_access, second_share;
    bool opens;
  };
  const Case cases[] = {
      {kRead, kRead, kRead, kRead, true},
      {kRead, kRead, kWrite, kAll, false},               // the first denies writers
      {kRead, kReadWrite, kRemove, kAll, false},         // ... and deleters
      {kRead, kAll, kRemove, kAll, true},
      {kWrite, kAll, kRead, kRead, false},               // the second would deny the first's writes
      {kReadWrite, kAll, kReadWrite, kAll, true},
  };
  const std::string path = file_with("shared.bin", "data");
  for (const auto& c : cases) {
    auto first = files().open_file(path, c.first_access, c.first_share, Disposition::open_existing);
    ASSERT_TRUE(first);
    auto second = files().open_file(path, c.second_access, c.second_share, Disposition::open_existing);
    EXPECT_EQ(second.has_value(), c.opens);
    if (second) EXPECT_TRUE(files().close(*second));
    else EXPECT_EQ(second.error().code, win32::kSharingViolation);
    EXPECT_TRUE(files().close(*first));
  }
}

TEST_F(FileHandlesContract, DispositionsCreateOpenAndTruncate) {
  const std::string path = in_scratch("made.bin");
  EXPECT_EQ(files().open_file(path, kRead, kAll, Disposition::open_existing).error().code, win32::kFileNotFound);
  auto made = files().open_file(path, kReadWrite, kAll, Disposition::create_new);
  ASSERT_TRUE(made);
  EXPECT_EQ(files().write(*made, std::string_view("abcdef")).value_or(0), 6u);
  EXPECT_EQ(files().seek(*made, 2, SeekFrom::begin).value_or(99), 2u);
  auto copy = files().duplicate(*made);
  ASSERT_TRUE(copy);
  char buffer[8] = {};
  EXPECT_EQ(files().read(*copy, std::span<char>(buffer, sizeof buffer)).value_or(0), 4u);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_TRUE(files().close(*copy));
  EXPECT_TRUE(files().close(*made));
  EXPECT_EQ(files().open_file(path, kWrite, kAll, Disposition::create_new).error().code, win32::kFileExists);
  auto truncated = files().open_file(path, kWrite, kAll, Disposition::create_always);
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(files().close(*truncated));
  EXPECT_EQ(files().metadata(path)->size, 0u);
}

TEST_F(FileHandlesContract, MovesReplaceOnlyWhenAskedAndNotWhileAHolderForbids) {
  const std::string from = file_with("from.txt", "new");
  const std::string to = file_with("to.txt", "old");
  EXPECT_EQ(files().rename(from, to, false).error().code, win32::kAlreadyExists);
  auto held = files().open_file(to, kRead, kRead, Disposition::open_existing);
  ASSERT_TRUE(held);
  // A held target is access denied; a held source would be a sharing violation.
  EXPECT_EQ(files().rename(from, to, true).error().code, win32::kAccessDenied);
  EXPECT_TRUE(files().close(*held));
  ASSERT_TRUE(files().rename(from, to, true));
  EXPECT_EQ(files().read_file(to).value_or("?"), "new");
  // Folders move too.
  ASSERT_TRUE(files().create_directory(in_scratch("folder")));
  ASSERT_TRUE(files().rename(in_scratch("folder"), in_scratch("moved"), false));
  EXPECT_TRUE(files().metadata(in_scratch("moved"))->is_directory);
}

TEST_F(FileHandlesContract, AHandlesInformationIsWhatItsPathReports) {
  const std::string path = file_with("timed.bin", "twelve bytes");
  auto held = files().open_read_shared(path);
  ASSERT_TRUE(held);
  auto by_handle = files().handle_metadata(*held);
  auto by_path = files().metadata(path);
  ASSERT_TRUE(by_handle && by_path);
  EXPECT_EQ(by_handle->size, 12u);
  EXPECT_EQ(by_handle->last_write_filetime, by_path->last_write_filetime);
  EXPECT_GT(by_handle->last_write_filetime, kFiletimeUnixEpoch);
  // A duplicate is the same open file.
  auto copy = files().duplicate(*held);
  ASSERT_TRUE(copy);
  EXPECT_EQ(files().handle_metadata(*copy)->last_write_filetime, by_handle->last_write_filetime);
  EXPECT_TRUE(files().close(*copy));
  EXPECT_TRUE(files().close(*held));
}

TEST_F(FileHandlesContract, AttributesTellFoldersFilesAndWhatIsMissing) {
  const std::string file = file_with("plain.txt", "x");
  auto folder = files().attributes_no_follow(scratch());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_directory());
  EXPECT_FALSE(folder->is_reparse_point());
  auto plain = files().attributes_no_follow(file);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->is_directory());
  EXPECT_EQ(plain->reparse_tag, 0u);
  EXPECT_EQ(files().attributes_no_follow(in_scratch("missing")).error().code, win32::kFileNotFound);
  EXPECT_EQ(files().attributes_no_follow(in_scratch("missing\\below")).error().code, win32::kPathNotFound);
  auto free_bytes = files().free_bytes_for_caller(scratch());
  ASSERT_TRUE(free_bytes);
  EXPECT_GT(*free_bytes, 0u);
}

// The entry opened as itself for appending: a plain file of one name, every write at
// its end, and the handle's final path in its drive-letter form.
TEST_F(FileHandlesContract, AnEntryOpenedForAppendingIsItselfAndSaysWhereItIs) {
  const std::string path = file_with("append.log", "a");
  for (const char* more : {"b", "c"}) {
    auto file = files().open_append_no_follow(path);
    ASSERT_TRUE(file);
    auto entry = files().handle_metadata(*file);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->reparse_point);
    EXPECT_EQ(entry->link_count, 1u);
    EXPECT_TRUE(files().write(*file, std::string_view(more)));
    auto at = files().handle_final_path(*file);
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->starts_with("\\\\?\\")) << *at;
    EXPECT_TRUE(at->ends_with("\\append.log")) << *at;
    EXPECT_TRUE(files().close(*file));
  }
  EXPECT_EQ(files().read_file(path).value_or(""), "abc");
  auto made = files().open_append_no_follow(in_scratch("new.log"));
  ASSERT_TRUE(made);
  EXPECT_TRUE(files().close(*made));
  EXPECT_EQ(files().metadata(in_scratch("new.log"))->size, 0u);
}

// A picked file as the system names it: the handle it is held by is at the path
// picked (its final path), and at no other.
TEST_F(FileHandlesContract, APickedFileIsHeldAsItself) {
  const std::string path = file_with("picked.txt", "old");
  EXPECT_TRUE(refuse_linked_levels(files(), path));
  auto held = hold_picked_file(files(), path);
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_TRUE(check_handle_at(files(), held->handle(), path));
  EXPECT_FALSE(check_handle_at(files(), held->handle(), in_scratch("other.txt")));
}

// What a write of a picked file relies on: a new file, checked where it is through its
// handle and still open, replaces the picked one.
TEST_F(FileHandlesContract, AnOpenNewFileReplacesAnother) {
  const std::string path = file_with("target.txt", "old");
  const std::string staged = in_scratch(".target.txt.new.tmp");
  auto file = files().create_new(staged);
  ASSERT_TRUE(file);
  EXPECT_TRUE(check_handle_at(files(), *file, staged));
  EXPECT_TRUE(files().write(*file, std::string_view("new")));
  ASSERT_TRUE(files().replace_file(staged, path));
  EXPECT_TRUE(files().close(*file));
  EXPECT_EQ(files().read_file(path).value_or(""), "new");
}

// What a write of a picked file relies on now: every folder of the path held from the
// drive down, and the file's steps made by name in the last one. While held, no folder
// of the path can be renamed or removed; once let go, it can.
TEST_F(FileHandlesContract, AHeldFolderTakesItsStepsByNameAndStaysWhereItIs) {
  ASSERT_TRUE(files().create_directory(in_scratch("held")));
  const std::string old_file = in_scratch("held\\a.txt");
  ASSERT_TRUE(files().write_whole(old_file, std::string_view("old")));
  {
    auto held = HeldFolders::hold(files(), in_scratch("held"));
    ASSERT_TRUE(held) << held.error().message;
    const FileHandle at = held->folder();
    auto made = files().open_file_at(at, "b.txt", kWrite, kAll, Disposition::create_new);
    ASSERT_TRUE(made);
    EXPECT_EQ(files().write(*made, std::string_view("bee")).value_or(0), 3u);
    EXPECT_TRUE(files().close(*made));
    EXPECT_EQ(files().open_file_at(at, "B.TXT", kWrite, kAll, Disposition::create_new).error().code,
              win32::kFileExists);
    EXPECT_FALSE(files().attributes_at(at, "b.txt")->is_directory());
    std::set<std::string> names;
    for (const auto& entry : files().list_at(at).value_or(std::vector<DirectoryEntry>{})) names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));

    EXPECT_EQ(files().rename_at(at, "b.txt", "a.txt", false).error().code, win32::kAlreadyExists);
    // The rename is written through: its flush answers too.
    auto renamed = files().rename_at(at, "b.txt", "a.txt", true);
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(files().read_file(old_file).value_or(""), "bee");
    EXPECT_EQ(files().hold_folder_at(at, "a.txt").error().code, win32::kDirectory);
    for (const char* not_one_name : {"", "..", "x\\a.txt"})
      EXPECT_EQ(files().open_file_at(at, not_one_name, kRead, kAll, Disposition::open_existing).error().code,
                win32::kInvalidName)
          << not_one_name;
    ASSERT_TRUE(files().delete_at(at, "a.txt"));
    EXPECT_TRUE(is_not_found(files().attributes_at(at, "a.txt").error()));

    // A folder made in the held one, then held below it as its new last level.
    ASSERT_TRUE(files().create_directory_at(at, "sub"));
    EXPECT_EQ(files().create_directory_at(at, "SUB").error().code, win32::kAlreadyExists);
    EXPECT_TRUE(files().attributes_at(at, "sub")->is_directory());
    ASSERT_TRUE(held->enter("sub"));
    auto below = files().open_file_at(held->folder(), "c.txt", kWrite, kAll, Disposition::create_new);
    ASSERT_TRUE(below);
    EXPECT_TRUE(files().close(*below));
    EXPECT_TRUE(files().metadata(in_scratch("held\\sub\\c.txt")));
    EXPECT_EQ(files().create_directory_at(held->folder(), "c.txt").error().code, win32::kAlreadyExists);
    EXPECT_FALSE(held->enter("c.txt"));
    ASSERT_TRUE(files().delete_at(held->folder(), "c.txt"));
    EXPECT_EQ(files().remove_directory(in_scratch("held\\sub")).error().code, win32::kSharingViolation);

    EXPECT_EQ(files().rename(in_scratch("held"), in_scratch("moved"), false).error().code,
              win32::kSharingViolation);
    EXPECT_EQ(files().remove_directory(in_scratch("held")).error().code, win32::kSharingViolation);
  }
  ASSERT_TRUE(files().rename(in_scratch("held"), in_scratch("moved"), false));
  EXPECT_TRUE(files().remove_directory(in_scratch("moved\\sub")));
  EXPECT_TRUE(files().remove_directory(in_scratch("moved")));
  EXPECT_FALSE(HeldFolders::hold(files(), in_scratch("moved")));
}

// A folder of a held one takes a new name there with all it holds, as a staging folder
// is switched in under its final name; a name that is taken stays as it is.
TEST_F(FileHandlesContract, AFolderOfAHeldOneIsRenamedByNameWithWhatItHolds) {
  ASSERT_TRUE(files().create_directory(in_scratch("day")));
  ASSERT_TRUE(files().create_directory(in_scratch("day\\staging")));
  ASSERT_TRUE(files().write_whole(in_scratch("day\\staging\\take.wav"), std::string_view("take")));
  ASSERT_TRUE(files().create_directory(in_scratch("day\\taken")));
  auto held = HeldFolders::hold(files(), in_scratch("day"));
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(files().rename_at(held->folder(), "staging", "taken", false).error().code, win32::kAlreadyExists);
  auto renamed = files().rename_at(held->folder(), "staging", "final", false);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(files().read_file(in_scratch("day\\final\\take.wav")).value_or(""), "take");
  EXPECT_TRUE(is_not_found(files().attributes_at(held->folder(), "staging").error()));
  EXPECT_TRUE(files().attributes_at(held->folder(), "taken")->is_directory());
}

// What a save into a picked folder does: its temporary, still open for writing and
// shared with every access, takes the file's name in the held folder, written through.
TEST_F(FileHandlesContract, AFileStillOpenForWritingReplacesAnotherInAHeldFolder) {
  ASSERT_TRUE(files().create_directory(in_scratch("saved")));
  ASSERT_TRUE(files().write_whole(in_scratch("saved\\plan.txt"), std::string_view("old")));
  auto held = HeldFolders::hold(files(), in_scratch("saved"));
  ASSERT_TRUE(held) << held.error().message;
  auto staged = files().open_file_at(held->folder(), ".plan.txt.new.tmp", kWrite, kAll, Disposition::create_new);
  ASSERT_TRUE(staged);
  EXPECT_EQ(files().write(*staged, std::string_view("new plan")).value_or(0), 8u);
  EXPECT_TRUE(files().flush(*staged));
  auto renamed = files().rename_at(held->folder(), ".plan.txt.new.tmp", "plan.txt", true);
  EXPECT_TRUE(renamed) << renamed.error().message;
  EXPECT_TRUE(files().close(*staged));
  EXPECT_EQ(files().read_file(in_scratch("saved\\plan.txt")).value_or(""), "new plan");
  EXPECT_TRUE(is_not_found(files().attributes_at(held->folder(), ".plan.txt.new.tmp").error()));
}

// Windows renames no folder above an open file or folder, so a reader that opens the
// path again while its handle is open reaches the same file.
TEST_F(FileHandlesContract, NoFolderAboveAnOpenHandleIsRenamed) {
  ASSERT_TRUE(files().create_directory(in_scratch("outer")));
  ASSERT_TRUE(files().create_directory(in_scratch("outer\\inner")));
  const std::string file = in_scratch("outer\\inner\\take.wav");
  ASSERT_TRUE(files().write_whole(file, std::string_view("take")));
  {
    auto held = files().open_read_shared(file);
    ASSERT_TRUE(held);
    const ClosingFile closing{files(), *held};
    if (proves("rename_above_open_file")) {
      for (const char* folder : {"outer\\inner", "outer"}) {
        EXPECT_EQ(files().rename(in_scratch(folder), in_scratch("moved"), false).error().code, win32::kAccessDenied)
            << folder;
        EXPECT_EQ(files().move_no_replace(in_scratch(folder), in_scratch("moved")).error().code,
                  win32::kAccessDenied)
            << folder;
      }
    }
  }
  ASSERT_TRUE(files().rename(in_scratch("outer"), in_scratch("moved"), false));
  EXPECT_EQ(files().read_file(in_scratch("moved\\inner\\take.wav")).value_or(""), "take");
}

}  // namespace
}  // namespace kova::contract

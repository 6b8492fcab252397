// Files and folders as the system's code relies on them, on every backend.
#include <map>
#include <span>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// The span borrows the text and carries no terminator, so the text must outlive the call it is
// passed to.
std::span<const char> bytes_of(std::string_view text) { return {text.data(), text.size()}; }

// Drops the value and keeps the error, so results of different types fit the one SysResult<void>
// field of a case table.
template <class T>
SysResult<void> outcome(const SysResult<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

// Fixture for the file cases: files() reaches the backend under test, and write_new() gives a case
// its starting files through the same interface the case then checks.
class FilesContract : public ContractTest {
 protected:
  FileSystem& files() { return platform().files; }
  // Goes through create_new, so the path must not exist yet. An ASSERT in here leaves only this
  // helper: the calling test runs on, and its own checks then meet the missing file.
  void write_new(const std::string& path, std::string_view content) {
    auto file = files().create_new(path);
    ASSERT_TRUE(file) << path << ": " << file.error().code;
    auto written = files().write(*file, bytes_of(content));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, content.size());
    EXPECT_TRUE(files().flush(*file));
    // Closed before returning, so that no handle from the setup is open when a case replaces,
    // deletes or shares the file.
    EXPECT_TRUE(files().close(*file));
  }
};

TEST_F(FilesContract, ANewFileReadsBackAndItsNameCannotBeCreatedTwice) {
  const std::string path = in_scratch("document.json");
  write_new(path, "{\"a\":1}\r\n");
  EXPECT_EQ(files().read_file(path).value_or("?"), "{\"a\":1}\r\n");
  auto again = files().create_new(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, win32::kFileExists);
  auto meta = files().metadata(path);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->is_directory);
  // Seven characters of JSON plus CR and LF make 9: the line ending is stored as given, neither
  // shortened nor doubled.
  EXPECT_EQ(meta->size, 9u);
  // A FILETIME counts from 1601, so a time left at zero would fall before the Unix epoch and fail
  // here.
  EXPECT_GT(meta->last_write_filetime, kFiletimeUnixEpoch);
}

TEST_F(FilesContract, AReplaceTakesTheTargetsPlaceAndTheSourceIsGone) {
  const std::string target = in_scratch("state.json");
  const std::string temporary = in_scratch(".state.json.tmp");
  write_new(target, "old");
  write_new(temporary, "new");
  ASSERT_TRUE(files().replace_file(temporary, target));
  EXPECT_EQ(files().read_file(target).value_or("?"), "new");
  // The source name has to be free again, also because write_new creates it anew for the copy
  // below.
  EXPECT_EQ(files().metadata(temporary).error().code, win32::kFileNotFound);
  // A copy overwrites its target and keeps its source.
  write_new(temporary, "copied");
  ASSERT_TRUE(files().copy_file(temporary, target));
  EXPECT_EQ(files().read_file(target).value_or("?"), "copied");
  EXPECT_TRUE(files().metadata(temporary));
}

// A missing last name in an existing folder answers "file not found"; a missing folder on the way,
// or a missing folder that is listed, answers "path not found".
TEST_F(FilesContract, MissingFilesAndFoldersAnswerTheirCodes) {
  struct Case {
    const char* what;
    std::uint32_t code;
    SysResult<void> outcome;
  };
  const std::string missing = in_scratch("missing.txt");
  const std::string missing_folder = in_scratch("no-folder");
  // Each operation runs while this table is built; the loop below only looks at the stored
  // outcomes.
  const Case cases[] = {
      {"read", win32::kFileNotFound, outcome(files().read_file(missing))},
      {"delete", win32::kFileNotFound, files().delete_file(missing)},
      {"metadata", win32::kFileNotFound, outcome(files().metadata(missing))},
      {"create in a missing folder", win32::kPathNotFound,
       outcome(files().create_new(missing_folder + "\\a.txt"))},
      {"list", win32::kPathNotFound, outcome(platform().directories.list(missing_folder))},
  };
  for (const Case& c : cases) {
    // Stops the test on an unexpected success, since the error may be read only from a failed
    // result.
    ASSERT_FALSE(c.outcome) << c.what;
    EXPECT_EQ(c.outcome.error().code, c.code) << c.what;
    EXPECT_FALSE(c.outcome.error().message.empty())
        << c.what << ": the system's text comes with the code";
  }
}

TEST_F(FilesContract, FoldersAreCreatedOnceListedAndRemovedOnlyWhenEmpty) {
  const std::string folder = in_scratch("snapshots");
  ASSERT_TRUE(files().create_directory(folder));
  EXPECT_EQ(files().create_directory(folder).error().code, win32::kAlreadyExists);
  write_new(folder + "\\one.json", "1");
  ASSERT_TRUE(files().create_directory(folder + "\\inner"));
  auto entries = platform().directories.list(folder);
  ASSERT_TRUE(entries);
  // A map, so the order in which the backend lists the entries does not matter.
  std::map<std::string, bool> listed;
  for (const auto& e : *entries) listed[e.name] = e.is_directory;
  // The whole map is compared, so an extra entry such as "." or ".." fails as surely as a missing
  // one.
  EXPECT_EQ(listed, (std::map<std::string, bool>{{"inner", true}, {"one.json", false}}));
  EXPECT_TRUE(files().metadata(folder + "\\inner").value_or(FileMetadata{}).is_directory);
  // Tried while the folder still holds a file and a folder. Both are removed next, after which the
  // same call has to succeed.
  EXPECT_EQ(files().remove_directory(folder).error().code, win32::kDirNotEmpty);
  ASSERT_TRUE(files().delete_file(folder + "\\one.json"));
  ASSERT_TRUE(files().remove_directory(folder + "\\inner"));
  EXPECT_TRUE(files().remove_directory(folder));
}

TEST_F(FilesContract, AppendsAddWholeWritesAndAWholeWriteStartsAgain) {
  const std::string log = in_scratch("startup.log");
  // Nothing creates the log beforehand, so the first append also has to make the file.
  ASSERT_TRUE(files().append_once(log, bytes_of("first\n")));
  ASSERT_TRUE(files().append_once(log, bytes_of("second\n")));
  EXPECT_EQ(files().read_file(log).value_or("?"), "first\nsecond\n");
  // The new text is shorter than the 13 bytes already there: a write that did not truncate would
  // leave "whole\nsecond\n".
  ASSERT_TRUE(files().write_whole(log, bytes_of("whole")));
  EXPECT_EQ(files().read_file(log).value_or("?"), "whole");
}

TEST_F(FilesContract, ASharedReadHandleReadsTheFileAndKeepsWritersOut) {
  const std::string path = in_scratch("held.bin");
  write_new(path, "0123456789");
  auto held = files().open_read_shared(path);
  ASSERT_TRUE(held);
  // Smaller than the 10-byte file, so that one read fills it and returns 4, starting from the
  // beginning of the file.
  char buffer[4];
  EXPECT_EQ(files().read(*held, buffer).value_or(0), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "0123");
  // The size asked through the handle is the whole file's, not the 6 bytes left after the read
  // above.
  EXPECT_EQ(files().handle_metadata(*held).value_or(FileMetadata{}).size, 10u);
  // Others still read it.
  EXPECT_EQ(files().read_file(path).value_or("?"), "0123456789");
  // The refusals are checked only on a machine that proves them. Both are tried while the handle
  // is still open, as the open handle is what causes them.
  if (proves("sharing_violation")) {
    EXPECT_EQ(files().delete_file(path).error().code, win32::kSharingViolation);
    EXPECT_EQ(files().write_whole(path, bytes_of("x")).error().code, win32::kSharingViolation);
  }
  // The handle has to go first: the delete below is the call that is refused while it is held.
  ASSERT_TRUE(files().close(*held));
  EXPECT_TRUE(files().delete_file(path));
}

// GetFinalPathNameByHandleW's drive-letter form is the verbatim one: "\\?\C:\...".
TEST_F(FilesContract, AFinalPathNamesTheFileInDriveLetterForm) {
  const std::string path = in_scratch("final.txt");
  write_new(path, "x");
  auto final_path = files().final_path(path);
  ASSERT_TRUE(final_path);
  // Only the end is compared, as the resolved folder part may be spelled differently from the path
  // passed in.
  EXPECT_TRUE(final_path->ends_with("\\final.txt")) << *final_path;
  EXPECT_TRUE(final_path->starts_with("\\\\?\\")) << *final_path;
  // The prefix takes positions 0 to 3 and the drive letter position 4, so ":\" stands at 5 and 6.
  // A network form would have other characters there.
  EXPECT_EQ(final_path->substr(5, 2), ":\\") << *final_path;
  EXPECT_EQ(files().final_path(in_scratch("none")).error().code, win32::kFileNotFound);
}

TEST_F(FilesContract, AFileWithoutAVersionResourceHasNone) {
  const std::string path = in_scratch("notes.txt");
  write_new(path, "no resources here");
  // Size 0 is the answer both for a file without the resource and, below, for a file that does not
  // exist; the size alone does not tell them apart.
  EXPECT_EQ(platform().file_versions.version_info_size(path), 0u);
  // The size is made up, since the query gives 0: asking for the data anyway has to fail rather
  // than return an empty block.
  EXPECT_FALSE(platform().file_versions.version_info(path, 64));
  EXPECT_EQ(platform().file_versions.version_info_size(in_scratch("missing.exe")), 0u);
}

TEST_F(FilesContract, ASystemLibraryCarriesItsFixedVersionRecord) {
  if (!proves("system_file_versions"))
    GTEST_SKIP() << "the machine's system files carry no version resources";
  const std::string kernel32 = platform().system_programs.system_directory() + "\\kernel32.dll";
  // The order matters: the size is asked first, the data is fetched with that size, and the values
  // are then looked up inside the data.
  const std::uint32_t size = platform().file_versions.version_info_size(kernel32);
  ASSERT_GT(size, 0u);
  auto data = platform().file_versions.version_info(kernel32, size);
  ASSERT_TRUE(data);
  // The path "\" names the root block, which holds the fixed record.
  auto fixed = platform().file_versions.query_value(*data, "\\");
  ASSERT_TRUE(fixed);
  // Also guards the four indexed bytes read below.
  ASSERT_EQ(fixed->size(), kFixedFileInfoBytes);
  // VS_FIXEDFILEINFO starts with its signature, 0xFEEF04BD.
  EXPECT_EQ((*fixed)[0] | (*fixed)[1] << 8 | (*fixed)[2] << 16 | std::uint32_t((*fixed)[3]) << 24,
            0xFEEF04BDu);
  // An unknown block is an absent value, not an empty one.
  EXPECT_EQ(platform().file_versions.query_value(*data, "\\NoSuchBlock"), std::nullopt);
}

}  // namespace
}  // namespace kova::contract

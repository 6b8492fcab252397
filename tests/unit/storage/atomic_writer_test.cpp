#include "storage/atomic_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/sim_test.h"

namespace kova::storage {
namespace {

using platform::win32::kAccessDenied;
using platform::win32::kDiskFull;
using testing::host_file_exists;
using testing::read_host_file;
using testing::write_host_file;

class AtomicWriterTest : public testing::SimTest {
 protected:
  AtomicWriter& writer() {
    if (!writer_) writer_ = std::make_unique<AtomicWriter>(platform().files, platform().directories, platform().random);
    return *writer_;
  }
  std::string target() { return root_ + "/docs/state.json"; }
  // A failure's text as the user reads it: the reason, then the document.
  static std::string naming(const std::string& message, const std::string& path) { return message + "（" + path + "）"; }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/docs"))
      if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<AtomicWriter> writer_;
};

TEST_F(AtomicWriterTest, WritesNewDocumentAndCreatesMissingFolders) {
  const std::string path = root_ + "/a/b/c/doc.json";
  ASSERT_TRUE(writer().write_text(path, "{\n  \"k\": 1\n}"));
  EXPECT_EQ(read_host_file(path), "{\n  \"k\": 1\n}");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c"));
}

TEST_F(AtomicWriterTest, TemporaryFileIsAHiddenSiblingNamedByAFreshUuid) {
  write_host_file(target(), "old");
  const std::uint8_t bytes[16] = {0x0b, 0x5e, 0x7c, 0x1a, 0x94, 0xd2, 0x0f, 0x6e,
                                  0xfa, 0x31, 0x2c, 0x7d, 0x9e, 0x4f, 0x1b, 0x60};
  host().random().queue(bytes);
  // A process that dies just before the rename leaves its temporary file behind.
  EXPECT_EXIT(
      {
        faults().crash_at("MoveFileExW");
        (void)writer().write_text(target(), "new");
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  EXPECT_EQ(leftovers(), std::vector<std::string>{".state.json.0b5e7c1a-94d2-4f6e-ba31-2c7d9e4f1b60.tmp"});
  EXPECT_EQ(read_host_file(target()), "old");
  // A leftover never blocks the next write: each call draws a new name (the bytes
  // queued for the crashed child are still queued here). That write removes it, and
  // only it: other documents' temporary files and names of another form stay.
  const std::vector<std::string> others{".other.json.0b5e7c1a-94d2-4f6e-ba31-2c7d9e4f1b60.tmp",
                                        ".state.json.not-a-uuid.tmp", "state.json.tmp"};
  for (const auto& other : others) write_host_file(root_ + "/docs/" + other, "x");
  host().random().clear_queue();
  ASSERT_TRUE(writer().write_text(target(), "new"));
  EXPECT_EQ(read_host_file(target()), "new");
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, others);
}

// Many documents in one folder: the folder is listed once, at the first write into it,
// and each document's first write removes its own leftovers from that listing, a
// leftover that could not be removed at its next write. The listing that fails after
// the first stands for any later one: none is needed.
TEST_F(AtomicWriterTest, AFolderIsListedOnceAndEachDocumentTakesItsOwnLeftovers) {
  const std::vector<std::string> documents{"a.json", "b.json", "c.json"};
  const auto leftover_of = [](const std::string& document) {
    return "." + document + ".0b5e7c1a-94d2-4f6e-ba31-2c7d9e4f1b60.tmp";
  };
  for (const auto& document : documents) write_host_file(root_ + "/docs/" + leftover_of(document), "x");
  write_host_file(root_ + "/docs/" + leftover_of("never.json"), "x");
  faults().fail_next("FindFirstFileW", kAccessDenied, 1);
  faults().fail_next("DeleteFileW", kAccessDenied, 1);  // b.json's leftover stays at first
  for (const auto& document : documents) ASSERT_TRUE(writer().write_text(root_ + "/docs/" + document, "{}"));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{leftover_of("b.json"), leftover_of("never.json")}));
  ASSERT_TRUE(writer().write_text(root_ + "/docs/b.json", "{}"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{leftover_of("never.json")});
}

// A save into a picked folder names the folder in a note in the data folder while its
// temporary may be there, and only then: none stays after a save or after one that
// failed and removed its temporary; one stays with a temporary that could not be
// removed, for the next start's sweep.
TEST_F(AtomicWriterTest, APickedSaveKeepsItsNoteOnlyWhileItsTemporaryMayBeThere) {
  const std::string folder = "C:\\Users\\Player\\Documents";
  const std::string picked = folder + "\\plan.txt";
  write_host_file(picked, "old");
  const auto in = [&](const std::string& machine_folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(testing::host_file_under(root_, machine_folder), ignored))
      if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().string());
    return names;
  };
  const auto notes = [&] { return in("C:\\Users\\Player\\AppData\\Roaming\\Brumel", ".picked-save-"); };
  AtomicWriter process_writer(platform());

  // The note itself is written in the data folder first, its rename the first one.
  std::vector<std::string> noted_during_rename;
  faults().act_before(
      "SetFileInformationByHandle",
      [&] {
        for (const auto& note : notes()) noted_during_rename.push_back(read_host_file(note));
      },
      1);
  ASSERT_TRUE(process_writer.write_picked_text(picked, "new"));
  EXPECT_EQ(noted_during_rename, std::vector<std::string>{folder});
  EXPECT_EQ(read_host_file(picked), "new");
  EXPECT_TRUE(notes().empty());

  faults().fail_next("WriteFile", kDiskFull, 1);  // the temporary's, after the note's
  EXPECT_FALSE(process_writer.write_picked_text(picked, "newer"));
  EXPECT_TRUE(in(folder, ".plan.txt.").empty());
  EXPECT_TRUE(notes().empty());

  // The rename and then the temporary's removal refused, after the note's rename.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kWriteProtect, 1);
  faults().fail_next("SetFileInformationByHandle", platform::win32::kWriteProtect);
  EXPECT_FALSE(process_writer.write_picked_text(picked, "newest"));
  EXPECT_EQ(in(folder, ".plan.txt.").size(), 1u);
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_EQ(read_host_file(picked), "new");
}

// Each step's failure: the message, and what the target holds afterwards.
struct StepFault {
  const char* name;
  const char* operation;
  std::uint32_t code;
  std::string message;
  bool target_has_new;
  friend void PrintTo(const StepFault& f, std::ostream* os) { *os << f.name; }
};

class AtomicWriterFaults : public AtomicWriterTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(AtomicWriterFaults, OldDocumentIntactOrNewOneCompleteNeverTorn) {
  const StepFault& f = GetParam();
  write_host_file(target(), "{\"old\": true}");
  faults().fail_next(f.operation, f.code);
  auto written = writer().write_text(target(), "{\"new\": true}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, naming(f.message, target()));
  EXPECT_EQ(read_host_file(target()), f.target_has_new ? "{\"new\": true}" : "{\"old\": true}");
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicWriterFaults,
    ::testing::Values(
        StepFault{"create", "CreateFileW", kAccessDenied, "拒绝访问。 (os error 5)", false},
        StepFault{"write", "WriteFile", kDiskFull, "磁盘空间不足。 (os error 112)", false},
        StepFault{"flush", "FlushFileBuffers", platform::win32::kWriteFault, "系统无法写入指定的设备。 (os error 29)",
                  false},
        StepFault{"replace", "MoveFileExW", kAccessDenied, "原子替换数据文件失败: 拒绝访问。 (0x80070005)", false},
        StepFault{"replace_unknown_code", "MoveFileExW", 0x4242, "原子替换数据文件失败: 0x80074242", false},
        StepFault{"read_back", "ReadFile", platform::win32::kSharingViolation,
                  "另一个程序正在使用此文件，进程无法访问。 (os error 32)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicWriterTest, ShortWritesAreContinuedUntilEveryByteIsOut) {
  faults().short_write_next(3);
  ASSERT_TRUE(writer().write_text(target(), "0123456789"));
  EXPECT_EQ(read_host_file(target()), "0123456789");
}

TEST_F(AtomicWriterTest, AWriteThatMovesNoBytesFailsAndLeavesTheOldDocument) {
  write_host_file(target(), "old");
  faults().short_write_next(0);
  auto written = writer().write_text(target(), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, naming(kShortWrite, target()));
  EXPECT_EQ(read_host_file(target()), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AtomicWriterTest, ReadBackThatDiffersIsReported) {
  faults().alter_next_read([](std::string s) { return s.substr(0, s.size() / 2); });
  auto written = writer().write_text(target(), "{\"complete\": true}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, naming(kReadBackMismatch, target()));
}

TEST_F(AtomicWriterTest, ACrashBetweenAnyTwoStepsNeverTearsTheTarget) {
  for (const char* step : {"CreateFileW", "WriteFile", "FlushFileBuffers", "MoveFileExW", "ReadFile"}) {
    write_host_file(target(), "{\"old\": true}");
    EXPECT_EXIT(
        {
          faults().crash_at(step);
          (void)writer().write_text(target(), "{\"new\": true, \"pad\": \"xxxxxxxxxxxxxxxx\"}");
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "")
        << step;
    const std::string after = read_host_file(target());
    EXPECT_TRUE(after == "{\"old\": true}" || after == "{\"new\": true, \"pad\": \"xxxxxxxxxxxxxxxx\"}")
        << step << ": " << after;
    for (const auto& tmp : leftovers()) std::filesystem::remove(root_ + "/docs/" + tmp);
  }
}

TEST_F(AtomicWriterTest, PathChecks) {
  EXPECT_EQ(writer().write_text("", "x").error().message, kNoParentFolder);
  EXPECT_EQ(writer().write_text("/", "x").error().message, naming(kNoParentFolder, "/"));
  // The folders are made before the name is looked at.
  EXPECT_EQ(writer().write_text(root_ + "/made/..", "x").error().message, naming(kInvalidFileName, root_ + "/made/.."));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/made"));
  EXPECT_EQ(writer().write_text(root_ + "/docs/\xff\xfe.json", "x").error().message, kInvalidFileName);
}

TEST_F(AtomicWriterTest, ReplacingAReadOnlyTargetOrAFolderFailsAndKeepsIt) {
  write_host_file(target(), "old");
  chmod(target().c_str(), 0444);
  auto written = writer().write_text(target(), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, naming("原子替换数据文件失败: 拒绝访问。 (0x80070005)", target()));
  EXPECT_EQ(read_host_file(target()), "old");
  EXPECT_TRUE(leftovers().empty());

  std::filesystem::create_directories(root_ + "/docs/folder.json");
  EXPECT_TRUE(writer().write_text(root_ + "/docs/folder.json", "x").error().message.starts_with(kReplaceFailedPrefix));
}

TEST_F(AtomicWriterTest, AFileWhereAFolderMustBeIsAnIoError) {
  write_host_file(root_ + "/blocker", "file");
  auto written = writer().write_text(root_ + "/blocker/doc.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            naming("当文件已存在时，无法创建该文件。 (os error 183)", root_ + "/blocker/doc.json"));
}

// A folder that is there but whose query fails (a scanner holds it) stops the write with
// that failure, not with "it exists".
TEST_F(AtomicWriterTest, AFolderWhoseQueryFailsStopsTheWriteWithThatFailure) {
  write_host_file(root_ + "/held/old.json", "{}");
  faults().fail_next("GetFileAttributesExW", platform::win32::kSharingViolation);
  auto written = writer().write_text(root_ + "/held/doc.json", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            naming(platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation)),
                   root_ + "/held/doc.json"));
  EXPECT_FALSE(host_file_exists(root_ + "/held/doc.json"));
}

TEST_F(AtomicWriterTest, ConcurrentWritersOfOneDocumentTakeTurns) {
  AtomicWriter& shared = writer();
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (!shared.write_text(target(), std::string(100 + t, static_cast<char>('a' + t)))) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string after = read_host_file(target());
  ASSERT_GE(after.size(), 100u);
  EXPECT_EQ(after, std::string(after.size(), after[0]));
}

// A virus scanner or a sync client holds the new file or the document for a moment:
// the process's writer waits it out on the machine's clock, for about a second in all.
struct HeldStep {
  const char* name;
  const char* operation;
  std::uint32_t code;
  int failures;  // the first calls of the operation that fail
  bool written;
  std::string message;  // when not written
  friend void PrintTo(const HeldStep& h, std::ostream* os) { *os << h.name; }
};

class AtomicWriterHeldFiles : public AtomicWriterTest, public ::testing::WithParamInterface<HeldStep> {
 protected:
  // A leftover of an earlier run, which the write removes first.
  std::string stale() { return root_ + "/docs/.state.json.0b5e7c1a-94d2-4f6e-ba31-2c7d9e4f1b60.tmp"; }
};

TEST_P(AtomicWriterHeldFiles, AHoldIsWaitedOutForAboutASecondAndNothingElseIs) {
  const HeldStep& h = GetParam();
  write_host_file(target(), "{\"old\": true}");
  write_host_file(stale(), "x");
  for (int i = 0; i < h.failures; ++i) faults().fail_next(h.operation, h.code);
  AtomicWriter process_writer(platform());
  const std::uint64_t before = clock_.monotonic_ns();
  auto written = process_writer.write_text(target(), "{\"new\": true}");
  const auto waited = std::chrono::nanoseconds(clock_.monotonic_ns() - before);
  if (h.written) {
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_host_file(target()), "{\"new\": true}");
    EXPECT_GT(waited, std::chrono::nanoseconds(0));
    EXPECT_LT(waited, std::chrono::milliseconds(200)) << "three short waits";
    EXPECT_TRUE(leftovers().empty());
    return;
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, naming(h.message, target()));
  EXPECT_EQ(read_host_file(target()), "{\"old\": true}");
  if (h.failures > 1) {
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_LE(waited, kPassingHoldBudget);
  } else {
    EXPECT_EQ(waited, std::chrono::nanoseconds(0)) << "another failure is answered at once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicWriterHeldFiles,
    ::testing::Values(
        HeldStep{"replace_after_three_sharing_violations", "MoveFileExW", platform::win32::kSharingViolation, 3, true},
        HeldStep{"replace_after_three_access_denied", "MoveFileExW", kAccessDenied, 3, true},
        HeldStep{"create_after_three_lock_violations", "CreateFileW", platform::win32::kLockViolation, 3, true},
        HeldStep{"stale_removal_after_three_sharing_violations", "DeleteFileW", platform::win32::kSharingViolation, 3,
                 true},
        HeldStep{"replace_held_past_the_bound", "MoveFileExW", platform::win32::kSharingViolation, 100, false,
                 "原子替换数据文件失败: 另一个程序正在使用此文件，进程无法访问。 (0x80070020)"},
        HeldStep{"create_held_past_the_bound", "CreateFileW", kAccessDenied, 100, false, "拒绝访问。 (os error 5)"},
        HeldStep{"replace_on_a_full_disk", "MoveFileExW", kDiskFull, 1, false,
                 "原子替换数据文件失败: 磁盘空间不足。 (0x80070070)"},
        HeldStep{"create_on_a_write_protected_drive", "CreateFileW", platform::win32::kWriteProtect, 1, false,
                 "介质受写入保护。 (os error 19)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::storage

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "games/probes/cpu_probe_journal.h"
#include "games/probes/process_priority_probe.h"
#include "games/runtime/hot_thread_kind.h"
#include "games/runtime/instance_keys.h"
#include "games/runtime/io_priority_kind.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/thread_priority_journal.h"
#include "games/runtime/write_attempts.h"
#include "games_fixture.h"
#include "json/json.h"
#include "support/sim_test.h"

namespace kova::games::runtime {
namespace {

class JournalFilesTest : public testing::SimTest {};

TEST_F(JournalFilesTest, PathKeysFoldOnlyWhatWindowsFoldsForThem) {
  auto& files = platform().files;
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Games\\A\\Game.EXE", "c:/games/a/game.exe", true},
      {"\\\\?\\\\\\?\\C:\\Games\\a.exe", "C:\\Games\\a.exe", true},
      {"C:\\Games\\\xc3\x89.exe", "C:\\Games\\\xc3\xa9.exe", false},
      {"C:\\Games\\a.exe", "C:\\Games\\a", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path_for_compare(files, c.a) == normalize_path_for_compare(files, c.b), c.same)
        << c.a << " | " << c.b;
  }
  EXPECT_EQ(normalize_path_for_compare(files, "\\\\?\\UNC\\Server\\Share\\g.exe"), "unc\\server\\share\\g.exe");
}

TEST_F(JournalFilesTest, AFileTheSystemHoldsComparesByItsFinalPath) {
  const std::string folder = root_ + "/games";
  testing::write_host_file(folder + "/real.exe", "x");
  testing::make_host_symlink(folder + "/real.exe", folder + "/link.exe");
  auto& files = platform().files;
  EXPECT_EQ(normalize_path_for_compare(files, folder + "/link.exe"), normalize_path_for_compare(files, folder + "/real.exe"));
}

TEST_F(JournalFilesTest, RemovingAJournalThatMayBeGone) {
  auto& files = platform().files;
  const std::string path = root_ + "/j.json";
  EXPECT_EQ(remove_file_if_present(files, path), std::nullopt);
  testing::write_host_file(path, "{}");
  faults().fail_next("DeleteFileW", platform::win32::kSharingViolation);
  auto locked = remove_file_if_present(files, path);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(remove_file_if_present(files, path), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A journal whose attributes cannot be read is not missing: it stays and the removal fails.
  testing::write_host_file(path, "{}");
  faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
  auto unreadable = remove_file_if_present(files, path);
  ASSERT_TRUE(unreadable);
  EXPECT_NE(unreadable->find("os error 5"), std::string::npos) << *unreadable;
  EXPECT_TRUE(std::filesystem::exists(path));
}

class JournalFoldersTest : public testing::GamesTest {};

// A journal folder that a scanner holds for a moment, or whose access list refuses the
// listing, may still hold journals: start-up recovery says so and leaves them as they
// are. Only a folder that is not there holds none.
TEST_F(JournalFoldersTest, OnlyAFolderThatIsNotThereHoldsNoJournals) {
  auto probe_recovery = [](const Result<void>& done) -> std::optional<std::string> {
    if (done) return std::nullopt;
    return done.error().message;
  };
  struct Kind {
    const char* name;
    std::string_view folder;
    std::function<std::optional<std::string>()> recover;
  };
  const Kind kinds[] = {
      {"I/O priority", kIoJournalFolder, [this] { return recover_io_priority_journal(context()).recovery_error; }},
      {"hot thread", kThreadPriorityJournalFolder,
       [this] { return recover_thread_priority_journal(context()).recovery_error; }},
      {"CPU plan probe", probes::kCpuProbeFolder,
       [&] {
         const probes::RuntimeWriteGuard held(state_.runtime_write_lock);
         return probe_recovery(probes::restore_cpu_probe_journal(context(), held));
       }},
      {"process priority probe", probes::kPriorityProbeFolder,
       [&] {
         const probes::RuntimeWriteGuard held(state_.runtime_write_lock);
         return probe_recovery(probes::restore_process_priority_probe_journal(platform(), held));
       }},
  };
  struct Fault {
    const char* name;
    std::uint32_t code;
    bool absent;
  };
  const Fault faults_on_listing[] = {
      {"no such folder", platform::win32::kPathNotFound, true},
      {"access denied", platform::win32::kAccessDenied, false},
      {"held by a scanner", platform::win32::kSharingViolation, false},
  };
  for (const Kind& kind : kinds) {
    const std::string folder = data_file(std::string(kind.folder));
    const std::string journal = folder + "\\g1-7-9.json";
    testing::write_host_file(journal, "{");
    for (const Fault& fault : faults_on_listing) {
      SCOPED_TRACE(std::string(kind.name) + ", " + fault.name);
      faults().fail_next("FindFirstFileW", fault.code);
      const std::optional<std::string> report = kind.recover();
      faults().clear();
      if (fault.absent) {
        EXPECT_EQ(report, std::nullopt);
      } else {
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->starts_with(folder + ": " + std::string(kJournalFolderUnreadable))) << *report;
        EXPECT_NE(report->find("(os error " + std::to_string(fault.code) + ")"), std::string::npos) << *report;
      }
      EXPECT_EQ(testing::read_host_file(journal), "{");
    }
  }
}

TEST(InstanceKeysTest, ObjectAndArrayFormsAndWhatTheyRefuse) {
  const auto key = json::decode_text<PriorityInstanceKey>(R"({"game_id":"g","pid":7,"creation_time":9,"x":1})");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (PriorityInstanceKey{"g", 7, 9}));
  EXPECT_EQ(json::decode_text<PriorityInstanceKey>(R"(["g",7,9])").value(), *key);
  const auto thread = json::decode_text<ThreadInstanceKey>(R"(["g",7,9,11,13])");
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->tid, 11u);
  for (const char* bad : {R"({"game_id":"g","pid":7})", R"({"game_id":"g","pid":7,"pid":7,"creation_time":9})",
                          R"({"game_id":"g","pid":4294967296,"creation_time":9})",
                          R"({"game_id":"g","pid":7,"creation_time":-1})", R"({"game_id":"g","pid":7.5,"creation_time":9})"}) {
    EXPECT_FALSE(json::decode_text<PriorityInstanceKey>(bad)) << bad;
  }
}

using Kind = ReassertDecision::Kind;

TEST(DecideReassertTest, AnOutsideChangeMustLastAndWritesAreSpaced) {
  WriteAttemptWindow window{std::nullopt, 90, {90}};
  EXPECT_EQ(decide_reassert(window, 100).kind, Kind::wait);
  EXPECT_EQ(window.drift_since, 100u);
  EXPECT_EQ(decide_reassert(window, 104).kind, Kind::wait);
  EXPECT_EQ(decide_reassert(window, 105).kind, Kind::reassert);
  // A write 2 s ago holds the next one back even after a long drift.
  record_reassert_write(window, 105);
  window.drift_since = 100;
  EXPECT_EQ(decide_reassert(window, 107).kind, Kind::wait);
  EXPECT_EQ(decide_reassert(window, 110).kind, Kind::reassert);
}

TEST(DecideReassertTest, SixWritesInAMinuteAreContendedUntilTheOldestAges) {
  WriteAttemptWindow window{50, 55, {10, 20, 30, 40, 50, 55}};
  EXPECT_EQ(decide_reassert(window, 60), (ReassertDecision{Kind::contended, 70}));
  EXPECT_EQ(decide_reassert(window, 70).kind, Kind::reassert);
  EXPECT_EQ(window.attempts.size(), 5u);
}

TEST(DecideReassertTest, AClockSetBackAgesNothing) {
  WriteAttemptWindow window = new_write_attempt_window(1000);
  EXPECT_EQ(window, (WriteAttemptWindow{std::nullopt, 1000, {1000}}));
  EXPECT_EQ(decide_reassert(window, 1050).kind, Kind::wait);
  EXPECT_EQ(decide_reassert(window, 500).kind, Kind::wait);
  EXPECT_EQ(window.attempts.size(), 1u);
  EXPECT_EQ(decide_reassert(window, 1054).kind, Kind::wait);
  EXPECT_EQ(decide_reassert(window, 1055).kind, Kind::reassert);
}

TEST(DecideReassertTest, TheContendedEndSaturates) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  WriteAttemptWindow window{top - 10, top - 1, {top - 6, top - 5, top - 4, top - 3, top - 2, top - 1}};
  EXPECT_EQ(decide_reassert(window, top), (ReassertDecision{Kind::contended, top}));
}

}  // namespace
}  // namespace kova::games::runtime

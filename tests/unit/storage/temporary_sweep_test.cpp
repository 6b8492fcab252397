#include "storage/temporary_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/atomic_writer.h"
#include "storage/process_identity.h"
#include "support/sim_test.h"
#include "unit/storage/writer_process_test.h"

namespace kova::storage {
namespace {

using testing::host_file_exists;
using testing::write_host_file;

constexpr const char* kUuid = WriterProcessTest::kTemporaryUuid;

// The sweeps walk held folders, which take the machine's own paths.
constexpr const char* kData = "C:\\Users\\Player\\data";
constexpr const char* kTemp = "C:\\Users\\Player\\temp";

std::string in(const std::string& folder, const std::string& name) {
  std::string path = folder + "\\" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class TemporarySweepTest : public WriterProcessTest {
 protected:
  Result<void> sweep() {
    return remove_ended_writers_temporaries(platform().files, platform().directories, platform().processes, kData);
  }
  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder)))
      out.push_back(e.path().filename().string());
    return out;
  }
};

// Only a temporary whose writer has ended goes: a running writer's stays, and so does
// every name the writer does not give a temporary with its identity.
TEST_F(TemporarySweepTest, RemovesOnlyTheTemporariesOfWritersThatHaveEnded) {
  const WriterIdentity live = started();
  WriterIdentity ended = started();
  ASSERT_TRUE(machine().exit_process(ended.pid));
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {temporary("doc.json", live), true},
      {temporary("doc.json", {live.pid, live.creation + 1}),
       false},  // its id went to another process
      {temporary("doc.json", ended), false},
      {"snapshots/deeper/" + temporary("a", ended), false},
      {std::string(".doc.json.") + kUuid + ".tmp",
       true},  // no identity: its document's next write sweeps it
      {"doc.json." + writer_identity_text(ended) + "." + kUuid + ".tmp", true},
      {".." + writer_identity_text(ended) + "." + kUuid + ".tmp", true},
      {".doc.json." + writer_identity_text(ended) + ".not-a-uuid.tmp", true},
      {".doc.json.x" + writer_identity_text(ended) + "." + kUuid + ".tmp", true},
  };
  for (const auto& c : cases) write_host_file(in(kData, c.name), "partial");
  ASSERT_TRUE(sweep());
  for (const auto& c : cases)
    EXPECT_EQ(host_file_exists(in(kData, c.name)), c.kept) << c.name;
}

TEST_F(TemporarySweepTest, AProcessListThatCannotBeTakenRemovesNothing) {
  WriterIdentity ended = started();
  ASSERT_TRUE(machine().exit_process(ended.pid));
  const std::string leftover = in(kData, temporary("doc.json", ended));
  write_host_file(leftover, "partial");
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  EXPECT_FALSE(sweep());
  EXPECT_TRUE(host_file_exists(leftover));
  // A data folder that was never made has nothing to sweep.
  EXPECT_TRUE(remove_ended_writers_temporaries(platform().files, platform().directories,
                                               platform().processes, in(kData, "none")));
}

// A writer given the process names its temporaries after it, and a later run's sweep
// of a document still takes both forms of name.
TEST_F(TemporarySweepTest, AWriterNamesItsTemporariesAfterItsProcess) {
  AtomicWriter writer(platform().files, platform().directories, platform().random,
                      platform().processes);
  const auto self = current_writer_identity(platform().processes);
  ASSERT_TRUE(self);
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  faults().fail_next("DeleteFileW", platform::win32::kAccessDenied);
  ASSERT_FALSE(writer.write_text(in(kData, "doc.json"), "new"));
  std::vector<std::string> left = names_in(kData);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(temporary_writer(left[0]), self) << left[0];
  ASSERT_TRUE(sweep());
  EXPECT_TRUE(host_file_exists(in(kData, left[0])));

  write_host_file(in(kData, std::string(".doc.json.") + kUuid + ".tmp"), "older form");
  AtomicWriter next_run(platform().files, platform().directories, platform().random, platform().processes);
  ASSERT_TRUE(next_run.write_text(in(kData, "doc.json"), "new"));
  left = names_in(kData);
  EXPECT_EQ(left, std::vector<std::string>{"doc.json"});
}

// In a shared folder only what carries one of the given prefixes and the identity of a
// writer that has ended goes, folders with everything in them; the rest stays.
TEST_F(TemporarySweepTest, RemovesTheTaggedFilesAndFoldersOfEndedWritersOnly) {
  const WriterIdentity live = started();
  WriterIdentity ended = started();
  ASSERT_TRUE(machine().exit_process(ended.pid));
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {tagged_prefix("kova-verified-update-", ended) + "a1B2c3", false},
      {tagged_prefix("kova-update-installer-", ended) + "x9y8z7/setup.exe", false},
      {tagged_prefix("kova-update-installer-", live) + "q1w2e3/setup.exe", true},
      {tagged_prefix("kova-verified-update-", WriterIdentity{live.pid, live.creation + 1}) + "r4t5y6", false},
      {"kova-verified-update-a1B2c3", true},  // no identity: nothing says its writer ended
      {tagged_prefix("kova-verified-update-", ended), true},  // nothing of the writer's own after it
      {tagged_prefix("other-program-", ended) + "a1B2c3", true},
      {"sub/" + tagged_prefix("kova-verified-update-", ended) + "a1B2c3", true},  // only the folder itself
  };
  for (const auto& c : cases) write_host_file(in(kTemp, c.name), "bytes");
  ASSERT_TRUE(remove_ended_writers_entries(platform().files, platform().directories, platform().processes,
                                           kTemp, {"kova-verified-update-", "kova-update-installer-"}));
  for (const auto& c : cases) EXPECT_EQ(host_file_exists(in(kTemp, c.name)), c.kept) << c.name;
  EXPECT_EQ(tagged_writer(tagged_prefix("p-", ended) + "x", "p-"), ended);
  EXPECT_EQ(temporary_writer(temporary_file_name("write-check", ended, kUuid)), ended);
}

// A name a peer expects carries no writer: at a start only that exact shape goes, and a
// file still held open stays for a later start.
TEST_F(TemporarySweepTest, AFixedNameLeftoverGoesOnlyInItsExactShape) {
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {"kova-live-player-verified-a1B2c3", false},
      {"kova-live-player-verified-Zz09yY", false},
      {"kova-live-player-verified-a1B2c", true},    // one short
      {"kova-live-player-verified-a1B2c3d", true},  // one over
      {"kova-live-player-verified-a1B2-3", true},
      {"kova-live-player-verified-a1B2c3.zip", true},
      {"other-kova-live-player-verified-a1B2c3", true},
  };
  for (const auto& c : cases) write_host_file(in(kTemp, c.name), "bytes");
  const std::string held_name = in(kTemp, "kova-live-player-verified-heLd01");
  write_host_file(held_name, "bytes");
  auto held = platform().files.open_file(held_name, {.read = true}, {.read = true}, platform::Disposition::open_existing);
  ASSERT_TRUE(held);
  ASSERT_TRUE(remove_fixed_name_leftovers(platform().files, platform().directories, kTemp,
                                          "kova-live-player-verified-", 6));
  for (const auto& c : cases) EXPECT_EQ(host_file_exists(in(kTemp, c.name)), c.kept) << c.name;
  EXPECT_TRUE(host_file_exists(held_name));
  ASSERT_TRUE(platform().files.close(*held));
}

}  // namespace
}  // namespace kova::storage

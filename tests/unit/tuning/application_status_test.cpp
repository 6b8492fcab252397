/*
 * Checks how the PL2 application record is written, read back and deleted on a simulated platform,
 * and how a file that may already be gone is removed. The record tests write one fixed record
 * through an atomic writer and load it through the same environment and file services, so a path
 * or format mismatch between the two sides shows up. APPDATA decides where the record lives; with
 * it unset, loading finds nothing and deletion reports an error. The removal test calls the
 * storage function directly, makes single system calls fail, and then looks at what is left on the
 * host disk.
 */
#include "tuning/power_limit/application_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/data_folder.h"
#include "support/sim_test.h"
#include "storage/file_removal.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

// A PL2 limit applied and read back: 250 W in place of 253 W at 1/8 W units.
const IntelPl2ApplicationStatus kActivePl2{1,
                                           true,
                                           250,
                                           253,
                                           250,
                                           0x00DF87E800DD8160ULL,
                                           0x00DF87D000DD8160ULL,
                                           1767225600000ULL,
                                           1767225500000ULL,
                                           kApplicationActive,
                                           kPl2ActiveDetail};

class ApplicationStatusTest : public testing::SimTest {
 protected:
  // Dereferences the lookup without a check, so it is usable only while the data folder can be
  // resolved, before a test unsets APPDATA.
  std::string path(const char* file) {
    return *hardware_tuning_file_path(platform().environment, file);
  }
  std::optional<IntelPowerLimitApplicationStatus> load_pl2() {
    return load_pl2_application_status(platform().environment, platform().files);
  }
};

TEST_F(ApplicationStatusTest, AWrittenRecordIsPrettyAndLoadsAsWritten) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  ASSERT_TRUE(write_pl2_application_status(writer, platform().environment, kActivePl2));
  // Compared byte for byte, so field order, indentation, the absent final newline and the ".0" on
  // whole watts all count. The two raw values differ by 24 in their upper 32-bit half, which at
  // 1/8 W per unit is the 3 W between 253 and 250.
  EXPECT_EQ(testing::read_host_file(path(kPl2ApplicationFile)),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"active\": true,\n"
            "  \"candidate_watts\": 250.0,\n"
            "  \"original_watts\": 253.0,\n"
            "  \"applied_watts\": 250.0,\n"
            "  \"original_raw\": 62918350323155296,\n"
            "  \"applied_raw\": 62918247243940192,\n"
            "  \"applied_at_unix_ms\": 1767225600000,\n"
            "  \"source_measured_at_unix_ms\": 1767225500000,\n"
            "  \"state\": \"active\",\n"
            "  \"detail\": \"已应用候选 PL2；重启前保持，用户可随时恢复原值\"\n"
            "}");
  EXPECT_EQ(load_pl2(), kActivePl2);
  // The PL1 record is a file of its own.
  EXPECT_EQ(load_pl1_application_status(platform().environment, platform().files), std::nullopt);
}

TEST_F(ApplicationStatusTest, AnOldWritersLeftoverTemporaryIsNeitherReadNorSwept) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  ASSERT_TRUE(write_pl2_application_status(writer, platform().environment, kActivePl2));
  const std::string leftover = path(kPl2ApplicationFile) + ".tmp";
  // The leftover says inactive, so a loader that picked it up would not return the active record.
  testing::write_host_file(leftover, R"({"schema_version":1,"active":false})");
  EXPECT_EQ(load_pl2(), kActivePl2);
  // Writing the record again clears only this writer's own temporaries.
  ASSERT_TRUE(write_pl2_application_status(writer, platform().environment, kActivePl2));
  EXPECT_EQ(testing::read_host_file(leftover), R"({"schema_version":1,"active":false})");
  ASSERT_TRUE(delete_pl2_application_status(platform().environment, platform().files));
  EXPECT_EQ(load_pl2(), std::nullopt);
  EXPECT_TRUE(testing::host_file_exists(leftover));
}

TEST_F(ApplicationStatusTest, AnUnknownDataFolderHasNoRecordAndNothingToDelete) {
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  // A real record exists first, so the empty load further down comes from the unset variable, not
  // from a missing file.
  ASSERT_TRUE(write_pl2_application_status(writer, platform().environment, kActivePl2));
  // Not under the current folder either: a record there is never taken for one.
  const auto working_folder = std::filesystem::current_path();
  // With root_ as the current folder, a path built on an empty base would lead to the copy planted
  // below.
  std::filesystem::current_path(root_);
  const std::string relative = std::string("Brumel/hardware-tuning/") + kPl2ApplicationFile;
  testing::write_host_file(relative, testing::read_host_file(path(kPl2ApplicationFile)));
  platform().environment.unset_var("APPDATA");
  EXPECT_EQ(load_pl2(), std::nullopt);
  const auto deleted = delete_pl2_application_status(platform().environment, platform().files);
  EXPECT_TRUE(testing::host_file_exists(relative));
  // Restored before the ASSERT, which leaves the test on failure: the current folder belongs to
  // the whole process and would stay changed for later tests.
  std::filesystem::current_path(working_folder);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, storage::kDataFolderUnavailable);
}

TEST_F(ApplicationStatusTest, RemovingAFileThatMayBeGone) {
  const std::string file = path(kPl2ApplicationJournalFile);
  struct Case {
    const char* what;
    bool plant;
    const char* failing_call;
    std::uint32_t code;
    // Empty: removal succeeds.
    std::string failure;
    // Whether the host file is still there afterwards. This can be true for a successful removal:
    // when the metadata call reports not found, the planted file is left alone.
    bool kept;
  };
  using platform::win32::kAccessDenied;
  using platform::win32::kFileNotFound;
  using platform::win32::kPathNotFound;
  using platform::win32::kSharingViolation;
  const Case cases[] = {
      {"no folder", false, nullptr, 0, "", false},
      {"a file", true, nullptr, 0, "", false},
      {"metadata says not found", true, "GetFileAttributesExW", kFileNotFound, "", true},
      {"metadata says no path", true, "GetFileAttributesExW", kPathNotFound, "", true},
      {"metadata refused", true, "GetFileAttributesExW", kAccessDenied,
       platform::os_error_text(platform::sys_error(kAccessDenied)), true},
      {"delete refused", true, "SetFileInformationByHandle", kSharingViolation,
       platform::os_error_text(platform::sys_error(kSharingViolation)), true},
  };
  for (const Case& c : cases) {
    // Removing the whole folder keeps a file left by one case from reaching the next, and gives
    // the first case its missing folder.
    std::filesystem::remove_all(std::filesystem::path(host().host_file(file)).parent_path());
    if (c.plant) testing::write_host_file(file, "{}");
    if (c.failing_call) faults().fail_next(c.failing_call, c.code);
    const auto removed = storage::remove_file_if_present(platform().files, file);
    faults().clear();
    if (c.failure.empty()) {
      EXPECT_TRUE(removed) << c.what << ": " << removed.error().message;
    } else {
      ASSERT_FALSE(removed) << c.what;
      EXPECT_EQ(removed.error().message, c.failure) << c.what;
    }
    EXPECT_EQ(testing::host_file_exists(file), c.kept) << c.what;
  }
  // A folder of that name cannot be deleted as a file: the failure says so.
  std::filesystem::remove(host().host_file(file));
  // The last case leaves its file behind, and a folder cannot be created over a file of the same
  // name, hence the removal just before.
  std::filesystem::create_directories(host().host_file(file));
  EXPECT_FALSE(storage::remove_file_if_present(platform().files, file));
  EXPECT_TRUE(testing::host_file_exists(file));
}

}  // namespace
}  // namespace kova::tuning::power_limit

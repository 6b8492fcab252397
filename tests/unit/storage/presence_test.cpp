#include "storage/presence.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::storage {
namespace {

using platform::win32::kAccessDenied;
using platform::win32::kFileNotFound;
using platform::win32::kPathNotFound;
using platform::win32::kSharingViolation;

class PresenceTest : public testing::SimTest {
 protected:
  const std::string folder_ = "C:\\Users\\Player\\AppData\\Roaming\\Brumel";
  const std::string file_ = folder_ + "\\games.json";
};

// Only "not found" is absence: a refused or held entry is the failure, with its code, so
// no caller can take a file a scanner holds for one that is not there.
TEST_F(PresenceTest, OnlyNotFoundIsAbsent) {
  testing::write_host_file(file_, "[]");
  struct Case {
    const char* name;
    std::uint32_t fault;  // 0: the query answers as the disk stands
    std::optional<bool> present;
  };
  const Case cases[] = {
      {"there", 0, true},
      {"no such file", kFileNotFound, false},
      {"no such path", kPathNotFound, false},
      {"access denied", kAccessDenied, std::nullopt},
      {"held by another program", kSharingViolation, std::nullopt},
  };
  // Each helper over the same entry: its answer present or absent as the case says, or
  // the failure with the case's code.
  const auto expect_answer = [](const auto& answer, const Case& c, auto is_present) {
    if (c.present) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(is_present(*answer), *c.present);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, c.fault);
    }
  };
  const auto has = [](const auto& value) { return value.has_value(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
    expect_answer(file_present(platform().files, file_), c, [](bool present) { return present; });
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
    expect_answer(link_metadata_if_present(platform().files, file_), c, has);
    if (c.fault) faults().fail_next("FindFirstFileW", c.fault);
    expect_answer(list_if_present(platform().directories, folder_), c, has);
  }
}

TEST_F(PresenceTest, AFolderIsAnEntryButNotAFileAndAMissingFolderListsNothing) {
  testing::write_host_file(file_, "[]");
  EXPECT_EQ(entry_present(platform().files, folder_), true);
  EXPECT_EQ(file_present(platform().files, folder_), false);
  auto none = list_or_none(platform().directories, folder_ + "\\missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto listed = list_or_none(platform().directories, folder_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "games.json");
}

}  // namespace
}  // namespace kova::storage

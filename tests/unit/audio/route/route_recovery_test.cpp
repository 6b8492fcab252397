// The route recovery marker on a simulated machine: what a start loads from the file
// it finds, what a write leaves, and that a clear deletes only the file this process
// knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win_path.h"
#include "route/route_recovery.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

const std::string kFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
const std::string kMarker = kFolder + "\\route-recovery.json";

class RouteRecoveryTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    make_folders(kFolder + "\\x");
    folder_ = *check_safe_path(platform().files, kFolder);
  }
  RecoveryMarkerState load() { return load_route_recovery_marker(platform().files, folder_); }
  std::string put(const std::string& text) {
    EXPECT_TRUE(platform().files.write_whole(kMarker, text));
    return text;
  }
  std::string clear(const std::string& expected) {
    const auto r = clear_route_recovery_marker(platform().files, *folder_, expected);
    return r ? "ok" : testing::shown(r.error());
  }
  bool marker_exists() { return platform().files.attributes_no_follow(kMarker).has_value(); }

  std::optional<CheckedPath> folder_;
};

std::string unreadable(const RecoveryMarkerState& state) {
  const auto* u = std::get_if<MarkerUnreadable>(&state);
  return u ? u->reason : "(not unreadable)";
}

TEST_F(RouteRecoveryTest, AWriteIsCompactStampedAndLoadsAsPresent) {
  EXPECT_EQ(load_route_recovery_marker(platform().files, std::nullopt), RecoveryMarkerState(MarkerAbsent{}));
  EXPECT_EQ(load(), RecoveryMarkerState(MarkerAbsent{}));
  platform::sim::ManualClock clock(platform::kFiletimeUnixEpoch + 50'000);
  auto bytes = write_route_recovery_marker(platform().files, platform().random, platform().processes, clock, *folder_);
  ASSERT_TRUE(bytes) << testing::shown(bytes.error());
  EXPECT_EQ(*bytes, R"({"schema_version":1,"started_at_unix_ms":5})");
  EXPECT_EQ(testing::read_host_file(kMarker), *bytes);
  EXPECT_EQ(load(), RecoveryMarkerState(MarkerPresent{*bytes}));
  // A clock before 1970 still writes, with 0.
  platform::sim::ManualClock before(platform::kFiletimeUnixEpoch - 1);
  EXPECT_EQ(write_route_recovery_marker(platform().files, platform().random, platform().processes, before, *folder_).value_or(""),
            R"({"schema_version":1,"started_at_unix_ms":0})");
}

TEST_F(RouteRecoveryTest, AnyLayoutOfTheRecordLoadsAndAnythingElseIsUnreadable) {
  for (const std::string text : {R"({"started_at_unix_ms": 5, "schema_version": 1})", "[1,5]", "{\"schema_version\":1,\n\"started_at_unix_ms\":5}\r\n\t "}) {
    put(text);
    EXPECT_EQ(load(), RecoveryMarkerState(MarkerPresent{text})) << text;
  }
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"schema_version":1,"started_at_unix_ms":5,"x":1})",
       "unknown field `x`, expected `schema_version` or `started_at_unix_ms` at line 1 column 46"},
      {R"({"schema_version":1,"schema_version":1,"started_at_unix_ms":5})",
       "duplicate field `schema_version` at line 1 column 36"},
      {R"({"schema_version":1})", "missing field `started_at_unix_ms` at line 1 column 20"},
      {R"({"schema_version":1,"started_at_unix_ms":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 43"},
      {R"({"schema_version":1,"started_at_unix_ms":5.5})",
       "invalid type: floating point `5.5`, expected u64 at line 1 column 44"},
      {R"({"schema_version":1,"started_at_unix_ms":5}x)", "trailing characters at line 1 column 44"},
      {R"("marker")", "invalid type: string \"marker\", expected struct RecoveryMarker at line 1 column 8"},
      {R"({"schema_version":2,"started_at_unix_ms":5})", "恢复记录版本不受支持"},
  };
  for (const Case& c : cases) {
    put(c.text);
    EXPECT_EQ(unreadable(load()), c.reason) << c.text;
  }
}

TEST_F(RouteRecoveryTest, AClearDeletesOnlyTheKnownRegularFile) {
  // Already gone: nothing to clear.
  EXPECT_EQ(clear("{}"), "ok");
  const std::string known = put(R"({"schema_version":1,"started_at_unix_ms":5})");
  EXPECT_EQ(clear(known + " "),
            "recovery_marker_external_change: 恢复记录在本次运行期间发生外部修改；为保护外部数据，未清理");
  put(known + " ");
  EXPECT_EQ(clear(known),
            "recovery_marker_external_change: 恢复记录在本次运行期间发生外部修改；为保护外部数据，未清理");
  EXPECT_TRUE(marker_exists());
  const std::string version2 = put(R"({"schema_version":2,"started_at_unix_ms":5})");
  EXPECT_EQ(clear(version2), "recovery_marker_version: 恢复记录版本不受支持；未清理");
  const std::string broken = put(R"({"schema_version":1})");
  EXPECT_EQ(clear(broken),
            "recovery_marker_unreadable: 恢复记录无法验证；未清理：missing field `started_at_unix_ms` at line 1 column 20");
  EXPECT_TRUE(marker_exists());
  put(known);
  EXPECT_EQ(clear(known), "ok");
  EXPECT_FALSE(marker_exists());
}

// Only "not found" is absence. Before the deletion it means nothing to clear; after
// it, that the marker is gone. Any other failure of either query is an error: the
// marker before it stays, and the bytes this process knows still clear it later.
TEST_F(RouteRecoveryTest, AFailedQueryOfTheMarkerIsAnErrorNotAbsence) {
  const std::string known = R"({"schema_version":1,"started_at_unix_ms":5})";
  struct Case {
    const char* query;
    std::uint32_t code;
    std::string outcome;
    bool left_on_disk;
  };
  const std::vector<Case> cases = {
      {"before", platform::win32::kFileNotFound, "ok", true},
      {"before", platform::win32::kAccessDenied, "io_error: ", true},
      {"before", platform::win32::kSharingViolation, "io_error: ", true},
      {"after", platform::win32::kPathNotFound, "ok", false},
      {"after", platform::win32::kAccessDenied, "io_error: ", false},
      {"after", platform::win32::kSharingViolation, "io_error: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + std::to_string(c.code));
    put(known);
    // The clear holds every folder of the marker's path from the drive's root down, then
    // looks at the marker in the last one.
    const int held_levels = static_cast<int>(platform::win_path::parse(kFolder).components.size());
    if (std::string_view(c.query) == "before")
      faults().fail_next("NtOpenFile", c.code, held_levels);
    else
      faults().act_before("SetFileInformationByHandle", [&] { faults().fail_next("NtOpenFile", c.code); });
    const std::string outcome = clear(known);
    faults().clear();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    EXPECT_EQ(marker_exists(), c.left_on_disk);
    EXPECT_EQ(clear(known), "ok");
    EXPECT_FALSE(marker_exists());
  }
}

TEST_F(RouteRecoveryTest, AFolderOrAJunctionOfTheNameIsNeverDeleted) {
  ASSERT_TRUE(platform().files.create_directory(kMarker));
  EXPECT_EQ(unreadable(load()), "恢复记录不是普通文件");
  EXPECT_EQ(clear(""), "recovery_marker_not_file: 恢复记录不是普通文件；为避免删除非工具文件，未清理");
  ASSERT_TRUE(platform().files.remove_directory(kMarker));
  // A junction is refused by the path rule before its attributes are looked at.
  make_folders("C:\\Users\\Player\\elsewhere\\x");
  junction(kMarker, "C:\\Users\\Player\\elsewhere");
  EXPECT_EQ(unreadable(load()), "reparse_point: 拒绝经过重解析点的路径");
  EXPECT_EQ(clear(""), "reparse_point: 拒绝经过重解析点的路径");
  EXPECT_TRUE(marker_exists());
}

}  // namespace
}  // namespace kova::audio

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/checked_path.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

constexpr const char* kNotAbsolute = "unsafe_path: 需要不含父目录跳转的绝对路径";
constexpr const char* kNotLocal = "unsafe_path: 只允许本地磁盘路径，不访问网络或设备路径";
constexpr const char* kReparse = "reparse_point: 拒绝经过重解析点的路径";
constexpr const char* kBadEntry = "unsafe_path: 工具目录项必须是单一固定名称或 UUID";

class PathRuleTest : public testing::AudioSimTest {
 protected:
  std::string check(const std::string& path) {
    auto checked = check_safe_path(platform().files, path);
    return checked ? "ok" : shown(checked.error());
  }
};

TEST_F(PathRuleTest, RefusesEveryPathThatIsNotAnAbsoluteLocalDrivePath) {
  make_folders("C:\\Users\\Player\\Music");
  const std::pair<const char*, const char*> cases[] = {
      {"relative\\file.json", kNotAbsolute},
      {"C:x\\file.json", kNotAbsolute},
      {"\\Users\\Player", kNotAbsolute},
      {"", kNotAbsolute},
      // ".." refused even where the folder it names exists.
      {"C:\\Users\\Player\\..\\Player\\Music", kNotAbsolute},
      {"C:/Users/../Users", kNotAbsolute},
      {"\\\\server\\share\\file.json", kNotLocal},
      {"\\\\?\\UNC\\server\\share\\file.json", kNotLocal},
      {"\\\\.\\PhysicalDrive0", kNotLocal},
      {"\\\\?\\GLOBALROOT\\Device", kNotLocal},
      {"C:\\Users\\Player\\Music", "ok"},
      {"C:\\Users\\Player\\no\\such\\levels\\yet.json", "ok"},
      {"C:\\", "ok"},
      {"\\\\?\\C:\\Users\\Player", "ok"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(check(path), expected) << path;
}

TEST_F(PathRuleTest, VerbatimDriveOfAnotherVolumePasses) {
  volume("D", 1'000'000);
  EXPECT_EQ(check("\\\\?\\D:\\audio\\doc.json"), "ok");
  EXPECT_EQ(check("D:\\audio\\doc.json"), "ok");
}

TEST_F(PathRuleTest, AReparsePointAnywhereOnTheWayIsRefused) {
  make_folders("C:\\Users\\Player\\Elsewhere");
  // The third level (C:\Users\Player\Linked) is a junction.
  junction("C:\\Users\\Player\\Linked", "C:\\Users\\Player\\Elsewhere");
  EXPECT_EQ(check("C:\\Users\\Player\\Linked"), kReparse);
  EXPECT_EQ(check("C:\\Users\\Player\\Linked\\missing\\below.json"), kReparse);
  // Names resolve case-blind: another spelling names the same junction.
  EXPECT_EQ(check("C:\\users\\PLAYER\\linked\\x"), kReparse);
  EXPECT_EQ(check("C:\\Users\\Player\\Elsewhere\\x"), "ok");
}

TEST_F(PathRuleTest, HostLinksAndCloudPlaceholdersAreReparsePoints) {
  make_folders("C:\\Users\\Player\\Docs");
  testing::write_host_file("C:\\Users\\Player\\Docs\\placeholder.json", "{}");
  control(json::Value::object(
      {{"op", "reparse"}, {"path", "C:\\Users\\Player\\Docs\\placeholder.json"}, {"kind", "cloud"}}));
  EXPECT_EQ(check("C:\\Users\\Player\\Docs\\placeholder.json"), kReparse);
  testing::make_host_symlink(host().host_file("C:\\Users\\Player\\Docs"), host().host_file("C:\\Users\\Player\\Link"));
  EXPECT_EQ(check("C:\\Users\\Player\\Link\\a.json"), kReparse);
  auto tagged = platform().files.attributes_no_follow("C:\\Users\\Player\\Link");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->reparse_tag, platform::kReparseTagSymlink);
}

TEST_F(PathRuleTest, AFailedAttributeReadOtherThanNotFoundIsAnIoError) {
  // The third inspection (C:\Users) is refused.
  faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied, 2);
  EXPECT_EQ(check("C:\\Users\\Player"), "io_error: 拒绝访问。 (os error 5)");
}

TEST_F(PathRuleTest, JoinTakesOneEntryNameOnly) {
  auto base = check_safe_path(platform().files, "C:\\Users\\Player");
  ASSERT_TRUE(base);
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "a:b"}) {
    auto joined = join_safe_entry(platform().files, *base, name);
    ASSERT_FALSE(joined) << name;
    EXPECT_EQ(shown(joined.error()), kBadEntry) << name;
  }
  for (const char* name : {"...", "a b", "录音", "0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    auto joined = join_safe_entry(platform().files, *base, name);
    ASSERT_TRUE(joined) << name;
    EXPECT_EQ(joined->text(), std::string("C:\\Users\\Player\\") + name);
  }
}

TEST_F(PathRuleTest, JoinChecksTheNameBeforeTheBaseAndTheResultAfter) {
  auto bad_name = join_safe_entry(platform().files, std::string("relative"), "..");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(shown(bad_name.error()), kBadEntry);
  auto bad_base = join_safe_entry(platform().files, std::string("relative"), "name");
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(shown(bad_base.error()), kNotAbsolute);
  make_folders("C:\\Users\\Player\\Elsewhere");
  junction("C:\\Users\\Player\\Linked", "C:\\Users\\Player\\Elsewhere");
  auto into_junction = join_safe_entry(platform().files, std::string("C:\\Users\\Player"), "Linked");
  ASSERT_FALSE(into_junction);
  EXPECT_EQ(shown(into_junction.error()), kReparse);
}

TEST_F(PathRuleTest, JoiningSeveralNamesAnswersAsJoiningThemOneByOne) {
  make_folders("C:\\Users\\Player\\Elsewhere");
  junction("C:\\Users\\Player\\Linked", "C:\\Users\\Player\\Elsewhere");
  const auto one_by_one = [&](std::string base, const std::vector<std::string_view>& names) -> std::string {
    for (std::string_view name : names) {
      auto joined = join_safe_entry(platform().files, base, name);
      if (!joined) return shown(joined.error());
      base = joined->text();
    }
    return base;
  };
  const auto at_once = [&](const std::string& base, const std::vector<std::string_view>& names) -> std::string {
    auto joined = join_safe_entries(platform().files, base, names);
    return joined ? joined->text() : shown(joined.error());
  };
  struct Case {
    const char* base;
    std::vector<std::string_view> names;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Users\\Player", {"a", "b", "c.json"}, "C:\\Users\\Player\\a\\b\\c.json"},
      {"C:\\Users\\Player\\", {"a"}, "C:\\Users\\Player\\a"},
      {"C:\\Users", {"Player", "Linked", "x.json"}, kReparse},
      {"C:\\Users\\Player\\Linked", {"x"}, kReparse},
      {"C:\\Users\\Player", {"a", "..", "Linked"}, kBadEntry},
      {"relative", {"a", "b"}, kNotAbsolute},
      {"\\\\server\\share", {"a"}, kNotLocal},
      // A verbatim base ending in "/" keeps that level to itself when joined.
      {"\\\\?\\C:\\Users\\Player\\Linked/", {"x"}, ""},
  };
  for (const Case& c : cases) {
    // Empty: the base's own walk answers first, then the joined path's.
    const std::string joined = std::string(c.base) + std::string(c.names[0]);
    const std::string expected = !c.expected.empty()   ? c.expected
                                 : check(c.base) != "ok" ? check(c.base)
                                 : check(joined) != "ok" ? check(joined)
                                                         : joined;
    EXPECT_EQ(at_once(c.base, c.names), expected) << c.base;
    EXPECT_EQ(one_by_one(c.base, c.names), expected) << c.base;
  }
}

}  // namespace
}  // namespace kova::audio

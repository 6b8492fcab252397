#include "platform/win_path.h"

#include <gtest/gtest.h>

namespace kova::platform::win_path {
namespace {

std::string components_of(const ParsedPath& p) {
  std::string out;
  for (auto c : p.components) out += (out.empty() ? "" : "|") + std::string(c);
  return out;
}

TEST(WinPathTest, ParsesEveryPrefixKindWithoutNormalising) {
  struct Case {
    const char* path;
    PrefixKind prefix;
    const char* prefix_text;
    bool root;
    const char* components;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\a\\b", PrefixKind::disk, "C:", true, "a|b", true},
      {"c:/a/./b/", PrefixKind::disk, "c:", true, "a|b", true},
      {"C:a", PrefixKind::disk, "C:", false, "a", false},
      {"\\a\\..\\b", PrefixKind::none, "", true, "a|..|b", false},
      {"a\\b", PrefixKind::none, "", false, "a|b", false},
      {"\\\\?\\D:\\x\\.\\y", PrefixKind::verbatim_disk, "\\\\?\\D:", true, "x|.|y", true},
      {"\\\\?\\D:", PrefixKind::verbatim_disk, "\\\\?\\D:", false, "", true},
      {"\\\\srv\\share\\f", PrefixKind::unc, "\\\\srv\\share", true, "f", true},
      {"\\\\srv\\share", PrefixKind::unc, "\\\\srv\\share", false, "", true},
      {"\\\\?\\UNC\\srv\\share\\f", PrefixKind::verbatim_unc, "\\\\?\\UNC\\srv\\share", true, "f", true},
      {"\\\\?\\GLOBALROOT\\x", PrefixKind::verbatim, "\\\\?\\GLOBALROOT", true, "x", true},
      {"\\\\.\\COM1", PrefixKind::device, "\\\\.\\COM1", false, "", true},
      // A verbatim path splits at "\" only.
      {"\\\\?\\C:\\a/b", PrefixKind::verbatim_disk, "\\\\?\\C:", true, "a/b", true},
  };
  for (const auto& c : cases) {
    const ParsedPath p = parse(c.path);
    EXPECT_EQ(p.prefix, c.prefix) << c.path;
    EXPECT_EQ(p.prefix_text, c.prefix_text) << c.path;
    EXPECT_EQ(p.has_root, c.root) << c.path;
    EXPECT_EQ(components_of(p), c.components) << c.path;
    EXPECT_EQ(is_absolute(p), c.absolute) << c.path;
  }
  EXPECT_TRUE(has_parent_step(parse("C:\\a\\..\\b")));
  EXPECT_FALSE(has_parent_step(parse("C:\\a\\...\\b")));
}

TEST(WinPathTest, JoinsParentsAndTheWalkFromTheTop) {
  EXPECT_EQ(join("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(join("C:\\", "b"), "C:\\b");
  EXPECT_EQ(parent("C:\\a\\b").value_or("-"), "C:\\a");
  EXPECT_EQ(parent("C:\\a").value_or("-"), "C:\\");
  EXPECT_EQ(parent("\\\\?\\D:\\a").value_or("-"), "\\\\?\\D:\\");
  EXPECT_FALSE(parent("C:\\"));
  EXPECT_FALSE(parent("C:"));
  const std::vector<std::string> walk = {"C:", "C:\\", "C:\\a", "C:\\a\\b.json"};
  EXPECT_EQ(walk_prefixes("C:\\a\\b.json"), walk);
  const std::vector<std::string> verbatim = {"\\\\?\\D:", "\\\\?\\D:\\", "\\\\?\\D:\\x"};
  EXPECT_EQ(walk_prefixes("\\\\?\\D:\\x"), verbatim);
}

}  // namespace
}  // namespace kova::platform::win_path

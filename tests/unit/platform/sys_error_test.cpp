#include "platform/sys_error.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace kova::platform {
namespace {

TEST(SysError, PrintedForms) {
  EXPECT_EQ(os_error_text(sys_error(win32::kAccessDenied)), "拒绝访问。 (os error 5)");
  EXPECT_EQ(os_error_text(sys_error(0x1234)), "(os error 4660)");
  EXPECT_EQ(win32_hresult_text(sys_error(win32::kFileNotFound)), "系统找不到指定的文件。 (0x80070002)");
  EXPECT_EQ(win32_hresult_text(sys_error(0)), "操作成功完成。 (0x00000000)");
  EXPECT_EQ(hresult_text(0x887A0005, ""), "0x887A0005");
  EXPECT_EQ(hresult_text(0x80004003, "无效指针\r\n  "), "无效指针 (0x80004003)");
}

TEST(SysError, HresultFromWin32) {
  EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
  EXPECT_EQ(hresult_from_win32(0x12345), 0x80072345u);  // keeps the low 16 bits
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(hresult_from_win32(static_cast<std::int32_t>(0x80004005)), 0x80004005u);
}

// Machine paths follow Windows rules on any host: a join never puts "/" after a
// drive or an extended-length prefix, and a root stays whole.
TEST(Paths, JoinParentAndName) {
  struct Join {
    const char* base;
    const char* component;
    const char* joined;
  };
  const Join joins[] = {
      {"C:\\Users\\Player\\Documents", "report.json", "C:\\Users\\Player\\Documents\\report.json"},
      {"\\\\?\\C:\\Users\\Player\\Documents", "shadow-export-1.jsonl", "\\\\?\\C:\\Users\\Player\\Documents\\shadow-export-1.jsonl"},
      {"C:\\", "Windows", "C:\\Windows"},
      {"C:/Data/", "x", "C:/Data/x"},
      {"\\\\server\\share", "x", "\\\\server\\share\\x"},
      {"", "b", "b"},
  };
  for (const auto& j : joins) EXPECT_EQ(paths::join(j.base, j.component), j.joined) << j.base;
  struct Case {
    const char* path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"C:\\Users\\Player\\Documents\\report.json", "C:\\Users\\Player\\Documents", "report.json"},
      {"C:/Users/Player/report.json", "C:/Users/Player", "report.json"},
      {"C:\\report.json", "C:\\", "report.json"},
      {"C:\\", std::nullopt, std::nullopt},
      {"C:", std::nullopt, std::nullopt},
      {"C:report.json", "C:", "report.json"},
      {"\\\\?\\C:\\Users\\report.json", "\\\\?\\C:\\Users", "report.json"},
      {"\\\\?\\C:\\report.json", "\\\\?\\C:\\", "report.json"},
      {"\\\\?\\C:\\", std::nullopt, std::nullopt},
      {"\\\\server\\share\\report.json", "\\\\server\\share\\", "report.json"},
      {"\\\\server\\share\\", std::nullopt, std::nullopt},
      {"\\report.json", "\\", "report.json"},
      {"/a/b/c.json", "/a/b", "c.json"},
      {"c.json", "", "c.json"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"C:\\a\\..", "C:\\a", std::nullopt},
      {"C:\\a\\b\\", "C:\\a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::parent(c.path), c.parent) << c.path;
    EXPECT_EQ(paths::file_name(c.path), c.name) << c.path;
  }
  for (const char* absolute : {"C:\\x", "c:/x", "\\\\?\\C:\\x", "\\\\server\\share"})
    EXPECT_TRUE(paths::is_absolute(absolute)) << absolute;
  for (const char* relative : {"x", "C:x", "C:", "\\x", "/x", ""}) EXPECT_FALSE(paths::is_absolute(relative)) << relative;
}

}  // namespace
}  // namespace kova::platform

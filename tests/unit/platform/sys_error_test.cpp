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

TEST(Paths, JoinParentAndName) {
  EXPECT_EQ(paths::join("/a", "b"), "/a/b");
  EXPECT_EQ(paths::join("/a/", "b"), "/a/b");
  EXPECT_EQ(paths::join("", "b"), "b");
  struct Case {
    const char* path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/a/b/c.json", "/a/b", "c.json"}, {"c.json", "", "c.json"}, {"/c.json", "/", "c.json"},
      {"/", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt}, {"/a/..", "/a", std::nullopt},
      {"/a/b/", "/a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::parent(c.path), c.parent) << c.path;
    EXPECT_EQ(paths::file_name(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace kova::platform

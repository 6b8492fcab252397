#include "storage/data_folder.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::storage {
namespace {

class DataFolderTest : public testing::SimTest {};

TEST_F(DataFolderTest, JoinsBrumelOntoAppdata) {
  struct Case {
    std::optional<std::string> appdata;
    std::optional<std::string> expected;  // nullopt: unavailable
  };
  const Case cases[] = {
      {"C:\\Users\\p\\AppData\\Roaming", "C:\\Users\\p\\AppData\\Roaming\\Brumel"},
      {"C:\\Users\\p\\AppData\\Roaming\\", "C:\\Users\\p\\AppData\\Roaming\\Brumel"},
      {"D:/Roaming/", "D:/Roaming/Brumel"},
      {"\\\\server\\share\\Roaming", "\\\\server\\share\\Roaming\\Brumel"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"relative/Roaming", std::nullopt},
      // Rooted but on no named drive: not a place of its own.
      {"\\Users\\p\\AppData\\Roaming", std::nullopt},
      {"C:Roaming", std::nullopt},
      {".", std::nullopt},
      {"C:\\Users\\\xff\\Roaming", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.appdata) platform().environment.set_var("APPDATA", *c.appdata);
    else platform().environment.unset_var("APPDATA");
    auto dir = app_data_dir(platform().environment);
    if (c.expected) {
      ASSERT_TRUE(dir) << *c.appdata;
      EXPECT_EQ(*dir, *c.expected);
    } else {
      ASSERT_FALSE(dir) << c.appdata.value_or("(unset)");
      EXPECT_EQ(dir.error().message, "无法读取 APPDATA 用户数据目录");
    }
  }
}

TEST_F(DataFolderTest, ReadsTheVariableAnewAndCreatesNothing) {
  auto first = app_data_dir(platform().environment);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "C:\\Users\\Player\\AppData\\Roaming\\Brumel");
  EXPECT_EQ(host().host_file(*first), host().appdata_folder() + "/Brumel");
  EXPECT_FALSE(testing::host_file_exists(host().host_file(*first)));
  platform().environment.set_var("APPDATA", "D:\\elsewhere");
  EXPECT_EQ(*app_data_dir(platform().environment), "D:\\elsewhere\\Brumel");
  EXPECT_EQ(*data_file_path(platform().environment, "snapshots"), "D:\\elsewhere\\Brumel\\snapshots");
}

}  // namespace
}  // namespace kova::storage

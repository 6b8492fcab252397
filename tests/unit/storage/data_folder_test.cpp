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
      {"/home/p/AppData/Roaming", "/home/p/AppData/Roaming/Brumel"},
      {"/home/p/AppData/Roaming/", "/home/p/AppData/Roaming/Brumel"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"relative/Roaming", std::nullopt},
      {".", std::nullopt},
      {"/home/\xff/Roaming", std::nullopt},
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
  EXPECT_EQ(*first, host().appdata_folder() + "/Brumel");
  EXPECT_FALSE(testing::host_file_exists(*first));
  platform().environment.set_var("APPDATA", "/elsewhere");
  EXPECT_EQ(*app_data_dir(platform().environment), "/elsewhere/Brumel");
  EXPECT_EQ(*data_file_path(platform().environment, "snapshots"), "/elsewhere/Brumel/snapshots");
}

}  // namespace
}  // namespace kova::storage

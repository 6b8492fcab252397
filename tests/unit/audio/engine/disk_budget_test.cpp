#include <gtest/gtest.h>

#include "engine/disk_budget.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

class DiskBudgetTest : public testing::AudioSimTest {
 protected:
  std::string budget(const std::string& path, std::uint64_t required) {
    auto checked = check_disk_budget(platform().files, path, required);
    return checked ? "ok" : shown(checked.error());
  }
};

constexpr const char* kLow = "disk_space_low: 磁盘可用空间不足录音预算/保留余量，拒绝或停止写入";

TEST_F(DiskBudgetTest, EqualFreeBytesPassAndOneMoreFails) {
  volume("D", 4096);
  make_folders("D:\\Music");
  EXPECT_EQ(budget("D:\\Music", 4096), "ok");
  EXPECT_EQ(budget("D:\\Music", 4097), kLow);
}

TEST_F(DiskBudgetTest, MissingFoldersAskTheNearestExistingOne) {
  volume("D", 100);
  // Nothing below the drive's root exists yet: the root answers for the volume.
  EXPECT_EQ(budget("D:\\recordings\\manual\\utc-day-1\\x", 100), "ok");
  EXPECT_EQ(budget("\\\\?\\D:\\recordings\\x", 101), kLow);
}

TEST_F(DiskBudgetTest, NoExistingAncestorOrAFailedQueryIsDiskUnavailable) {
  // A drive the machine does not have: no level of the path can be read.
  EXPECT_EQ(budget("Q:\\recordings", 1), "disk_unavailable: 没有可查询的本地磁盘目录");
  faults().fail_next("GetDiskFreeSpaceExW", platform::win32::kNotReady);
  EXPECT_EQ(budget("C:\\Users", 1), "disk_unavailable: 设备未就绪。");
  EXPECT_EQ(budget("C:\\..\\x", 1), "unsafe_path: 需要不含父目录跳转的绝对路径");
}

TEST_F(DiskBudgetTest, FreeBytesFollowWritesAndDeletesAndFullDisksRefuseWrites) {
  volume("D", 10);
  platform::FileSystem& files = platform().files;
  ASSERT_TRUE(files.write_whole("D:\\a.bin", std::string(6, 'a')));
  EXPECT_EQ(free_bytes("D"), 4u);
  auto too_much = files.write_whole("D:\\b.bin", std::string(5, 'b'));
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error().code, platform::win32::kDiskFull);
  EXPECT_FALSE(files.metadata("D:\\b.bin"));
  ASSERT_TRUE(files.delete_file("D:\\a.bin"));
  EXPECT_EQ(free_bytes("D"), 10u);
  // Through a handle: a write that does not fit moves nothing.
  auto handle = files.open_file("D:\\c.bin", {.write = true}, {.read = true}, platform::Disposition::create_new);
  ASSERT_TRUE(handle);
  EXPECT_EQ(files.write(*handle, std::string(8, 'c')).value_or(0), 8u);
  auto over = files.write(*handle, std::string(3, 'c'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, platform::win32::kDiskFull);
  ASSERT_TRUE(files.close(*handle));
  EXPECT_EQ(files.metadata("D:\\c.bin")->size, 8u);
  volume("D", 10, /*read_only=*/true);
  EXPECT_EQ(files.delete_file("D:\\c.bin").error().code, platform::win32::kWriteProtect);
}

}  // namespace
}  // namespace kova::audio

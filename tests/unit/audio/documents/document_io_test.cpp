#include <gtest/gtest.h>

#include <filesystem>

#include "documents/document_io.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

constexpr const char* kFolder = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
const std::string kTarget = std::string(kFolder) + "\\presets.json";

class DocumentIoTest : public testing::AudioSimTest {
 protected:
  std::string write(const std::string& path, std::string_view bytes) {
    auto written = write_document_atomic(platform().files, platform().random, platform().processes, path, bytes);
    return written ? "ok" : shown(written.error());
  }
  EngineResult<std::string> read(const std::string& path) { return read_document_bounded(platform().files, path); }
  // Names of the folder's temporary files, left behind by a write.
  std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host().host_file(folder), ec))
      if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(DocumentIoTest, DocumentsUpToTheLimitRoundTripIntoAFolderChainMadeOnTheWay) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kDocumentSizeLimit}) {
    const std::string bytes(size, 'x');
    ASSERT_EQ(write(kTarget, bytes), "ok") << size;
    auto back = read(kTarget);
    ASSERT_TRUE(back) << shown(back.error());
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_TRUE(temporaries(kFolder).empty());
}

TEST_F(DocumentIoTest, OneByteOverTheLimitTouchesNothing) {
  EXPECT_EQ(write(kTarget, std::string(kDocumentSizeLimit + 1, 'x')), "document_size: 数据文件超过 64 KiB");
  EXPECT_FALSE(testing::host_file_exists(kFolder));
}

TEST_F(DocumentIoTest, ALargeFileIsRefusedAfterReadingOneByteMoreThanTheLimit) {
  make_folders(kFolder);
  testing::write_host_file(kTarget, std::string(5'000'000, 'y'));
  // The reader's first read asks for all it will ever take.
  std::size_t handed_out = 0;
  faults().alter_next_handle_read([&](std::string bytes) {
    handed_out = bytes.size();
    return bytes;
  });
  auto refused = read(kTarget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "document_size: 数据文件超过 64 KiB");
  EXPECT_EQ(handed_out, kDocumentSizeLimit + 1);
}

TEST_F(DocumentIoTest, AMissingDocumentIsAnIoErrorNeverEmpty) {
  auto missing = read(kTarget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io_error");
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)") || missing.error().message.ends_with("(os error 3)"))
      << missing.error().message;
}

TEST_F(DocumentIoTest, ATargetHeldWithoutDeleteSharingKeepsItsBytes) {
  ASSERT_EQ(write(kTarget, "old"), "ok");
  auto held = platform().files.open_file(kTarget, {.read = true}, {.read = true, .write = true},
                                         platform::Disposition::open_existing);
  ASSERT_TRUE(held);
  EXPECT_EQ(write(kTarget, "new"),
            "atomic_replace_failed: 拒绝访问。 (0x80070005)");
  ASSERT_TRUE(platform().files.close(*held));
  EXPECT_EQ(read(kTarget).value_or(""), "old");
  EXPECT_TRUE(temporaries(kFolder).empty());
  // A reader sharing delete never stops the move.
  auto reader = platform().files.open_file(kTarget, {.read = true}, {.read = true, .write = true, .remove = true},
                                           platform::Disposition::open_existing);
  ASSERT_TRUE(reader);
  EXPECT_EQ(write(kTarget, "newer"), "ok");
  ASSERT_TRUE(platform().files.close(*reader));
}

TEST_F(DocumentIoTest, AReadBackThatDiffersOrFailsBlocksTheCaller) {
  ASSERT_EQ(write(kTarget, "old"), "ok");
  faults().alter_next_handle_read([](std::string bytes) { return bytes + " "; });
  EXPECT_EQ(write(kTarget, "new"), "readback_mismatch: 持久化后回读不同，阻止后续写入");
  EXPECT_EQ(read(kTarget).value_or(""), "new");
  EXPECT_TRUE(temporaries(kFolder).empty());
  // The temporary file's create is the first open in the folder, the read-back's the second.
  faults().fail_next("NtCreateFile", platform::win32::kAccessDenied, 1);
  EXPECT_EQ(write(kTarget, "newest"), "readback_failed: 替换后不能回读，阻止后续写入：io_error: 拒绝访问。 (os error 5)");
  EXPECT_EQ(read(kTarget).value_or(""), "newest");
}

TEST_F(DocumentIoTest, FailuresBeforeTheMoveLeaveNoTemporaryFile) {
  ASSERT_EQ(write(kTarget, "old"), "ok");
  faults().fail_next("FlushFileBuffers", platform::win32::kWriteFault);
  EXPECT_EQ(write(kTarget, "new"), "io_error: 系统无法写入指定的设备。 (os error 29)");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  EXPECT_EQ(write(kTarget, "new"), "atomic_replace_failed: 拒绝访问。 (0x80070005)");
  faults().short_write_next(1);
  EXPECT_EQ(write(kTarget, "short writes are repeated"), "ok");
  EXPECT_EQ(read(kTarget).value_or(""), "short writes are repeated");
  EXPECT_TRUE(temporaries(kFolder).empty());
}

TEST_F(DocumentIoTest, PathsWithoutAParentOrOnAFullDiskAreRefused) {
  EXPECT_EQ(write("C:\\", "x"), "unsafe_path: 没有父目录");
  EXPECT_EQ(write("C:\\Users\\..\\x.json", "x"), "unsafe_path: 需要不含父目录跳转的绝对路径");
  volume("D", 4);
  EXPECT_EQ(write("D:\\engine\\doc.json", "12345"), "io_error: 磁盘空间不足。 (os error 112)");
  EXPECT_TRUE(temporaries("D:\\engine").empty());
  EXPECT_EQ(write("D:\\engine\\doc.json", "1234"), "ok");
}

}  // namespace
}  // namespace kova::audio

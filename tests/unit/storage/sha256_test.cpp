// SHA-256 of bytes and of files read in steps: the standard's vectors, files on both
// sides of a read step, and the system's words when the file cannot be read.
#include "storage/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sys_error.h"
#include "support/sim_test.h"

namespace kova::storage {
namespace {

constexpr const char* kEmpty = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
constexpr const char* kAbc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr const char* kMillionA = "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0";

TEST(Sha256Bytes, GivesTheStandardVectors) {
  EXPECT_EQ(sha256_upper_hex(""), kEmpty);
  EXPECT_EQ(sha256_upper_hex("abc"), kAbc);
  EXPECT_EQ(sha256_upper_hex(std::string(1'000'000, 'a')), kMillionA);
  Sha256Stream pieces;
  for (int i = 0; i < 1000; ++i) pieces.update(std::string(1000, 'a'));
  EXPECT_EQ(pieces.final_upper_hex(), kMillionA);
}

class Sha256Files : public testing::SimTest {};

TEST_F(Sha256Files, HashWholeFilesOnEitherSideOfAReadStep) {
  constexpr std::size_t kMiB = 1u << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + kMiB / 2}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    const std::string path = "C:\\Users\\Player\\hash-" + std::to_string(size) + ".bin";
    ASSERT_TRUE(platform().files.write_whole(path, bytes));
    auto digest = sha256_file_upper_hex(platform().files, path);
    ASSERT_TRUE(digest.has_value()) << size;
    EXPECT_EQ(*digest, sha256_upper_hex(bytes)) << size;
  }
  ASSERT_TRUE(platform().files.write_whole("C:\\Users\\Player\\million.txt", std::string(1'000'000, 'a')));
  EXPECT_EQ(sha256_file_upper_hex(platform().files, "C:\\Users\\Player\\million.txt").value(), kMillionA);
}

TEST_F(Sha256Files, FailsWithTheSystemsWords) {
  auto missing = sha256_file_upper_hex(platform().files, "C:\\Users\\Player\\none.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, platform::os_error_text(platform::sys_error(platform::win32::kFileNotFound)));

  ASSERT_TRUE(platform().files.write_whole("C:\\Users\\Player\\broken.bin", std::string(100, 'x')));
  faults().fail_next("ReadFile", platform::win32::kAccessDenied);
  auto broken = sha256_file_upper_hex(platform().files, "C:\\Users\\Player\\broken.bin");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)));
}

}  // namespace
}  // namespace kova::storage

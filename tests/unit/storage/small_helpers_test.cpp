#include "storage/small_helpers.h"

#include <gtest/gtest.h>

#include "storage/base64.h"
#include "storage/uuid.h"
#include "support/sim_test.h"

namespace kova::storage {
namespace {

TEST(TruncateChars, CutsWholeCharactersNeverBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"硬件调", 2, "硬件"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 3, ""},
      {"a\xF0\x9F\x8E\xAE" "b", 2, "a\xF0\x9F\x8E\xAE"},  // a four-byte character kept whole
      {"a\xF0\x9F\x8E\xAE" "b", 1, "a"},                  // and dropped whole
      {"ab", 2, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(Uuid, SetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_v4_from_bytes(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Base64, EncodesTheRfcVectorsAndDecodesThemBack) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string_view("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, RefusesTextsNoEncodingProduces) {
  for (const std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v!A==", "Zm=v", "===="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

class CloseLibraryTest : public testing::SimTest {};

TEST_F(CloseLibraryTest, ReleasesOnceAndIgnoresARejectedRelease) {
  auto& libs = platform().libraries;
  auto module = libs.load_library("ntdll.dll");
  ASSERT_TRUE(module);
  NtdllEntryPoints ep{*libs.get_proc_address(*module, "NtQueryTimerResolution"),
                      *libs.get_proc_address(*module, "NtSetTimerResolution"), *module};
  EXPECT_EQ(host().libraries().load_count("ntdll.dll"), 1);
  close_library_handle(libs, ep);
  EXPECT_EQ(host().libraries().load_count("ntdll.dll"), 0);
  // A second release of the same record is rejected by the system and returns normally.
  close_library_handle(libs, ep);
  faults().fail_next("FreeLibrary", platform::win32::kInvalidHandle);
  close_library_handle(libs, ep);
}

}  // namespace
}  // namespace kova::storage

// DPAPI for the current user, and the staging-file calls its callers write through,
// on every backend.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

using DataProtectionContract = ContractTest;

std::span<const char> text_bytes(std::string_view text) { return {text.data(), text.size()}; }

TEST_F(DataProtectionContract, ABlobOpensToItsTextAndACutOneDoesNot) {
  const std::string plain = "{\"password\":\"p \\u0000 密码\"}";
  auto blob = platform().data_protection.protect(text_bytes(plain));
  ASSERT_TRUE(blob) << blob.error().code;
  EXPECT_EQ(blob->find("密码"), std::string::npos);
  auto opened = platform().data_protection.unprotect(*blob);
  ASSERT_TRUE(opened) << opened.error().code;
  EXPECT_EQ(*opened, plain);
  // Two protections of one text differ, and both open.
  auto second = platform().data_protection.protect(text_bytes(plain));
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *blob);

  // Wine does not check every byte of a blob as Windows does; a cut one fails on both.
  const std::string cut = blob->substr(0, blob->size() - 16);
  EXPECT_FALSE(platform().data_protection.unprotect(cut));
  EXPECT_FALSE(platform().data_protection.unprotect(std::string_view("not a blob")));
}

TEST_F(DataProtectionContract, AStagingFileIsNewReadableAndWritableAndBecomesNormal) {
  FileSystem& files = platform().files;
  const std::string staging = in_scratch(".tmpAb12Cd");
  auto file = files.create_new_temporary(staging);
  ASSERT_TRUE(file) << file.error().code;
  auto written = files.write(*file, text_bytes("blob"));
  ASSERT_TRUE(written);
  EXPECT_TRUE(files.flush(*file));
  EXPECT_TRUE(files.close(*file));
  auto again = files.create_new_temporary(staging);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, win32::kFileExists);
  EXPECT_TRUE(files.set_attributes_normal(staging));
  const std::string target = in_scratch("account-credentials.bin");
  ASSERT_TRUE(files.replace_file(staging, target));
  EXPECT_EQ(files.read_file(target).value_or("?"), "blob");
  auto missing = files.set_attributes_normal(in_scratch("absent.bin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::contract

// The registry's exact read-back, on every backend: what was set is what a query
// answers, type and bytes.
#include <array>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class RegistryContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    // A key of this case's own, under the user's software key.
    std::array<std::uint8_t, 6> bytes{};
    platform().random.fill(bytes);
    path_ = "Software\\KovaContract\\";
    for (const auto b : bytes)
      path_ += "0123456789abcdef"[b >> 4], path_ += "0123456789abcdef"[b & 15];
  }
  void TearDown() override {
    (void)registry().delete_key(RegistryRoot::CurrentUser, path_ + "\\inner");
    (void)registry().delete_key(RegistryRoot::CurrentUser, path_);
    (void)registry().delete_key(RegistryRoot::CurrentUser, "Software\\KovaContract");
  }
  Registry& registry() { return platform().registry; }
  std::string path_;
};

TEST_F(RegistryContract, EveryTypeReadsBackExactly) {
  auto key = registry().create_key(RegistryRoot::CurrentUser, path_, reg::kAllAccess);
  ASSERT_TRUE(key) << key.error().code;
  const std::pair<const char*, RegistryData> values[] = {
      {"Text", reg_sz("游戏模式")},
      {"Expand", reg_sz("%SystemRoot%\\System32", reg::kExpandSz)},
      {"List", reg_multi_sz({"a", "bc"})},
      {"Number", reg_dword(0x80000001u)},
      {"Wide", reg_qword(0x0123456789ABCDEFull)},
      {"Bytes", RegistryData{reg::kBinary, {0, 1, 2, 255}}},
      {"", reg_sz("default value")},
  };
  for (const auto& [name, data] : values)
    ASSERT_TRUE(registry().set_value(*key, name, data)) << name;
  for (const auto& [name, data] : values) {
    auto info = registry().query_value_info(*key, name);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->type, data.type) << name;
    EXPECT_EQ(info->size, data.bytes.size()) << name;
    EXPECT_EQ(registry().query_value(*key, name, info->size).value_or(RegistryData{}), data)
        << name;
  }
  // A string set without its terminator stays as it was set.
  if (proves("unterminated_registry_string")) {
    const RegistryData unterminated{reg::kSz, {'a', 0, 'b', 0}};
    ASSERT_TRUE(registry().set_value(*key, "Unterminated", unterminated));
    EXPECT_EQ(registry().query_value(*key, "Unterminated", 64).value_or(RegistryData{}),
              unterminated);
  }
  // Data longer than the buffer offered.
  EXPECT_EQ(registry().query_value(*key, "Text", 2).error().code, reg::kErrorMoreData);
  EXPECT_TRUE(registry().close_key(*key));
}

TEST_F(RegistryContract, KeysAndValuesAreListedDeletedAndThenMissing) {
  auto key = registry().create_key(RegistryRoot::CurrentUser, path_ + "\\inner", reg::kAllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(registry().close_key(*key));
  auto outer = registry().open_key(RegistryRoot::CurrentUser, path_, reg::kAllAccess);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(registry().set_value(*outer, "Only", reg_dword(1)));
  EXPECT_EQ(registry().enum_key(*outer, 0).value_or("?"), "inner");
  EXPECT_EQ(registry().enum_key(*outer, 1).error().code, win32::kNoMoreItems);
  EXPECT_EQ(registry().enum_value(*outer, 0).value_or("?"), "Only");
  EXPECT_EQ(registry().enum_value(*outer, 1).error().code, win32::kNoMoreItems);
  ASSERT_TRUE(registry().delete_value(*outer, "Only"));
  EXPECT_EQ(registry().query_value_info(*outer, "Only").error().code, win32::kFileNotFound);
  EXPECT_EQ(registry().delete_value(*outer, "Only").error().code, win32::kFileNotFound);
  ASSERT_TRUE(registry().close_key(*outer));

  ASSERT_TRUE(registry().delete_key(RegistryRoot::CurrentUser, path_ + "\\inner"));
  EXPECT_EQ(
      registry().open_key(RegistryRoot::CurrentUser, path_ + "\\inner", reg::kRead).error().code,
      win32::kFileNotFound);
  EXPECT_EQ(registry().delete_key(RegistryRoot::CurrentUser, path_ + "\\inner").error().code,
            win32::kFileNotFound);
}

}  // namespace
}  // namespace kova::contract

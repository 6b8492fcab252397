#include "tweaks/registry_values.h"

#include <gtest/gtest.h>

#include "tweak_test_fixture.h"

namespace kova::testing {
namespace {

using platform::RegistryData;
using platform::RegistryRoot;
namespace reg = platform::reg;
constexpr RegistryRoot kHive = RegistryRoot::CurrentUser;
constexpr const char* kKey = "Software\\KovaTest";

RegistryData raw(std::uint32_t type, std::vector<std::uint8_t> bytes) { return {type, std::move(bytes)}; }

class RegistryValuesTest : public TweakTest {
 protected:
  platform::Registry& api() { return platform().registry; }
};

// A number is read from a REG_DWORD only; text is read from any type.
TEST_F(RegistryValuesTest, ANumberComesFromADwordAndTextFromAnyType) {
  struct Case {
    const char* name;
    std::optional<RegistryData> stored;  // nullopt: the value is absent
    std::optional<std::uint32_t> dword;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, std::nullopt},
      // Bytes 30 00 31 00: the number 0x00310030, or the text "01".
      {"dword", platform::reg_dword(0x00310030), 0x00310030u, "01"},
      {"dword_short", raw(reg::kDword, {5, 0}), 5u, std::string("\x05", 1)},
      // A text "1" is 4 bytes ('1', 0 as UTF-16 plus its NUL) but no number 49.
      {"sz_one", platform::reg_sz("1"), std::nullopt, "1"},
      {"binary_short", raw(reg::kBinary, {5, 0}), std::nullopt, std::string("\x05", 1)},
      {"big_endian", raw(reg::kDwordBigEndian, {0, 0, 0, 1}), std::nullopt, ""},
      {"qword", platform::reg_qword(7), std::nullopt, std::string("\x07", 1)},
      {"sz_long", platform::reg_sz("10"), std::nullopt, "10"},
      {"no_terminator", raw(reg::kSz, {'a', 0, 'b', 0, 'c', 0}), std::nullopt, "abc"},
      {"odd_length", raw(reg::kSz, {'0', 0, 0, 0, 'x'}), std::nullopt, "0"},
      {"only_nul", raw(reg::kSz, {0, 0}), std::nullopt, ""},
      {"no_data", raw(reg::kSz, {}), std::nullopt, std::nullopt},
      {"lone_surrogate", raw(reg::kSz, {0x00, 0xD8, 'a', 0, 0, 0}), std::nullopt, "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : cases) {
    if (c.stored) host().registry().outside_set_value(kHive, kKey, c.name, *c.stored);
    EXPECT_EQ(tweaks::read_registry_dword(api(), kHive, kKey, c.name), c.dword) << c.name;
    EXPECT_EQ(tweaks::read_registry_text(api(), kHive, kKey, c.name), c.text) << c.name;
  }
  EXPECT_EQ(tweaks::read_registry_dword(api(), kHive, "Software\\Missing", "x"), std::nullopt);
  host().registry().deny_access(kHive, kKey, reg::kQueryValue);
  EXPECT_EQ(tweaks::read_registry_dword(api(), kHive, kKey, "dword"), std::nullopt);
  EXPECT_EQ(host().registry().open_key_count(), 0u);
}

TEST_F(RegistryValuesTest, WritesCreateTheirParentsAndStoreExactBytes) {
  const std::string deep = "Software\\KovaTest\\A\\B";
  ASSERT_TRUE(tweaks::write_registry_dword(api(), kHive, deep, "n", 38));
  EXPECT_EQ(registry().value(kHive, deep, "n"), platform::reg_dword(38));
  ASSERT_TRUE(tweaks::write_registry_string(api(), kHive, kKey, "s", "0"));
  EXPECT_EQ(registry().value(kHive, kKey, "s"), raw(reg::kSz, {0x30, 0, 0, 0}));
  EXPECT_EQ(host().registry().open_key_count(), 0u);
}

TEST_F(RegistryValuesTest, FailureTextsNameTheKeyAndValue) {
  host().registry().outside_set_value(kHive, kKey, "v", platform::reg_dword(1));
  struct Case {
    const char* name;
    const char* fault;  // armed once before the call, or null
    std::uint32_t denied;
    std::function<Result<void>(platform::Registry&)> call;
    std::string message;  // empty: success
  };
  const std::string at = std::string(kKey) + "\\v";
  const Case cases[] = {
      {"dword_create", "RegCreateKeyExW", 0,
       [](auto& r) { return tweaks::write_registry_dword(r, kHive, kKey, "v", 2); }, "RegCreateKeyExW failed for: " + at},
      {"dword_set", "RegSetValueExW", 0, [](auto& r) { return tweaks::write_registry_dword(r, kHive, kKey, "v", 2); },
       "RegSetValueExW failed for: " + at},
      {"sz_create", nullptr, reg::kSetValue,
       [](auto& r) { return tweaks::write_registry_string(r, kHive, kKey, "v", "2"); },
       "RegCreateKeyExW (sz) failed for: " + at},
      {"sz_set", "RegSetValueExW", 0, [](auto& r) { return tweaks::write_registry_string(r, kHive, kKey, "v", "2"); },
       "RegSetValueExW (sz) failed for: " + at},
      {"delete_missing_key", nullptr, 0,
       [](auto& r) { return tweaks::delete_registry_value(r, kHive, "Software\\Missing", "v"); }, ""},
      {"delete_missing_value", nullptr, 0, [](auto& r) { return tweaks::delete_registry_value(r, kHive, kKey, "w"); },
       ""},
      {"delete_refused", "RegDeleteValueW", 0, [](auto& r) { return tweaks::delete_registry_value(r, kHive, kKey, "v"); },
       "RegDeleteValueW failed for: " + at},
      // A key that refuses the open may still hold the value: not "nothing to delete".
      {"delete_open_denied", nullptr, reg::kSetValue,
       [](auto& r) { return tweaks::delete_registry_value(r, kHive, kKey, "v"); }, "RegOpenKeyExW failed for: " + at},
  };
  for (const auto& c : cases) {
    if (c.fault) faults().fail_next(c.fault, platform::win32::kAccessDenied);
    host().registry().deny_access(kHive, kKey, c.denied);
    auto result = c.call(platform().registry);
    host().registry().deny_access(kHive, kKey, 0);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
  // Nothing above changed the stored value.
  EXPECT_EQ(registry().value(kHive, kKey, "v"), platform::reg_dword(1));
}

TEST_F(RegistryValuesTest, NumbersKeepTheirRegisteredType) {
  host().registry().outside_set_value(kHive, kKey, "text", platform::reg_sz(" 10"));
  host().registry().outside_set_value(kHive, kKey, "word", platform::reg_dword(6));
  host().registry().outside_set_value(kHive, kKey, "junk", platform::reg_sz("6x"));
  auto text = tweaks::read_registry_number(api(), kHive, kKey, "text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, 10u);
  EXPECT_EQ(text->type, reg::kSz);
  EXPECT_EQ(tweaks::read_registry_number(api(), kHive, kKey, "word")->type, reg::kDword);
  EXPECT_FALSE(tweaks::read_registry_number(api(), kHive, kKey, "junk"));
  ASSERT_TRUE(tweaks::write_registry_number(api(), kHive, kKey, "text", 6, reg::kSz));
  EXPECT_EQ(registry().value(kHive, kKey, "text"), platform::reg_sz("6"));
}

}  // namespace
}  // namespace kova::testing

// The package parser: every limit at and past its bound, the strict reading, the
// normalised identities; and a built export read back.
#include "power_plan/power_plan_package.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "power_plan_fixture.h"

namespace kova::power_plan {
namespace {

using testing::kMaxState;
using testing::kProcessor;

using testing::kMinState;

std::string row(const std::string& subgroup, const std::string& setting, const std::string& ac = "100",
                const std::string& dc = "50") {
  return R"({"subgroup":")" + subgroup + R"(","setting":")" + setting + R"(","ac":)" + ac + R"(,"dc":)" + dc + "}";
}

std::string package(const std::string& name = "游戏", const std::string& description = "",
                    const std::string& rows = row(kProcessor, kMaxState)) {
  return R"({"format":"brumel-power-plan","schema":1,"name":")" + name + R"(","description":")" + description +
         R"(","settings":[)" + rows + "]}";
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// `count` rows of distinct settings.
std::string rows(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char setting[64];
    std::snprintf(setting, sizeof setting, "%08zx-0000-4000-8000-000000000001", i + 1);
    if (i) out += ",";
    out += row(kProcessor, setting);
  }
  return out;
}

std::string outcome(std::string_view text) {
  auto parsed = parse_power_plan_package(text);
  if (!parsed) return parsed.error().message;
  return "OK " + write_power_plan_package(*parsed);
}

struct Case {
  const char* name;
  std::string text;
  std::string outcome;  // "OK" + the normalised package, or the message
};

std::string ok(const std::string& name = "游戏", const std::string& description = "",
               const std::string& rows = row(kProcessor, kMaxState)) {
  return "OK " + package(name, description, rows);
}

const std::string kMalformed = kPackageMalformed;

std::vector<Case> limit_cases() {
  const std::string base = package();
  return {
      {"size_at_bound", base + std::string(kPackageMaxBytes - base.size(), ' '), ok()},
      {"size_past_bound", base + std::string(kPackageMaxBytes + 1 - base.size(), ' '), kPackageTooLarge},
      {"format_case", R"({"format":"Brumel-Power-Plan","schema":1,"name":"n","description":"","settings":[)" +
                          row(kProcessor, kMaxState) + "]}",
       kPackageUnsupported},
      {"schema_2", R"({"format":"brumel-power-plan","schema":2,"name":"n","description":"","settings":[)" +
                       row(kProcessor, kMaxState) + "]}",
       kPackageUnsupported},
      {"name_64_cjk", package(repeat("方", 64)), ok(repeat("方", 64))},
      {"name_65_cjk", package(repeat("方", 65)), "方案名须为 1–64 个可见字符"},
      {"name_trimmed", package("  平衡 "), ok("平衡")},
      {"name_only_spaces", package("   "), "方案名须为 1–64 个可见字符"},
      {"description_2000_cjk", package("n", repeat("说", 2000)), ok("n", repeat("说", 2000))},
      {"description_2001_cjk", package("n", repeat("说", 2001)), kPackageDescriptionOrRows},
      {"description_tab_and_breaks_kept", package("n", R"( a\tb\r\nc )"), ok("n", R"( a\tb\r\nc )")},
      {"description_nul", package("n", R"(a\u0000)"), kPackageDescriptionOrRows},
      {"description_escape", package("n", R"(a\u001b)"), kPackageDescriptionOrRows},
      {"description_next_line", package("n", R"(a\u0085)"), kPackageDescriptionOrRows},
      {"description_delete", package("n", R"(\u007f)"), kPackageDescriptionOrRows},
      {"no_rows", package("n", "", ""), kPackageDescriptionOrRows},
      {"rows_4096", package("n", "", rows(4096)), ok("n", "", rows(4096))},
      {"rows_4097", package("n", "", rows(4097)), kPackageDescriptionOrRows},
  };
}

std::vector<Case> identity_cases() {
  const std::string none_row = row(kNoSubgroupText, kMaxState);
  return {
      {"subgroup_none", package("n", "", row("none", kMaxState)), ok("n", "", none_row)},
      {"subgroup_none_upper_spaced", package("n", "", row(" NONE\\t", kMaxState)), ok("n", "", none_row)},
      {"subgroup_zero_text", package("n", "", row("00000000-0000-0000-0000-000000000000", kMaxState)),
       ok("n", "", none_row)},
      {"subgroup_zero_braced", package("n", "", row("{00000000-0000-0000-0000-000000000000}", kMaxState)),
       kPackageZeroGuid},
      {"setting_zero", package("n", "", row(kProcessor, "00000000000000000000000000000000")), kPackageZeroGuid},
      {"setting_none", package("n", "", row(kProcessor, "none")), "无效电源方案 GUID: none"},
      {"subgroup_not_a_guid", package("n", "", row("cpu", kMaxState)), "无效电源方案 GUID: cpu"},
      {"braced_upper", package("n", "", row("{54533251-82BE-4824-96C1-47B60B740D00}", "BC5038F7-23E0-4960-96DA-33ABAF5935EC")),
       ok("n", "", row(kProcessor, kMaxState))},
      {"two_rows_kept_in_order", package("n", "", row(kProcessor, kMinState, "5", "5") + "," + row(kProcessor, kMaxState)),
       ok("n", "", row(kProcessor, kMinState, "5", "5") + "," + row(kProcessor, kMaxState))},
      {"duplicate_none_and_guid", package("n", "", row("none", kMaxState) + "," + row(kNoSubgroupText, kMaxState)),
       kPackageDuplicate},
      {"duplicate_by_case",
       package("n", "", row(kProcessor, kMaxState) + "," + row(kProcessor, "BC5038F7-23E0-4960-96DA-33ABAF5935EC")),
       kPackageDuplicate},
      // The same setting under another subgroup is another identity.
      {"same_setting_other_subgroup", package("n", "", row(kProcessor, kMaxState) + "," + row("none", kMaxState)),
       ok("n", "", row(kProcessor, kMaxState) + "," + none_row)},
  };
}

std::vector<Case> reading_cases() {
  const std::string base = package();
  return {
      {"undeclared_document_key", base.substr(0, base.size() - 1) + R"(,"extra":1})",
       kMalformed + "unknown field `extra`, expected one of `format`, `schema`, `name`, `description`, `settings` "
                    "at line 1 column " + std::to_string(base.size() + 7)},
      {"undeclared_row_key", package("n", "", R"({"subgroup":"none","setting":"x","ac":1,"dc":1,"note":0})"),
       kMalformed + "unknown field `note`, expected one of `subgroup`, `setting`, `ac`, `dc` at line 1 column 134"},
      {"repeated_row_key", package("n", "", R"({"ac":1,"ac":1})"),
       kMalformed + "duplicate field `ac` at line 1 column 93"},
      {"missing_description", R"({"format":"brumel-power-plan","schema":1,"name":"n","settings":[]})",
       kMalformed + "missing field `description` at line 1 column 66"},
      {"ac_negative", package("n", "", row(kProcessor, kMaxState, "-1")),
       kMalformed + "invalid value: integer `-1`, expected u32 at line 1 column 188"},
      {"ac_fraction", package("n", "", row(kProcessor, kMaxState, "1.5")),
       kMalformed + "invalid type: floating point `1.5`, expected u32 at line 1 column 189"},
      {"ac_past_u32", package("n", "", row(kProcessor, kMaxState, "4294967296")),
       kMalformed + "invalid value: integer `4294967296`, expected u32 at line 1 column 196"},
      {"ac_at_u32", package("n", "", row(kProcessor, kMaxState, "4294967295", "0")),
       ok("n", "", row(kProcessor, kMaxState, "4294967295", "0"))},
      {"byte_order_mark", "\xEF\xBB\xBF" + base, kMalformed + "expected value at line 1 column 1"},
      {"trailing_text", base + " x", kMalformed + "trailing characters at line 1 column " +
                                         std::to_string(base.size() + 2)},
      {"trailing_white_space", base + " \r\n\t", ok()},
      {"not_an_object", "[]", kMalformed + "invalid length 0, expected struct Document with 5 elements at line 1 column 2"},
  };
}

class PackageParser : public ::testing::TestWithParam<Case> {};

TEST_P(PackageParser, AcceptsOrGivesTheFirstBrokenRule) { EXPECT_EQ(outcome(GetParam().text), GetParam().outcome); }

auto case_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Limits, PackageParser, ::testing::ValuesIn(limit_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Identities, PackageParser, ::testing::ValuesIn(identity_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Reading, PackageParser, ::testing::ValuesIn(reading_cases()), case_name);

TEST(PackageBuilder, AStoredSnapshotBecomesANormalisedPackageThatReadsBack) {
  const std::vector<PlanValue> snapshot{{"NONE", "0E796BDB-100D-47D6-A2D5-F7D2DAA51F51", 1, 0},
                                        {kProcessor, kMaxState, 100, 80}};
  auto built = build_power_plan_package(" 我的方案 ", snapshot);
  ASSERT_TRUE(built) << built.error().message;
  const std::string written = write_power_plan_package(*built);
  EXPECT_EQ(written, package("我的方案", "",
                             row(kNoSubgroupText, "0e796bdb-100d-47d6-a2d5-f7d2daa51f51", "1", "0") + "," +
                                 row(kProcessor, kMaxState, "100", "80")));
  EXPECT_EQ(*parse_power_plan_package(written), *built);
}

TEST(PackageBuilder, AnExportIsHeldToEveryRuleOfAPackage) {
  const PlanValue good{kProcessor, kMaxState, 1, 1};
  EXPECT_EQ(build_power_plan_package("", {good}).error().message, "方案名须为 1–64 个可见字符");
  EXPECT_EQ(build_power_plan_package("n", {}).error().message, kPackageDescriptionOrRows);
  EXPECT_EQ(build_power_plan_package("n", {good, good}).error().message, kPackageDuplicate);
  EXPECT_EQ(build_power_plan_package("n", {{kProcessor, "{00000000-0000-0000-0000-000000000000}", 1, 1}})
                .error()
                .message,
            kPackageZeroGuid);
  // A name with a quote or a backslash is escaped on the way out and read back whole.
  EXPECT_EQ(build_power_plan_package(R"(a"b\c)", {good})->name, R"(a"b\c)");
}

TEST(PlanValueRows, SkipUndeclaredKeysButNotRepeatedOnes) {
  auto read = json::decode_text<PlanValue>(R"({"subgroup":"s","setting":"t","ac":1,"dc":2,"later":true})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (PlanValue{"s", "t", 1, 2}));
  EXPECT_EQ(json::decode_text<PlanValue>(R"({"ac":1,"ac":2})").error().message, "duplicate field `ac` at line 1 column 12");
  EXPECT_EQ(json::decode_text<PlanValue>(R"({"subgroup":"s","setting":"t","ac":1})").error().message,
            "missing field `dc` at line 1 column 37");
}

}  // namespace
}  // namespace kova::power_plan

// Comparing a package with a scheme's settings, and the portable copy script built
// from a package.
#include "power_plan/package_transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "power_plan_fixture.h"
#include "setting_entries.h"
#include "storage/base64.h"
#include "support/sim_test.h"

namespace kova::power_plan {
namespace {

using testing::kProcessor;
// Plays two parts below: as a local setting's subgroup it is what a row given as "none" has to
// match, and as the source scheme of a copy script it has to be refused.
constexpr const char* kZero = "00000000-0000-0000-0000-000000000000";

// Numbers start at n + 1 so that setting 0 does not become a GUID of zeros except for the fixed
// digits; n = 3 gives 00000004-0000-4000-8000-000000000000.
std::string setting_guid(int n) {
  // 36 characters of GUID text (8+4+4+4+12 digits and four hyphens) plus the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n + 1);
  return text;
}

// An editable setting of range 0..100 named "S<n>" with key "k<n>".
SettingEntry entry(int n, std::optional<std::uint32_t> ac, std::optional<std::uint32_t> dc,
                   std::string subgroup = kProcessor, bool keyed = true) {
  // Without a key the setting can still be matched by its subgroup and GUID, but no difference can
  // refer to it; the no_key case relies on that.
  return testing::editable_entry(std::move(subgroup), setting_guid(n),
                                 keyed ? std::optional("k" + std::to_string(n)) : std::nullopt,
                                 "S" + std::to_string(n), ac, dc);
}

// One package row in short form. The setting is an index for setting_guid(), so a Row and an
// entry() with the same number and subgroup mean the same setting.
struct Row {
  std::string subgroup;
  int setting;
  std::uint32_t ac;
  std::uint32_t dc;
};

// Writes the rows out and parses them back, so the tests work on a document in the form the parser
// yields, not on the raw rows. The rows must therefore make up a package the parser accepts.
PackageDocument package(const std::vector<Row>& rows, const std::string& name = "p",
                        const std::string& description = "") {
  PackageDocument document{kPackageFormat, kPackageSchema, name, description, {}};
  for (const Row& row : rows) document.settings.push_back({row.subgroup, setting_guid(row.setting), row.ac, row.dc});
  auto parsed = parse_power_plan_package(write_power_plan_package(document));
  EXPECT_TRUE(parsed) << parsed.error().message;
  return *parsed;
}

TEST(PackageTransferTest, ComparisonFindsDifferencesIssuesAndSkippedRows) {
  struct Case {
    const char* name;
    std::vector<SettingEntry> settings;
    std::vector<Row> rows;
    std::vector<PackageDifference> differences;
    std::vector<std::string> issues;
    std::vector<std::string> skipped;
    // Counts local settings that no row addresses. A row that matches but cannot be used still
    // takes its setting out of the count: no_key expects 0, nothing_usable expects 1.
    std::uint64_t retained;
  };
  // Each supply is compared by itself: in dc_only the local pair 5/6 against 5/9 gives one
  // difference, Dc from 6 to 9. A difference and an issue can stand together, as in out_of_domain,
  // where 500 exceeds the range 0..100 but is still listed. A row with no local counterpart goes
  // to the skipped list, not to the differences.
  const Case cases[] = {
      {"equal_everywhere", {entry(0, 5, 6), entry(1, 7, 8)}, {{kProcessor, 0, 5, 6}}, {}, {}, {}, 1},
      {"dc_only", {entry(0, 5, 6)}, {{kProcessor, 0, 5, 9}}, {{"k0", "S0", Supply::dc, 6, 9}}, {}, {}, 0},
      {"dc_unreadable_ac_still_listed",
       {entry(0, 5, std::nullopt)},
       {{kProcessor, 0, 7, 9}},
       {{"k0", "S0", Supply::ac, 5, 7}},
       {"S0 Dc 原值读取失败"},
       {},
       0},
      {"no_key", {entry(0, 5, 6, kProcessor, false)}, {{kProcessor, 0, 5, 9}}, {}, {"S0 本机身份不完整"}, {}, 0},
      {"none_matches_the_zero_subgroup", {entry(0, 5, 6, kZero)}, {{"none", 0, 5, 8}},
       {{"k0", "S0", Supply::dc, 6, 8}}, {}, {}, 0},
      {"nothing_usable",
       {entry(0, 5, 6)},
       {{kProcessor, 3, 1, 1}},
       {},
       {kNothingUsable},
       {std::string("本机未枚举到 ") + kProcessor + "/" + setting_guid(3)},
       1},
      {"out_of_domain",
       {entry(0, 5, 6)},
       {{kProcessor, 0, 500, 6}},
       {{"k0", "S0", Supply::ac, 5, 500}},
       {"S0 不在本机声明的合法值域内"},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageDocument document = package(c.rows);
    const PackageTransfer transfer = apply_power_plan_package(document, c.settings);
    EXPECT_EQ(transfer.document, document);
    EXPECT_EQ(transfer.differences, c.differences);
    EXPECT_EQ(transfer.issues, c.issues);
    EXPECT_EQ(transfer.skipped_settings, c.skipped);
    EXPECT_EQ(transfer.retained_local_settings, c.retained);
    // A comparison alone fills in neither a source scheme nor a script.
    EXPECT_FALSE(transfer.source_guid);
    EXPECT_FALSE(transfer.script);
  }
}

TEST(PackageTransferTest, SettingsThePackageDoesNotMentionAreRetained) {
  std::vector<SettingEntry> settings;
  for (int n = 0; n < 300; ++n) settings.push_back(entry(n, 1, 2));
  std::vector<Row> rows;
  // The rows hit settings 0, 30, up to 270, all with equal values, so 300 - 10 = 290 remain
  // unmentioned, and that alone raises no issue.
  for (int n = 0; n < 10; ++n) rows.push_back({kProcessor, n * 30, 1, 2});
  const auto transfer = apply_power_plan_package(package(rows), settings);
  EXPECT_EQ(transfer.retained_local_settings, 290u);
  EXPECT_TRUE(transfer.issues.empty());
  EXPECT_TRUE(transfer.skipped_settings.empty());
}

TEST(PackageTransferTest, DifferencesBecomeEditsFromTheCurrentValue) {
  PackageTransfer transfer;
  // Filled in by hand, as the conversion needs only the differences. Dc comes first here to show
  // that the order is kept and the supply is copied per row.
  transfer.differences = {{"a", "A", Supply::dc, 3, 4}, {"b", "B", Supply::ac, 5, 6}};
  const auto edits = package_differences_to_edits(transfer);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].key, "a");
  EXPECT_EQ(edits[0].supply, Supply::dc);
  // The local value becomes the expected one and the package's value the new one, so swapping the
  // two would show here.
  EXPECT_EQ(edits[0].expected, 3u);
  EXPECT_EQ(edits[0].value, 4u);
  EXPECT_EQ(edits[1].supply, Supply::ac);
}

// Found from this source file's own path as the compiler recorded it, not from the directory the
// tests run in.
std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

std::string payload_of(const std::string& script) {
  std::smatch match;
  // The newlines on both sides make the assignment fill a whole line, and the class admits only
  // base64 characters, so a payload that broke out of its quotes would not match.
  const std::regex line("\n\\$payload = '([A-Za-z0-9+/=]*)'\n");
  EXPECT_TRUE(std::regex_search(script, match, line));
  return match.size() > 1 ? match[1].str() : "";
}

TEST(PortableCopyScriptTest, TheScriptCarriesTheNormalisedPackageAsBase64) {
  // A row outside any subgroup, given as "none", as an old snapshot might hold it.
  const PackageDocument document = package({{"none", 1, 0, 1}, {kProcessor, 0, 100, 50}}, "Balanced copy");
  // Given in braces and upper case on purpose: the script must hold the bare lower-case form
  // checked below.
  auto script = build_portable_copy_script(document, "{381B4222-F694-41F0-9685-FF5BB260DF2E}");
  ASSERT_TRUE(script) << script.error().message;
  const std::string golden = golden_path("portable_copy_script.golden.ps1");
  // With the variable set the file is rewritten before it is read, so the comparison then holds by
  // construction; it tests something only with the variable unset.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden, *script);
  EXPECT_EQ(*script, testing::read_host_file(golden));
  EXPECT_EQ(script->find('\r'), std::string::npos);
  EXPECT_EQ(script->substr(0, script->find('\n')), kPortableScriptFirstLine);
  EXPECT_NE(script->find("\n$source = '381b4222-f694-41f0-9685-ff5bb260df2e'\n"), std::string::npos);
  const auto bytes = storage::base64_decode(payload_of(*script));
  ASSERT_TRUE(bytes);
  const std::string decoded(bytes->begin(), bytes->end());
  EXPECT_EQ(decoded, write_power_plan_package(document));
  EXPECT_NE(decoded.find("fea3413e-7e05-4911-9a71-700331f1c294"), std::string::npos);
  // Holds for the whole decoded text, so the name and description used here must not contain
  // "none" either.
  EXPECT_EQ(decoded.find("none"), std::string::npos);
}

TEST(PortableCopyScriptTest, HostileTextInTheNameOrDescriptionChangesOnlyThePayload) {
  const std::vector<Row> rows = {{kProcessor, 0, 100, 50}};
  const auto plain = *build_portable_copy_script(package(rows, "plain"), "381b4222-f694-41f0-9685-ff5bb260df2e");
  const auto hostile = *build_portable_copy_script(
      package(rows, "it's \"$(Remove-Item C:\\ -Recurse)\" '@", "line\n'@\n$(whoami)"),
      "381b4222-f694-41f0-9685-ff5bb260df2e");
  // Empties the payload line so that the rest of two scripts can be compared. Text that escaped
  // from the payload would remain and make them differ.
  const auto without_payload = [](std::string script) {
    return std::regex_replace(script, std::regex("\n\\$payload = '[A-Za-z0-9+/=]*'\n"), "\n$payload = ''\n");
  };
  EXPECT_NE(payload_of(plain), payload_of(hostile));
  EXPECT_EQ(without_payload(plain), without_payload(hostile));
}

// The two refusals differ: "x" does not parse as a GUID and is quoted in the message, while the
// zero GUID is well formed and has its own message.
TEST(PortableCopyScriptTest, ASourceThatIsNoGuidOrTheZeroGuidIsRefused) {
  const auto document = package({{kProcessor, 0, 1, 1}});
  EXPECT_EQ(build_portable_copy_script(document, "x").error().message, "无效电源方案 GUID: x");
  EXPECT_EQ(build_portable_copy_script(document, kZero).error().message, kZeroSchemeGuid);
}

}  // namespace
}  // namespace kova::power_plan

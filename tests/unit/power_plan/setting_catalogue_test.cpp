/*
 * Guards the checked-in setting catalogue and the table of named processor settings that has to
 * agree with it. The rows are checked for form and order, the stored JSON text for its line
 * endings, and the lookups for exact matching. The last test looks each named setting up in the
 * catalogue, so a GUID or symbol changed on one side alone shows there.
 */
#include "power_plan/setting_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "power_plan/named_processor_settings.h"
#include "power_plan/scheme_guid.h"

namespace kova::power_plan {
namespace {

TEST(SettingCatalogueTest, RowsAreCanonicalSortedUniqueAndMostlyNamed) {
  const auto& rows = checked_in_setting_identities();
  ASSERT_EQ(rows.size(), 172u);
  std::size_t named = 0;
  std::set<std::string> symbols;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    for (const auto& text : {row.subgroup, row.guid}) {
      auto guid = platform::guid_from_text(text);
      ASSERT_TRUE(guid) << text;
      // Parsing and printing must give back the same characters, so a GUID spelled in another form
      // fails here even if it parses.
      EXPECT_EQ(platform::guid_text(*guid), text) << "not canonical";
    }
    if (i > 0) {
      const auto& before = rows[i - 1];
      // The pair is compared by subgroup first, then by setting. Strictly less proves order and
      // uniqueness at once, while the same setting GUID may still occur under two subgroups.
      EXPECT_LT(std::tie(before.subgroup, before.guid), std::tie(row.subgroup, row.guid)) << row.guid;
    }
    if (row.symbol) {
      ++named;
      EXPECT_TRUE(symbols.insert(*row.symbol).second) << *row.symbol;
    }
  }
  // With 172 rows this leaves 18 that have no symbol. Both counts have to move when rows are added
  // or removed.
  EXPECT_EQ(named, 154u);
  EXPECT_EQ(&checked_in_setting_identities(), &rows) << "parsed once";
}

TEST(SettingCatalogueTest, StoredTextIsPrettyJsonWithCrlfLines) {
  const std::string_view text = checked_in_setting_identities_text();
  EXPECT_TRUE(text.starts_with("[\r\n  {\r\n    \"subgroup\": \"0012ee47-9041-4b5d-9b77-535fba8b1442\",\r\n"));
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  std::size_t bare_lf = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare_lf;
  EXPECT_EQ(bare_lf, 0u);
}

TEST(SettingCatalogueTest, LookupIsExactOnBothTexts) {
  const auto* row = find_identity("54533251-82be-4824-96c1-47b60b740d00",
                                  "893dee8e-2bef-41e0-89c6-b55d0929964c");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->symbol, "GUID_PROCESSOR_THROTTLE_MINIMUM");
  EXPECT_FALSE(find_identity("54533251-82BE-4824-96C1-47B60B740D00",
                             "893dee8e-2bef-41e0-89c6-b55d0929964c"));
  EXPECT_FALSE(find_identity("2a737441-1930-4402-8d77-b2bebba308a3",
                             "893dee8e-2bef-41e0-89c6-b55d0929964c"))
      << "a setting GUID under another subgroup is another identity";
  const auto* unnamed = find_identity("2a737441-1930-4402-8d77-b2bebba308a3",
                                      "48e6b7a6-50f5-4782-a5d4-53bb8f07e226");
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(unnamed->symbol);
}

// The named table carries its GUIDs itself; each must be the catalogue's GUID for
// the same symbol in the processor subgroup.
TEST(SettingCatalogueTest, NamedProcessorSettingsAgreeWithTheCatalogue) {
  std::set<std::string_view> keys;
  for (const auto& named : named_processor_settings()) {
    EXPECT_TRUE(keys.insert(named.key).second) << named.key;
    const auto* row = find_identity(kProcessorSubgroup, named.guid);
    ASSERT_TRUE(row) << named.key;
    EXPECT_EQ(row->symbol, std::string(named.symbol)) << named.key;
    // Comparing addresses shows that the lookup returns the table's own element and not a copy.
    EXPECT_EQ(find_named_setting_by_guid(named.guid), &named);
  }
  EXPECT_EQ(keys.size(), 33u);
  EXPECT_EQ(find_named_setting("min_cores")->guid, "0cc5b647-c1df-4637-891a-dec35c318583");
  EXPECT_FALSE(find_named_setting("min_core"));
}

}  // namespace
}  // namespace kova::power_plan

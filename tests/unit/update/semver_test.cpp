// Strict semantic versions and the one order both updaters compare with.
#include <gtest/gtest.h>

#include "update/semver.h"

namespace kova::update {
namespace {

// The refused rows each break one rule: a leading v, a zero before a core number or numeric
// pre-release part (1.04.0, 1.4.0-01), two or four numbers, an empty identifier, a character such
// as the underscore, or whitespace around the text.
TEST(SemVer, ReadsOnlyTheStrictForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1.4.0", true}, {"0.0.0", true}, {"1.4.0-rc.1", true}, {"1.4.0+build.7", true},
           {"1.4.0-rc.1+build-7.x", true}, {"10.20.30-alpha-beta", true}, {"v1.4.0", false},
           {"1.04.0", false}, {"01.4.0", false}, {"1.4", false}, {"1.4.0.1", false}, {"1.4.0-", false},
           {"1.4.0-01", false}, {"1.4.0+", false}, {"1.4.0-a..b", false}, {" 1.4.0", false}, {"1.4.0\n", false},
           {"1.4.0-rc_1", false}, {"", false}}) {
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(parse_semver("1.4.0-rc.1+build.7")->text(), "1.4.0-rc.1+build.7");
}

// Semantic Versioning leaves build metadata out of precedence; here it breaks the tie, so 1.0.0 is
// below 1.0.0+build.1.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each is below the next.
  const std::vector<const char*> ascending{"1.0.0-alpha",     "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                           "1.0.0-beta.2",    "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                           "1.0.0+build.1",   "1.0.0+build.2", "1.0.0+build.10",   "1.0.1",
                                           "1.2.0",           "1.10.0",        "2.0.0"};
  // Neighbours are compared both ways round, so a result that ignores the sides' order fails.
  // Numeric parts count as numbers: beta.2 is below beta.11 and 1.2.0 below 1.10.0, which a text
  // comparison would reverse.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto low = *parse_semver(ascending[i]);
    const auto high = *parse_semver(ascending[i + 1]);
    EXPECT_TRUE(compare_semver(low, high) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(high, low) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(compare_semver(*parse_semver("1.4.0+a"), *parse_semver("1.4.0+a")) == 0);
}

}  // namespace
}  // namespace kova::update

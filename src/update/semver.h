#pragma once
// Strict semantic versions (Semantic Versioning 2.0.0): three numeric parts without
// leading zeros, an optional pre-release and optional build metadata, nothing else.
// One total order serves every update: precedence, then build metadata as the last
// tie-break, so two versions that differ only in build metadata are never equal.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::update {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool has_pre_release() const { return !pre_release.empty(); }
  // The version's text form: "1.4.0-rc.1+build.7".
  std::string text() const;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence (pre-release ranks below release, identifiers compared numerically or
// by ASCII), then the build identifiers in the same way, fewer ranking lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace kova::update

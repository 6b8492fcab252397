/*
 * Parses version text into numbers and identifier lists, writes it back, and orders two versions.
 * Parsing cuts the build part off first, then the pre-release, and requires three plain numbers in
 * what remains. Ordering goes from the major number down to the build identifiers and stops at the
 * first difference.
 */
#include "update/semver.h"

#include <charconv>

#include "core/text.h"

namespace kova::update {
namespace {

bool is_digits(std::string_view text) {
  // Without this an empty text would pass as digits.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" and "10" pass, "01" does not. A number too large for the type, such as 18446744073709551616,
// is refused rather than wrapped.
std::optional<unsigned long long> numeric_part(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and the callers can refuse them. The parts
// are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Dot-separated identifiers, none empty; pre-release numbers take no leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_without_zero) {
  std::vector<std::string> out;
  for (std::string_view part : split(text, '.')) {
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_identifier_char(c)) return std::nullopt;
    if (numeric_without_zero && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Compared as text, so no number is too long. Pre-release numbers have no leading zeros, so
    // the longer one is larger: "9" comes before "10".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  // A number sorts before a word: "1" comes before "alpha".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  // When all shared identifiers are equal, the shorter list comes first: "rc.1" before "rc.1.0".
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + text::join(pre_release, ".");
  if (!build.empty()) out += "+" + text::join(build, ".");
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The plus has to be handled before the dash, because build identifiers may contain dashes: in
  // "1.2.3+a-b" the dash does not begin a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first dash separates, later ones belong to the identifier: "1.2.3-rc-1" has the
  // pre-release "rc-1". An empty one, as in "1.2.3-", is refused.
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric_part(core[0]);
  const auto minor = numeric_part(core[1]);
  const auto patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // Decided before the lists are compared, since there the empty list would come first; a release
  // must follow its pre-releases, as 1.0.0 follows 1.0.0-rc.1.
  if (a.has_pre_release() != b.has_pre_release())
    return a.has_pre_release() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // The build part is the last tie-breaker, so 1.0.0 comes before 1.0.0+1 and the two are not
  // equal.
  return compare_identifiers(a.build, b.build);
}

}  // namespace kova::update

#pragma once
// The one form of the issues that the baseline analysis and the stability evaluation
// raise: a stable snake_case code, a severity and a Chinese detail, in this order.
// Each report names its own issue record in reading messages ("struct QualityIssue"),
// so the form is a template over that name.
#include <string>
#include <string_view>
#include <utility>

#include "json/enumeration.h"
#include "json/record.h"

namespace kova::tuning {

enum class IssueSeverity { warning, error };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::IssueSeverity> {
  static constexpr std::pair<std::string_view, kova::tuning::IssueSeverity> variants[] = {
      {"warning", kova::tuning::IssueSeverity::warning},
      {"error", kova::tuning::IssueSeverity::error}};
};

namespace kova::tuning {

template <class Name>
struct IssueRecord {
  std::string code;
  IssueSeverity severity = IssueSeverity::warning;
  std::string detail;

  bool operator==(const IssueRecord&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = IssueRecord;
    return record<S>(Name::value, field("code", &S::code), field("severity", &S::severity),
                     field("detail", &S::detail));
  }
};

}  // namespace kova::tuning

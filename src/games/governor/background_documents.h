#pragma once
// The governor's four documents in the data folder, each with one reader and one
// writer: the background rules, their legacy name list, the isolation history and the
// shadow cache. Reading is strict (a repeated key, a wrong type or width, a missing
// required key or text after the value is a failure) and skips unknown keys; an array
// of the values in declaration order reads like the object.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace kova::games::governor {

inline constexpr const char* kBackgroundRulesFile = "background-rules.json";
inline constexpr const char* kLegacySelectionFile = "background-processes.json";
inline constexpr const char* kBackgroundHistoryFile = "background-history.json";
inline constexpr const char* kShadowCacheFile = "shadow-cache.json";

inline constexpr const char* kActionIsolateOnly = "isolate_only";
inline constexpr const char* kActionExcluded = "excluded";

struct BackgroundRule {
  std::string process_name;
  std::string action;

  bool operator==(const BackgroundRule&) const = default;
  static auto json_record() {
    using namespace kova::json;
    return record<BackgroundRule>("BackgroundRule", field("process_name", &BackgroundRule::process_name),
                                  field("action", &BackgroundRule::action));
  }
};

struct BackgroundRules {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  bool auto_manage_enabled = true;
  std::vector<BackgroundRule> rules;
  std::uint64_t saved_at = 0;

  bool operator==(const BackgroundRules&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using R = BackgroundRules;
    return record<R>("BackgroundRules", field("schema_version", &R::schema_version), field("revision", &R::revision),
                     field("auto_manage_enabled", &R::auto_manage_enabled), field("rules", &R::rules),
                     field("saved_at", &R::saved_at));
  }
};

struct BackgroundHistory {
  std::uint32_t schema_version = 1;
  std::uint64_t successful_tuning_events = 0;
  std::uint64_t updated_unix_ms = 0;

  bool operator==(const BackgroundHistory&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using H = BackgroundHistory;
    return record<H>("BackgroundHistory", field("schema_version", &H::schema_version),
                     field("successful_tuning_events", &H::successful_tuning_events),
                     field("updated_unix_ms", &H::updated_unix_ms));
  }
};

// "background-processes.json" of older versions; `saved_at` is read, never used.
struct LegacySelection {
  std::vector<std::string> process_names;
  std::uint64_t saved_at = 0;

  bool operator==(const LegacySelection&) const = default;
  static auto json_record() {
    using namespace kova::json;
    return record<LegacySelection>("LegacySelection", field("process_names", &LegacySelection::process_names),
                                   field("saved_at", &LegacySelection::saved_at));
  }
};

// The games whose warm-up the shadow observation completed. The ids are a set: a
// repeat collapses, and the document lists them in ascending byte order.
struct ShadowCache {
  std::uint32_t schema_version = 1;
  std::uint32_t profile_version = 1;
  std::set<std::string> verified_games;

  bool operator==(const ShadowCache&) const = default;
};

// Text -> record; the message is the JSON reader's, for the caller to prefix.
Result<BackgroundRules> parse_background_rules_text(std::string_view text);
Result<BackgroundHistory> parse_background_history_text(std::string_view text);
Result<LegacySelection> parse_legacy_selection_text(std::string_view text);
Result<ShadowCache> parse_shadow_cache_text(std::string_view text);

// Record -> the document's exact text (pretty, two-space indentation, declaration order).
std::string background_rules_text(const BackgroundRules& rules);
std::string background_history_text(const BackgroundHistory& history);
std::string shadow_cache_text(const ShadowCache& cache);

}  // namespace kova::games::governor

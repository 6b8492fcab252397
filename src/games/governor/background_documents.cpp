#include "games/governor/background_documents.h"

namespace kova::games::governor {
namespace {

// The cache as the document holds it: every key may be left out.
struct ShadowCacheDocument {
  std::uint32_t schema_version = 1;
  std::uint32_t profile_version = 1;
  std::vector<std::string> verified_games;

  static auto json_record() {
    using namespace kova::json;
    using S = ShadowCacheDocument;
    return record<S>("ShadowCache", field_or("schema_version", &S::schema_version, 1u),
                     field_or("profile_version", &S::profile_version, 1u),
                     field_or("verified_games", &S::verified_games, {}));
  }
};

}  // namespace

Result<BackgroundRules> parse_background_rules_text(std::string_view text) {
  return json::decode_text<BackgroundRules>(text);
}

Result<BackgroundHistory> parse_background_history_text(std::string_view text) {
  return json::decode_text<BackgroundHistory>(text);
}

Result<LegacySelection> parse_legacy_selection_text(std::string_view text) {
  return json::decode_text<LegacySelection>(text);
}

Result<ShadowCache> parse_shadow_cache_text(std::string_view text) {
  auto document = json::decode_text<ShadowCacheDocument>(text);
  if (!document) return std::unexpected(document.error());
  return ShadowCache{document->schema_version, document->profile_version,
                     {document->verified_games.begin(), document->verified_games.end()}};
}

std::string background_rules_text(const BackgroundRules& rules) { return json::to_pretty(rules); }

std::string background_history_text(const BackgroundHistory& history) { return json::to_pretty(history); }

std::string shadow_cache_text(const ShadowCache& cache) {
  // std::set already holds the ids in ascending byte order.
  return json::to_pretty(ShadowCacheDocument{cache.schema_version, cache.profile_version,
                                             {cache.verified_games.begin(), cache.verified_games.end()}});
}

}  // namespace kova::games::governor

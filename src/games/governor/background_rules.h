#pragma once
// The stored background rules and the legacy name list they replace: validation,
// reading, writing, the rollback of a first save and the archive of the legacy list.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/games_context.h"
#include "games/governor/background_documents.h"

namespace kova::games::governor {

// Checks a rules document without changing it: schema 1, no blank name, known
// actions, no name twice (names compared trimmed and A-Z lower-cased).
Result<void> parse_background_rules(const BackgroundRules& rules);
// nullopt when there is no rules document.
Result<std::optional<BackgroundRules>> load_background_rules(GamesContext& context);
// Validates, then writes; a document that fails validation is never written.
Result<void> save_background_rules(GamesContext& context, const BackgroundRules& rules);
// Removes the rules document, so that the legacy list is again what counts.
Result<void> delete_background_rules(GamesContext& context);
// Moves the legacy list to its archive name, replacing an older archive.
Result<void> archive_legacy_background_list(GamesContext& context);
// The legacy list's names; empty when there is none.
Result<std::vector<std::string>> load_legacy_background_names(GamesContext& context);

}  // namespace kova::games::governor

#pragma once
// The community's power plans as the outside services play them, on
// "/api/v1/power-plans...", each call needing a live access token (else 401):
//   GET  ?q=&sort=likes|recent → {"plans": [{id, name, author, description,
//        settingsCount, likes, dislikes, myReaction}]} (q matched in name and description)
//   GET  /{id}                 → {"plan", "document"}; unknown 404
//   POST /share {document, name, description} → 200 {"plan"} (a document that is no
//        package object 400)
//   POST /{id}/reaction {"value": -1|0|1} → {"plan"}; reactions kept per account
// Control: "community" {plans: [{id, name, author, description, document, likes?,
// dislikes?}]} replaces the seeded plans.
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "support/outside_services/auth_api.h"

namespace kova::outside {

// nullopt: not a path of the community API.
std::optional<AuthAnswer> answer_community(const std::string& folder, const std::string& method,
                                           const std::string& path, const std::string& query,
                                           const std::string& sort, const std::string& authorization,
                                           const std::string& body);

Result<json::Value> seed_community(const std::string& folder, const json::Value& request);

}  // namespace kova::outside

#pragma once
// What the front end asks of the community power-plan sharing: the record under the
// `power_plan_community` command's "request" key, and the value limits checked before
// anything reaches the service.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace kova::account {

struct CommunityList {
  static constexpr std::string_view json_tag = "list";
  std::string query;
  std::string sort;
  static auto json_record() {
    return json::strict_record<CommunityList>("variant CommunityRequest::List",
                                              json::field("query", &CommunityList::query),
                                              json::field("sort", &CommunityList::sort));
  }
};

struct CommunityDetail {
  static constexpr std::string_view json_tag = "detail";
  std::string id;
  static auto json_record() {
    return json::strict_record<CommunityDetail>("variant CommunityRequest::Detail",
                                                json::field("id", &CommunityDetail::id));
  }
};

struct CommunityShare {
  static constexpr std::string_view json_tag = "share";
  json::Value document;
  std::string name;
  std::string description;
  static auto json_record() {
    return json::strict_record<CommunityShare>(
        "variant CommunityRequest::Share", json::field("document", &CommunityShare::document),
        json::field("name", &CommunityShare::name), json::field("description", &CommunityShare::description));
  }
};

struct CommunityReaction {
  static constexpr std::string_view json_tag = "reaction";
  std::string id;
  std::int8_t value = 0;
  static auto json_record() {
    return json::strict_record<CommunityReaction>("variant CommunityRequest::Reaction",
                                                  json::field("id", &CommunityReaction::id),
                                                  json::field("value", &CommunityReaction::value));
  }
};

using CommunityRequest = std::variant<CommunityList, CommunityDetail, CommunityShare, CommunityReaction>;

inline constexpr std::size_t kQueryCharLimit = 80;
inline constexpr std::size_t kShareNameCharLimit = 64;
inline constexpr std::size_t kShareDescriptionCharLimit = 500;

Result<CommunityRequest> deserialize_community_request(const json::Value& arguments);
// The value limits, in their order; the failure is the message the command answers.
Result<void> check_community_request(const CommunityRequest& request);

}  // namespace kova::account

namespace kova::json {
template <>
struct TaggedUnion<account::CommunityRequest> {
  static constexpr std::string_view name = "CommunityRequest";
  static constexpr std::string_view tag = "action";
};
}  // namespace kova::json

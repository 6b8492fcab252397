#include "account/community_request.h"

#include "account/request_argument.h"
#include "core/text.h"
#include "json/writer.h"
#include "power_plan/power_plan_package.h"
#include "storage/uuid.h"

namespace kova::account {
namespace {

constexpr std::string_view kSearchInvalid = "社区搜索条件无效。";
constexpr std::string_view kPlanIdInvalid = "方案编号无效。";
constexpr std::string_view kReactionInvalid = "评价值无效。";
constexpr std::string_view kShareTextInvalid = "投稿名称或简介长度无效。";

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

Result<void> check(const CommunityList& list) {
  if (text::count_chars(list.query) > kQueryCharLimit || (list.sort != "recent" && list.sort != "likes"))
    return refuse(kSearchInvalid);
  return {};
}

Result<void> check(const CommunityDetail& detail) {
  if (!storage::parse_uuid(detail.id)) return refuse(kPlanIdInvalid);
  return {};
}

Result<void> check(const CommunityReaction& reaction) {
  if (!storage::parse_uuid(reaction.id)) return refuse(kPlanIdInvalid);
  if (reaction.value < -1 || reaction.value > 1) return refuse(kReactionInvalid);
  return {};
}

Result<void> check(const CommunityShare& share) {
  if (auto package = power_plan::parse_power_plan_package(json::write_compact(share.document)); !package)
    return std::unexpected(package.error());
  if (text::trim_unicode_space(share.name).empty() || text::count_chars(share.name) > kShareNameCharLimit ||
      text::count_chars(share.description) > kShareDescriptionCharLimit)
    return refuse(kShareTextInvalid);
  return {};
}

}  // namespace

Result<CommunityRequest> deserialize_community_request(const json::Value& arguments) {
  return read_request_argument<CommunityRequest>(arguments);
}

Result<void> check_community_request(const CommunityRequest& request) {
  return std::visit([](const auto& r) { return check(r); }, request);
}

}  // namespace kova::account

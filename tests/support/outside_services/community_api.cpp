#include "support/outside_services/community_api.h"

#include <algorithm>
#include <random>

#include "json/json.h"
#include "support/outside_services/service_state.h"

namespace kova::outside {
namespace {

using json::Value;

std::int64_t member_count(const Value& object, std::string_view key) {
  const Value* v = object.as_object() ? object.find(key) : nullptr;
  return v && v->as_i64() ? *v->as_i64() : 0;
}


// The plans live beside the accounts: [{id, name, author, description, document,
// likes, dislikes, reactions: {account: value}}], oldest first.
Value plans_of(const ServiceState& s) {
  const Value* plans = s.auth.find("community");
  return plans && plans->as_array() ? *plans : Value::array();
}
void keep_plans(ServiceState& s, Value plans) {
  Value auth = Value::object();
  for (const json::Member& m : *s.auth.as_object())
    if (m.key != "community") auth.push(m.key, m.value);
  auth.push("community", std::move(plans));
  s.auth = std::move(auth);
}

std::int64_t reaction_of(const Value& plan, const std::string& account) {
  const Value* reactions = plan.find("reactions");
  return reactions ? member_count(*reactions, account) : 0;
}

// The card the list and the replies show.
Value plan_card(const Value& plan, const std::string& account) {
  const Value* document = plan.find("document");
  const Value* settings = document && document->as_object() ? document->find("settings") : nullptr;
  const std::size_t settings_count = settings && settings->as_array() ? settings->as_array()->size() : 0;
  return Value::object({{"id", Value(*text(plan, "id"))},
                        {"name", Value(*text(plan, "name"))},
                        {"author", Value(text(plan, "author") ? *text(plan, "author") : std::string())},
                        {"description", Value(text(plan, "description") ? *text(plan, "description") : std::string())},
                        {"settingsCount", Value(static_cast<std::uint64_t>(settings_count))},
                        {"likes", Value(member_count(plan, "likes"))},
                        {"dislikes", Value(member_count(plan, "dislikes"))},
                        {"myReaction", Value(reaction_of(plan, account))}});
}

AuthAnswer community_reply(Value value) { return {200, json::write_compact(value)}; }

AuthAnswer list_plans(const Value& plans, const std::string& account, const std::string& query, const std::string& sort) {
  std::vector<Value> found;
  for (const Value& plan : *plans.as_array()) {
    const std::string haystack = *text(plan, "name") + "\n" + (text(plan, "description") ? *text(plan, "description") : "");
    if (query.empty() || haystack.find(query) != std::string::npos) found.push_back(plan);
  }
  if (sort == "likes")
    std::stable_sort(found.begin(), found.end(),
                     [](const Value& a, const Value& b) { return member_count(a, "likes") > member_count(b, "likes"); });
  else
    std::reverse(found.begin(), found.end());
  json::Array cards;
  for (const Value& plan : found) cards.push_back(plan_card(plan, account));
  return community_reply(Value::object({{"plans", Value(std::move(cards))}}));
}

// The plan with its reaction by `account` set to `value`, counts moved along.
Value reacted(const Value& plan, const std::string& account, std::int64_t value) {
  const std::int64_t before = reaction_of(plan, account);
  std::int64_t likes = member_count(plan, "likes") - (before == 1) + (value == 1);
  std::int64_t dislikes = member_count(plan, "dislikes") - (before == -1) + (value == -1);
  Value out = Value::object();
  Value reactions = Value::object();
  if (const Value* old = plan.find("reactions"))
    for (const json::Member& m : *old->as_object())
      if (m.key != account) reactions.push(m.key, m.value);
  reactions.push(account, Value(value));
  for (const json::Member& m : *plan.as_object())
    if (m.key != "likes" && m.key != "dislikes" && m.key != "reactions") out.push(m.key, m.value);
  out.push("likes", Value(likes));
  out.push("dislikes", Value(dislikes));
  out.push("reactions", std::move(reactions));
  return out;
}

std::string new_plan_id() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += i == 12 ? '4' : digits[random() % 16];
  }
  return id;
}

AuthAnswer answer_plans(ServiceState& s, const std::string& method, const std::string& rest, const std::string& account,
                  const std::string& query, const std::string& sort, const Value& body) {
  Value plans = plans_of(s);
  if (method == "GET" && rest.empty()) return list_plans(plans, account, query, sort);
  if (method == "POST" && rest == "/share") {
    const Value* document = body.find("document");
    const std::string* format = document ? text(*document, "format") : nullptr;
    if (!format || *format != "brumel-power-plan" || !text(body, "name")) return error_answer(400, "方案包无效");
    Value plan = Value::object({{"id", Value(new_plan_id())},
                                {"name", Value(*text(body, "name"))},
                                {"author", Value(account)},
                                {"description", Value(text(body, "description") ? *text(body, "description") : "")},
                                {"document", *document},
                                {"likes", Value(std::int64_t{0})},
                                {"dislikes", Value(std::int64_t{0})}});
    Value shown = plan_card(plan, account);
    plans.push_back(std::move(plan));
    keep_plans(s, std::move(plans));
    return community_reply(Value::object({{"plan", std::move(shown)}}));
  }
  const std::string id = rest.substr(1, 36);
  const std::string tail = rest.size() > 37 ? rest.substr(37) : std::string();
  json::Array kept;
  std::optional<AuthAnswer> out;
  for (const Value& plan : *plans.as_array()) {
    if (out || rest.size() < 37 || *text(plan, "id") != id) {
      kept.push_back(plan);
      continue;
    }
    if (method == "GET" && tail.empty()) {
      out = community_reply(Value::object({{"plan", plan_card(plan, account)}, {"document", *plan.find("document")}}));
      kept.push_back(plan);
    } else if (method == "POST" && tail == "/reaction") {
      const Value* value = body.find("value");
      const std::optional<std::int64_t> v = value ? value->as_i64() : std::nullopt;
      if (!v || *v < -1 || *v > 1) {
        out = error_answer(400, "评价值无效");
        kept.push_back(plan);
      } else {
        Value changed = reacted(plan, account, *v);
        out = community_reply(Value::object({{"plan", plan_card(changed, account)}}));
        kept.push_back(std::move(changed));
      }
    } else {
      kept.push_back(plan);
    }
  }
  keep_plans(s, Value(std::move(kept)));
  return out.value_or(error_answer(404, "方案不存在"));
}

}  // namespace

std::optional<AuthAnswer> answer_community(const std::string& folder, const std::string& method,
                                           const std::string& path, const std::string& query,
                                           const std::string& sort, const std::string& authorization,
                                           const std::string& body) {
  constexpr std::string_view base = "/api/v1/power-plans";
  if (!path.starts_with(base)) return std::nullopt;
  const std::string rest = path.substr(base.size());
  const Value parsed = json::parse(body).value_or(Value::object());
  std::optional<AuthAnswer> out;
  static_cast<void>(with_service_state(folder, [&](ServiceState& s) {
    const std::optional<std::string> account = account_of_access(s, authorization);
    out = account ? answer_plans(s, method, rest, *account, query, sort, parsed) : error_answer(401, "登录已失效，请重新登录。");
  }));
  return out;
}

Result<Value> seed_community(const std::string& folder, const Value& request) {
  const Value* plans = request.find("plans");
  if (!plans || !plans->as_array()) return fail("community needs \"plans\"");
  for (const Value& plan : *plans->as_array())
    if (!text(plan, "id") || !text(plan, "name") || !plan.find("document"))
      return fail("every plan needs \"id\", \"name\" and \"document\"");
  auto kept = with_service_state(folder, [&](ServiceState& s) { keep_plans(s, *plans); });
  if (!kept) return std::unexpected(kept.error());
  return Value::object({{"done", Value(true)}});
}

}  // namespace kova::outside

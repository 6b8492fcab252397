// The bindings and route-profile records: their JSON form and the document rules.
#include <gtest/gtest.h>

#include "documents/bindings.h"
#include "documents/document_validation.h"
#include "documents/route_profiles.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using json::Value;
using kova::testing::shown;

constexpr const char* kPreset = "6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f";

std::string binding_text(const std::string& extra = "", const std::string& priority = "5") {
  return std::string(R"({"preset_id":")") + kPreset +
         R"(","enabled":true,"auto_apply":true,"preset_revision_policy":"next_session_latest",)" +
         extra + R"("conflict_priority":)" + priority + "}";
}

std::string bindings_text(const std::string& members) {
  return R"({"schema_version":1,"revision":3,"bindings":{)" + members + "}}";
}

std::string bindings_verdict(const std::string& text) {
  auto bindings = bindings_from_text(text);
  if (!bindings) return shown(bindings.error());
  auto ok = validate_bindings(*bindings);
  return ok ? "ok" : shown(ok.error());
}

TEST(BindingsTest, ABindingIsWrittenWithEveryMemberItsAbsentProfilesAsNull) {
  auto read = bindings_from_text(bindings_text(R"("g1":)" + binding_text()));
  ASSERT_TRUE(read) << shown(read.error());
  EXPECT_EQ(
      json::write_compact(bindings_json(*read)),
      R"({"schema_version":1,"revision":3,"bindings":{"g1":{"preset_id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f",)"
      R"("enabled":true,"auto_apply":true,"preset_revision_policy":"next_session_latest",)"
      R"("route_profile_id":null,"source_route_profile_id":null,"output_profile_id":null,"conflict_priority":5}}})");
}

TEST(BindingsTest, DecodingAndRulesTable) {
  const std::string id128(128, 'g');
  std::string cjk43;
  for (int i = 0; i < 43; ++i) cjk43 += "游";  // 129 bytes
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // "ok" or the start of the refusal
  };
  const Case cases[] = {
      {"priority 0", bindings_text(R"("g":)" + binding_text("", "0")), "ok"},
      {"priority 255", bindings_text(R"("g":)" + binding_text("", "255")), "ok"},
      {"priority 256", bindings_text(R"("g":)" + binding_text("", "256")),
       "invalid_json: invalid value: integer `256`, expected u8"},
      {"priority -1", bindings_text(R"("g":)" + binding_text("", "-1")),
       "invalid_json: invalid value: integer `-1`"},
      {"priority 1.5", bindings_text(R"("g":)" + binding_text("", "1.5")),
       "invalid_json: invalid type: floating point"},
      {"policy latest",
       bindings_text(
           R"("g":{"preset_id":")" + std::string(kPreset) +
           R"(","enabled":true,"auto_apply":true,"preset_revision_policy":"latest","conflict_priority":1})"),
       "invalid_json: unknown variant `latest`, expected `next_session_latest`"},
      {"policy as a one-member object",
       bindings_text(
           R"("g":{"preset_id":")" + std::string(kPreset) +
           R"(","enabled":true,"auto_apply":true,"preset_revision_policy":{"next_session_latest":null},)"
           R"("conflict_priority":1})"),
       "ok"},
      {"an extra member", R"({"schema_version":1,"revision":0,"bindings":{},"comment":"x"})",
       "invalid_json: unknown field `comment`, expected one of `schema_version`, `revision`, "
       "`bindings`"},
      {"bindings as an array", R"({"schema_version":1,"revision":0,"bindings":[]})",
       "invalid_json: invalid type: sequence"},
      {"schema 2", R"({"schema_version":2,"revision":0,"bindings":{}})",
       "unsupported_schema: 绑定 sidecar 版本或大小不支持"},
      {"an id of 128 bytes", bindings_text("\"" + id128 + "\":" + binding_text()), "ok"},
      {"an id of 129 bytes", bindings_text("\"" + cjk43 + "\":" + binding_text()),
       "invalid_binding: 游戏/预设/路由身份无效"},
      {"an id with a tab", bindings_text(R"("a\tb":)" + binding_text()),
       "invalid_binding: 游戏/预设/路由身份无效"},
      {"an id with U+0085", bindings_text(R"("a\u0085b":)" + binding_text()),
       "invalid_binding: 游戏/预设/路由身份无效"},
      {"an id with a leading space", bindings_text(R"(" g":)" + binding_text()), "ok"},
      {"an empty id", bindings_text(R"("":)" + binding_text()),
       "invalid_binding: 游戏/预设/路由身份无效"},
      {"a nil profile",
       bindings_text(R"("g":)" +
                     binding_text(R"("output_profile_id":"00000000000000000000000000000000",)")),
       "invalid_binding: 游戏/预设/路由身份无效"},
      {"profile ids braced and upper case",
       bindings_text(
           R"("g":)" +
           binding_text(R"("route_profile_id":"{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}",)")),
       "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = bindings_verdict(c.text);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
  }
}

TEST(BindingsTest, TheSameGameTwiceKeepsTheLaterEntryAndAtMost256Pass) {
  auto read = bindings_from_text(
      bindings_text(R"("g":)" + binding_text("", "1") + R"(,"g":)" + binding_text("", "9")));
  ASSERT_TRUE(read) << shown(read.error());
  ASSERT_EQ(read->bindings.size(), 1u);
  EXPECT_EQ(read->bindings.at("g").conflict_priority, 9);

  Bindings many;
  for (int i = 0; i < 256; ++i) many.bindings["game-" + std::to_string(i)] = read->bindings.at("g");
  EXPECT_TRUE(validate_bindings(many));
  many.bindings["game-256"] = read->bindings.at("g");
  EXPECT_EQ(shown(validate_bindings(many).error()),
            "unsupported_schema: 绑定 sidecar 版本或大小不支持");
}

TEST(BindingsTest, TheSaveRequestNeedsItsExpectedRevision) {
  auto bindings = *json::parse(bindings_text(""));
  Value request = Value::object({{"bindings", bindings}});
  json::forget_positions(request);
  EXPECT_EQ(shown(bindings_save_request_from_json(request).error()),
            "invalid_json: missing field `expected_revision`");
}

RouteProfile profile(std::string name = "实时路由配置") {
  RouteProfile p;
  p.id = *parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  p.name = std::move(name);
  p.source_endpoint_id = "{0.0.0.00000000}.{virtual}";
  p.output_endpoint_id = "{0.0.0.00000000}.{speakers}";
  p.created_unix_ms = p.updated_unix_ms = 1000;
  return p;
}

std::string profile_verdict(const RouteProfile& p) {
  auto ok = validate_route_profile_identity(p);
  return ok ? "ok" : shown(ok.error());
}

TEST(RouteProfilesTest, ProfileRulesTable) {
  const std::string bad_identity = "invalid_route_profile: 实时路由配置身份、版本或名称无效";
  const std::string bad_endpoints =
      "invalid_route_profile: 实时路由必须包含两个不同且安全的播放端点 ID";
  std::string cjk80;
  for (int i = 0; i < 80; ++i) cjk80 += "路";
  const auto edited = [](auto edit) {
    RouteProfile p = profile();
    edit(p);
    return p;
  };
  struct Case {
    const char* what;
    RouteProfile p;
    std::string expected;
  };
  const Case cases[] = {
      {"valid", profile(), "ok"},
      {"80 three-byte characters", profile(cjk80), "ok"},
      {"81 characters", profile(cjk80 + "路"), bad_identity},
      {"leading space", profile(" a"), bad_identity},
      {"trailing ideographic space", profile("a\u3000"), bad_identity},
      {"a tab", profile("a\tb"), bad_identity},
      {"a space inside", profile("a b"), "ok"},
      {"revision 0", edited([](RouteProfile& p) { p.revision = 0; }), bad_identity},
      {"schema 2", edited([](RouteProfile& p) { p.schema_version = 2; }), bad_identity},
      {"equal endpoints",
       edited([](RouteProfile& p) { p.output_endpoint_id = p.source_endpoint_id; }), bad_endpoints},
      {"empty endpoint", edited([](RouteProfile& p) { p.source_endpoint_id.clear(); }),
       bad_endpoints},
      {"2048 bytes", edited([](RouteProfile& p) { p.source_endpoint_id = std::string(2048, 'e'); }),
       "ok"},
      {"2049 bytes", edited([](RouteProfile& p) { p.source_endpoint_id = std::string(2049, 'e'); }),
       bad_endpoints},
      {"updated before created", edited([](RouteProfile& p) { p.updated_unix_ms = 999; }),
       "invalid_route_profile: 路由配置更新时间不能早于创建时间"},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_verdict(c.p), c.expected) << c.what;
}

TEST(RouteProfilesTest, KeysAreReadAsIdentitiesAndHeldToTheirProfiles) {
  const std::string body = json::write_compact(route_profile_json(profile()));
  const auto document = [&](const std::string& key) {
    return R"({"schema_version":1,"revision":1,"profiles":{")" + key + R"(":)" + body + "}}";
  };
  auto upper = route_profiles_from_text(document("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
  ASSERT_TRUE(upper) << shown(upper.error());
  EXPECT_TRUE(validate_route_profiles(*upper));
  EXPECT_EQ(json::write_compact(route_profiles_json(*upper)),
            document("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));

  auto other = route_profiles_from_text(document("11111111-2222-4333-8444-555555555555"));
  ASSERT_TRUE(other);
  EXPECT_EQ(shown(validate_route_profiles(*other).error()),
            "identity_mismatch: 实时路由配置索引与内容 UUID 不同");

  EXPECT_TRUE(shown(route_profiles_from_text(document("not-a-uuid")).error())
                  .starts_with("invalid_json: UUID parsing failed"));
}

}  // namespace
}  // namespace kova::audio

// The update source's configuration and the manifest's acceptance rules.
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "json/json.h"
#include "update/component_folder.h"
#include "unit/update/component_fixture.h"
#include "update/component_manifest.h"

namespace kova::update {
namespace {

using namespace testing;

TEST(ComponentUpdateConfig, ReadsTheSourceOrSaysWhatIsWrong) {
  const std::string key = maker_public_key_base64();
  struct Case {
    json::Value value;
    std::string expected;  // "" none, "ok" a source, else the message
  };
  const std::string not_plain = "组件更新地址必须是无凭据、无查询参数的 HTTPS 地址。";
  const std::vector<Case> cases{
      {json::Value("text"), ""},
      {config_entry("  ", " "), ""},
      {json::Value::object({{"endpoint", json::Value(7)}}), ""},
      {config_entry(kEndpoint, key), "ok"},
      {config_entry(std::string(" HTTPS://service.kova.example/x.json\n"), key), "ok"},
      {config_entry(kEndpoint, ""), "组件更新公钥格式无效。"},
      {config_entry(kEndpoint, "bm90IGEga2V5"), "组件更新公钥格式无效。"},
      {config_entry("", key), "组件更新地址无效。"},
      {config_entry("not a url", key), "组件更新地址无效。"},
      {config_entry("http://service.kova.example/x.json", key), not_plain},
      {config_entry("https://user@service.kova.example/x.json", key), not_plain},
      {config_entry("https://:pw@service.kova.example/x.json", key), not_plain},
      {config_entry("https://service.kova.example/x.json?a=1", key), not_plain},
      {config_entry("https://service.kova.example/x.json#f", key), not_plain},
  };
  for (const Case& c : cases) {
    auto config = component_update_config(&c.value);
    const std::string got = !config ? config.error().message : *config ? "ok" : "";
    EXPECT_EQ(got, c.expected) << json::write_compact(c.value);
  }
  EXPECT_FALSE(component_update_config(nullptr)->has_value());
}

TEST(ComponentUpdateConfig, TheShippedSourceReadsWithTheMakersTestKey) {
  const auto record = config::build_app_record();
  auto config = component_update_config(record.component_settings.find("livePlayerUpdate"));
  ASSERT_TRUE(config && *config) << (config ? "" : config.error().message);
  EXPECT_EQ((*config)->endpoint.path, "/updates/component/test.json");
  // The test build ships the public half of the simulated maker's component key.
  EXPECT_EQ((*config)->public_key.key_id, maker_config().public_key.key_id);
  EXPECT_EQ((*config)->public_key.key, maker_config().public_key.key);
}

TEST(ComponentManifest, TakesExactlyItsKeys) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: valid
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"version":"1.4.0","url":"u","sha256":"s","signature":"g","notes":"n"})", nullptr},
           {R"({"version":"1.4.0","url":"u","sha256":"s","signature":"g"})", nullptr},
           {R"({"version":"1.4.0","url":"u","sha256":"s","signature":"g","notes":null})", nullptr},
           {R"({"version":"1.4.0","url":"u","sha256":"s","signature":"g","extra":1})", "unknown field `extra`"},
           {R"({"version":"1.4.0","version":"1.4.0","url":"u","sha256":"s","signature":"g"})",
            "duplicate field `version`"},
           {R"({"version":"1.4.0","url":"u","sha256":"s"})", "missing field `signature`"},
           {R"({"version":1,"url":"u","sha256":"s","signature":"g"})", "invalid type for field `version`: expected a string"},
           {R"([])", "invalid type: expected a manifest object"},
       }) {
    auto manifest = parse_component_manifest(c.text);
    if (!c.error) {
      EXPECT_TRUE(manifest) << c.text;
    } else {
      ASSERT_FALSE(manifest) << c.text;
      EXPECT_EQ(manifest.error().message, c.error);
    }
  }
  EXPECT_FALSE(parse_component_manifest("{").has_value());
}

TEST(ComponentManifest, AcceptanceRulesInTheirOrder) {
  const std::string bytes = "package";
  const auto endpoint = *storage::parse_url(kEndpoint);
  const std::string good_url = "https://service.kova.example/p.zip";
  struct Case {
    std::string version, url, sha256, signature;
    std::string expected;  // "" accepted
  };
  const std::string hex(64, 'a');
  const std::string sig = signature_base64(bytes, version_comment("1.4.0"));
  const std::string origin_refused = "组件包必须来自固定发布站点的 HTTPS 地址。";
  const std::vector<Case> cases{
      {"1.4.0", good_url, hex, sig, ""},
      {"1.4.0", "https://SERVICE.kova.example:443/p.zip?x=1", std::string(64, 'F'), sig, ""},
      {"1.4.0-rc.1", good_url, hex, signature_base64(bytes, version_comment("1.4.0-rc.1")),
       "组件更新不接受预发布版本。"},
      {"1.4.0+build.7", good_url, hex, signature_base64(bytes, version_comment("1.4.0+build.7")), ""},
      {"v1.4.0", good_url, hex, sig, "组件版本号无效。"},
      {"1.04.0", good_url, hex, sig, "组件版本号无效。"},
      {"1.4.0", "::", hex, sig, "组件包地址无效。"},
      {"1.4.0", "http://service.kova.example/p.zip", hex, sig, origin_refused},
      {"1.4.0", "https://other.kova.example/p.zip", hex, sig, origin_refused},
      {"1.4.0", "https://service.kova.example:8443/p.zip", hex, sig, origin_refused},
      {"1.4.0", "https://me@service.kova.example/p.zip", hex, sig, origin_refused},
      {"1.4.0", "https://service.kova.example/p.zip#f", hex, sig, origin_refused},
      {"1.4.0", good_url, std::string(63, 'a'), sig, "组件包 SHA-256 格式无效。"},
      {"1.4.0", good_url, std::string(65, 'a'), sig, "组件包 SHA-256 格式无效。"},
      {"1.4.0", good_url, std::string(63, 'a') + "g", sig, "组件包 SHA-256 格式无效。"},
      {"1.4.0", good_url, hex, "not base64!", "组件包签名编码无效。"},
      {"1.4.0", good_url, hex, storage::base64_encode(std::string("\xff\xfe")), "组件包签名编码无效。"},
      {"1.4.0", good_url, hex, storage::base64_encode(std::string("just text")), "组件包签名无效。"},
      {"1.4.0", good_url, hex, signature_base64(bytes, "timestamp:1 file:x version:1.4.0"),
       "组件包签名未绑定清单版本。"},
      {"1.4.0", good_url, hex, signature_base64(bytes, "timestamp:1\tversion: 1.4.0"), "组件包签名未绑定清单版本。"},
      {"1.4.0", good_url, hex, signature_base64(bytes, "version:1.4.1"), "组件包签名未绑定清单版本。"},
      {"1.4.0", good_url, hex, signature_base64(bytes, "version:1.4.0"), ""},
  };
  for (const Case& c : cases) {
    auto checked = check_component_manifest(Manifest{c.version, c.url, c.sha256, c.signature, std::nullopt}, endpoint);
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.expected) << c.version << " " << c.url;
  }
}

TEST(ComponentManifest, SameManifestIgnoresNotesAndDigestCase) {
  const Manifest a{"1.4.0", "https://h/p.zip", std::string(64, 'a'), "sig", "one"};
  Manifest b = a;
  b.notes = "two";
  b.sha256 = std::string(64, 'A');
  EXPECT_TRUE(same_component_manifest(a, b));
  for (auto change : {&Manifest::version, &Manifest::url, &Manifest::signature}) {
    Manifest c = a;
    c.*change += "x";
    EXPECT_FALSE(same_component_manifest(a, c));
  }
}

TEST(ComponentVersions, ComparedWithTheInstalledOne) {
  struct Case {
    const char* manifest;
    std::optional<std::string> installed;
    bool intact;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"1.4.0", std::nullopt, false, "available 可以下载并安装组件。"},
      {"1.4.0", "1.4.0", true, "up_to_date 当前组件已是最新版本。"},
      {"1.4.0", "1.4.0", false, "available 可以下载并修复组件安装。"},
      {"1.4.1", "1.4.0", true, "available 发现组件新版本。"},
      {"1.4.0+b.2", "1.4.0+b.1", true, "available 发现组件新版本。"},
      {"1.3.9", "1.4.0", true, "更新源版本 1.3.9 低于本地版本 1.4.0，已拒绝降级。"},
      {"1.3.9", "1.4.0", false, "更新源版本 1.3.9 低于本地版本 1.4.0，已拒绝降级。"},
      {"1.4.0", "\xEF\xBB\xBF" "1.4.0", true, "本地组件版本号无效。"},
      {"1.4.0", "garbage", true, "本地组件版本号无效。"},
  };
  for (const Case& c : cases) {
    auto verdict = compare_component_versions(*parse_semver(c.manifest), c.installed, c.intact);
    EXPECT_EQ(verdict ? verdict->phase + " " + verdict->message : verdict.error().message, c.expected)
        << c.manifest << " vs " << c.installed.value_or("none");
  }
}

}  // namespace
}  // namespace kova::update

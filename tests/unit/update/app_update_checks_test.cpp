// The application updater's pins: the source configuration, release URLs and origins,
// the version bound into the signature, the package re-check before an install, and
// the version rule.
#include <gtest/gtest.h>

#include "json/json.h"
#include "unit/update/app_update_fixture.h"

namespace kova::update {
namespace {

using namespace testing;
using kova::testing::RawZipEntry;
using kova::testing::write_raw_zip;

std::string refusal_of(const Result<void>& result) { return result ? std::string() : result.error().message; }

json::Value with(json::Value entry, std::string key, json::Value value) {
  entry.insert(std::move(key), std::move(value));
  return entry;
}

json::Value with_endpoints(std::initializer_list<json::Value> endpoints) {
  return with(shipped_updater_entry(), "endpoints", json::Value::array(endpoints));
}

TEST(UpdateSourceConfig, RefusesRelaxedProtectionAndAnythingButOneHttpsSourceWithAKey) {
  const std::string protection = "更新配置不允许关闭传输、证书或版本保护。";
  const std::string one_source = "更新源必须配置一个 HTTPS 地址与签名公钥。";
  const std::string not_plain = "更新地址必须为无凭据、查询参数或片段的 HTTPS 地址。";
  const json::Value shipped = shipped_updater_entry();
  json::Value no_endpoints = shipped;
  no_endpoints.as_object()->erase(std::remove_if(no_endpoints.as_object()->begin(), no_endpoints.as_object()->end(),
                                                 [](const auto& m) { return m.key == "endpoints"; }),
                                  no_endpoints.as_object()->end());
  struct Case {
    const char* what;
    json::Value entry;
    std::string expected;  // "" not configured, "ok" a source, else the message
  };
  const std::vector<Case> cases{
      {"shipped", shipped, "ok"},
      {"camel-case switch off", with(shipped, "dangerousAcceptInvalidCerts", json::Value(false)), "ok"},
      {"switch as the string true", with(shipped, "allowDowngrades", json::Value("true")), "ok"},
      {"kebab-case switch on", with(shipped, "dangerous-accept-invalid-certs", json::Value(true)), protection},
      {"camel-case transport on", with(shipped, "dangerousInsecureTransportProtocol", json::Value(true)), protection},
      {"kebab-case downgrades on", with(shipped, "allow-downgrades", json::Value(true)), protection},
      {"switch before a missing source",
       with(with_endpoints({}), "dangerousAcceptInvalidHostnames", json::Value(true)), protection},
      {"no endpoints", no_endpoints, ""},
      {"empty endpoints", with_endpoints({}), ""},
      {"endpoints not an array", with(shipped, "endpoints", json::Value(kAppEndpoint)), ""},
      {"two endpoints", with_endpoints({json::Value(kAppEndpoint), json::Value(kAppEndpoint)}), one_source},
      {"no key", with(shipped, "pubkey", json::Value("  ")), one_source},
      {"key not text", with(shipped, "pubkey", json::Value(7)), one_source},
      {"endpoint not text", with_endpoints({json::Value(7)}), "更新地址无效。"},
      {"endpoint not a URL", with_endpoints({json::Value("not a url")}), "更新地址无效。"},
      {"plain HTTP", with_endpoints({json::Value("http://service.kova.example/updates/app/test.json")}), not_plain},
      {"lone question mark", with_endpoints({json::Value(std::string(kAppEndpoint) + "?")}), not_plain},
      {"lone number sign", with_endpoints({json::Value(std::string(kAppEndpoint) + "#")}), not_plain},
      {"user without password", with_endpoints({json::Value("https://u@service.kova.example/x.json")}), not_plain},
      {"password only", with_endpoints({json::Value("https://:p@service.kova.example/x.json")}), not_plain},
      {"key not Base64", with(shipped, "pubkey", json::Value("not a key")), "更新公钥格式无效。"},
      {"key not a minisign key", with(shipped, "pubkey", json::Value("bm90IGEga2V5")), "更新公钥格式无效。"},
  };
  for (const Case& c : cases) {
    auto config = check_update_source_config(&c.entry);
    const std::string got = !config ? config.error().message : *config ? "ok" : "";
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_FALSE(*check_update_source_config(nullptr));
  json::Value padded = with(shipped, "pubkey", json::Value("\n " + *shipped.find("pubkey")->as_string() + "  "));
  EXPECT_EQ((*check_update_source_config(&padded))->public_key, *shipped.find("pubkey")->as_string());
}

TEST(UpdateRecordCheck, PackageFromTheEndpointsOriginWithABoundedSignature) {
  const UpdateSourceConfig source = app_source();
  const std::string not_plain = "更新地址必须为无凭据、查询参数或片段的 HTTPS 地址。";
  const std::string other_site = "更新包地址不属于已固定的发布站点。";
  struct Case {
    const char* what;
    std::string url;
    std::string expected;
  };
  const std::string base = "https://service.kova.example/updates/app/packages/Kova_0.1.124_x64-setup.zip";
  for (const Case& c : std::vector<Case>{
           {"same origin", base, ""},
           {"explicit 443", "https://service.kova.example:443/p/Kova.zip", ""},
           {"host in capitals", "https://SERVICE.kova.example/p/Kova.zip", ""},
           {"other port", "https://service.kova.example:8443/p/Kova.zip", other_site},
           {"other subdomain", "https://mirror.service.kova.example/p/Kova.zip", other_site},
           {"mirror host", "https://mirror.kova.example/p/Kova.zip", other_site},
           {"query", base + "?v=1", not_plain},
           {"lone question mark", base + "?", not_plain},
           {"fragment", base + "#x", not_plain},
           {"credentials", "https://u:p@service.kova.example/p/Kova.zip", not_plain},
           {"plain HTTP", "http://service.kova.example/p/Kova.zip", not_plain},
           {"no URL", "Kova.zip", not_plain},
       }) {
    AppRelease release{"0.1.124", std::nullopt, std::nullopt, c.url, "c2lnbmF0dXJl"};
    EXPECT_EQ(refusal_of(check_update_record(release, source)), c.expected) << c.what;
  }
  AppRelease release{"0.1.124", std::nullopt, std::nullopt, base, std::string(8192, 'A')};
  EXPECT_EQ(refusal_of(check_update_record(release, source)), "");
  release.signature = std::string(8193, 'A');
  EXPECT_EQ(refusal_of(check_update_record(release, source)), "发布清单中的签名无效。");
  release.signature.clear();
  EXPECT_EQ(refusal_of(check_update_record(release, source)), "发布清单中的签名无效。");
}

TEST(TrustedComment, TheFirstVersionFieldNamesTheReleaseExactly) {
  const std::string unbound = "签名未绑定当前版本，已拒绝更新包。";
  const auto file = [](const std::string& trusted_line) {
    return storage::base64_encode("untrusted comment: x\nRUQAAAAA\r\n" + trusted_line + "\r\nR0xPQkFM\n");
  };
  struct Case {
    const char* what;
    std::string signature;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"time stamp, file, version", file("trusted comment: " + app_comment("0.1.124")), ""},
           {"version alone", file("trusted comment: version:0.1.124"), ""},
           {"real signature file", app_signature("bytes", app_comment("0.1.124")), ""},
           {"trailing blank", file("trusted comment: version:0.1.124 "), unbound},
           {"first version field differs", file("trusted comment: version:0.1.125\tversion:0.1.124"), unbound},
           {"no version field", file("trusted comment: timestamp:1\tfile:x"), unbound},
           {"no blank after the colon", file("trusted comment:version:0.1.124"), unbound},
           {"another version", file("trusted comment: version:0.1.12"), unbound},
           {"not Base64", "not base64!", "签名内容无效。"},
           {"not UTF-8", storage::base64_encode(std::string("\xff\xfe")), "签名内容无效。"},
       })
    EXPECT_EQ(refusal_of(read_trusted_comment(c.signature, "0.1.124")), c.expected) << c.what;
}

TEST(UpdatePackageVerification, SignedByTheKeyAndHoldingExactlyThatVersionsInstaller) {
  const UpdateSourceConfig source = app_source();
  const std::string bytes = installer_package("0.1.124");
  const AppRelease release = signed_release(bytes, "0.1.124");
  EXPECT_EQ(refusal_of(verify_update_package(bytes, release, source)), "");

  const std::string signature_failed = "暂存更新包签名校验失败，当前版本未改变。";
  struct SignatureCase {
    const char* what;
    std::string signature;
    std::string expected;
  };
  const std::string comment = app_comment("0.1.124");
  for (const SignatureCase& c : std::vector<SignatureCase>{
           {"legacy, right key", app_signature(bytes, comment, app_key(), true), signature_failed},
           {"foreign key", app_signature(bytes, comment, foreign_key()), signature_failed},
           {"other bytes", app_signature(bytes + "x", comment), signature_failed},
           {"other version bound", app_signature(bytes, app_comment("0.1.125")), "签名未绑定当前版本，已拒绝更新包。"},
           {"not a signature file", storage::base64_encode("trusted comment: version:0.1.124\n"),
            "更新签名格式无效。"},
       }) {
    AppRelease changed = release;
    changed.signature = c.signature;
    EXPECT_EQ(refusal_of(verify_update_package(bytes, changed, source)), c.expected) << c.what;
  }
  EXPECT_EQ(refusal_of(verify_update_package(bytes + "x", release, source)), signature_failed);
  EXPECT_EQ(refusal_of(verify_update_package("", release, source)), "更新包大小无效，当前版本未改变。");
  AppRelease mirrored = release;
  mirrored.url = "https://mirror.kova.example/Kova.zip";
  EXPECT_EQ(refusal_of(verify_update_package(bytes, mirrored, source)), "更新包地址不属于已固定的发布站点。");
  UpdateSourceConfig bad_key = source;
  bad_key.public_key = "bm90IGEga2V5";
  EXPECT_EQ(refusal_of(verify_update_package(bytes, release, bad_key)), "更新公钥格式无效。");
}

TEST(UpdatePackageVerification, ArchiveLayout) {
  const UpdateSourceConfig source = app_source();
  const std::string installer = app_installer_name("0.1.124");
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"deflated installer", write_raw_zip({{.name = installer, .data = "MZ", .deflate = true}}), ""},
           {"not a ZIP", "MZ plain installer", "更新包不是有效的 NSIS ZIP，当前版本未改变。"},
           {"second entry", write_raw_zip({{.name = installer, .data = "MZ"}, {.name = "readme.txt", .data = "r"}}),
            "更新包必须只包含一个 NSIS 安装器。"},
           {"no entry", write_raw_zip({}), "更新包必须只包含一个 NSIS 安装器。"},
           {"encrypted", write_raw_zip({{.name = installer, .data = "MZ", .encrypted = true}}), "更新包目录读取失败。"},
           {"bzip2", write_raw_zip({{.name = installer, .data = "MZ", .method = 12}}), "更新包目录读取失败。"},
           {"other letter case", write_raw_zip({{.name = "kova_0.1.124_x64-setup.exe", .data = "MZ"}}),
            "更新包内安装器名称、版本或大小不符。"},
           {"inside a folder", write_raw_zip({{.name = "setup/" + installer, .data = "MZ"}}),
            "更新包内安装器名称、版本或大小不符。"},
           {"other version", write_raw_zip({{.name = app_installer_name("0.1.125"), .data = "MZ"}}),
            "更新包内安装器名称、版本或大小不符。"},
           {"empty installer", write_raw_zip({{.name = installer, .data = ""}}), "更新包内安装器名称、版本或大小不符。"},
       }) {
    const AppRelease release = signed_release(c.bytes, "0.1.124");
    EXPECT_EQ(refusal_of(verify_update_package(c.bytes, release, source)), c.expected) << c.what;
  }
}

TEST(ReleaseVersionRule, NewerWithoutPreReleaseAndBuildMetadataBreaksTies) {
  struct Case {
    const char* release;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {"0.1.124", true},
           {"1.0.0", true},
           {"0.1.123", false},
           {"0.1.122", false},
           {"0.0.999", false},
           {"0.2.0-rc.1", false},
           {"9.0.0-alpha", false},
           {"0.1.123+build.1", true},
           {"0.1.124+build.1", true},
           {"not a version", false},
       })
    EXPECT_EQ(is_newer_release("0.1.123", c.release), c.newer) << c.release;
  EXPECT_FALSE(is_newer_release("0.1.123+build.2", "0.1.123+build.1"));
  EXPECT_TRUE(is_newer_release("0.1.123+build.1", "0.1.123+build.2"));
  EXPECT_TRUE(is_newer_release("0.1.123+build.9", "0.1.123+build.10"));
}

}  // namespace
}  // namespace kova::update

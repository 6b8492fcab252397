// Signatures the minisign tool made (tests/fixtures/minisign): both updaters accept its
// pre-hashed signature and refuse its legacy one, another key's, and one whose trusted
// comment was edited after signing, so a misreading the project's own signer shares
// with the verifier cannot pass.
#include <gtest/gtest.h>

#include <string>

#include "storage/base64.h"
#include "storage/sha256.h"
#include "storage/url.h"
#include "support/sim_test.h"
#include "update/app_update_checks.h"
#include "update/component_package.h"
#include "update/minisign.h"

namespace kova::update {
namespace {

std::string tool_fixture(const std::string& name) { return kova::testing::read_host_file(kova::testing::fixture_file("minisign/" + name)); }

std::string tool_refusal_of(const Result<void>& result) { return result ? std::string() : result.error().message; }

TEST(MinisignToolSignatures, EachUpdaterAcceptsOnlyThePrehashedSignatureOfItsKey) {
  const std::string package = tool_fixture("package.bin");
  const std::string key_file = tool_fixture("maker.pub");
  const auto key = parse_minisign_public_key(key_file);
  ASSERT_TRUE(key);
  const ComponentUpdateConfig component_source{*storage::parse_url("https://service.kova.example/updates/component.json"),
                                               *key};
  const UpdateSourceConfig app_source{*storage::parse_url("https://service.kova.example/updates/app/test.json"),
                                      storage::base64_encode(key_file)};
  struct Case {
    const char* signature;
    std::string component_refusal;
    std::string app_refusal;
  };
  const Case cases[] = {
      {"prehashed.minisig", "", ""},
      {"legacy.minisig", "组件包签名校验失败，旧组件未改变。", "暂存更新包签名校验失败，当前版本未改变。"},
      {"other-key.minisig", "组件包签名校验失败，旧组件未改变。", "暂存更新包签名校验失败，当前版本未改变。"},
      {"edited-comment.minisig", "组件包签名校验失败，旧组件未改变。", "暂存更新包签名校验失败，当前版本未改变。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    const std::string signature = storage::base64_encode(tool_fixture(c.signature));
    const Manifest manifest{"1.4.0", "https://service.kova.example/updates/component/packages/ZoroRarudiVare-1.4.0.zip",
                            storage::sha256_upper_hex(package), signature, "notes"};
    EXPECT_EQ(tool_refusal_of(verify_component_package(package, manifest, component_source)), c.component_refusal);
    const AppRelease release{"1.4.0", "notes", std::nullopt,
                             "https://service.kova.example/updates/app/packages/Kova_1.4.0_x64-setup.zip", signature};
    EXPECT_EQ(tool_refusal_of(verify_update_package(package, release, app_source)), c.app_refusal);
  }
  // The tool's file reads field by field as the verifier reads it.
  const auto parsed = parse_minisign_signature(tool_fixture("prehashed.minisig"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->algorithm, "ED");
  EXPECT_EQ(parsed->key_id, key->key_id);
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1750000000\tfile:Kova_1.4.0_x64-setup.zip\tversion:1.4.0");
  EXPECT_EQ(parse_minisign_signature(tool_fixture("legacy.minisig"))->algorithm, "Ed");
  // One byte of the package changed: no signature of the tool verifies.
  std::string changed = package;
  changed.back() ^= 1;
  EXPECT_FALSE(minisign_verifies(*key, *parsed, changed));
  EXPECT_TRUE(minisign_verifies(*key, *parsed, package));
}

}  // namespace
}  // namespace kova::update

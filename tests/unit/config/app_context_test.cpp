// The compiled-in record: identity, the main window, the component settings and how
// they read, and the context handed to the shell.
#include <gtest/gtest.h>

#include "config/app_context.h"

namespace kova::config {
namespace {

TEST(AppRecord, IdentityAndMainWindow) {
  const AppRecord record = build_app_record();
  EXPECT_EQ(record.product_name, "Kova");
  EXPECT_EQ(record.identifier, "com.vendrel.brumel");
  EXPECT_EQ(record.version, "0.1.123");
  EXPECT_EQ(record.package_version, (PackageVersion{0, 1, 123}));
  EXPECT_EQ(record.frontend_dist, "../src");
  const MainWindowSettings& w = record.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kova");
  EXPECT_EQ(w.entry, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440u, 900u));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1180u, 760u));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
}

TEST(AppRecord, VersionTextParsesOnlyAsThreeNumbers) {
  EXPECT_EQ(parse_package_version("10.20.30"), (PackageVersion{10, 20, 30}));
  for (std::string_view bad : {"", "0.1", "0.1.123.4", "0.1.x", "0.01.1", "0.1.-1", "v0.1.1", "0.1.1-beta", "0..1"})
    EXPECT_EQ(parse_package_version(bad), std::nullopt) << bad;
}

TEST(AppRecord, ComponentSettingsOfThisBuild) {
  const AppRecord record = build_app_record();
  const std::string account = setting_text(record, "account", "endpoint");
  EXPECT_TRUE(account.starts_with("https://")) << account;
  EXPECT_TRUE(account.ends_with("/"));
  EXPECT_EQ(account.find('/', 8), account.size() - 1) << "the account address is a bare origin";
  EXPECT_FALSE(setting_flag(record, "account", "allowInsecureLocalhost"));
  EXPECT_EQ(setting_text(record, "livePlayerUpdate", "endpoint"), account + "updates/component/test.json");
  const json::Value* endpoints = setting_value(record, "updater", "endpoints");
  ASSERT_TRUE(endpoints && endpoints->is_array());
  ASSERT_EQ(endpoints->size(), 1u);
  EXPECT_EQ(*endpoints->at(0)->as_string(), account + "updates/app/test.json");
  for (auto [component, field] : {std::pair{"livePlayerUpdate", "publicKey"}, std::pair{"updater", "pubkey"}})
    EXPECT_EQ(setting_text(record, component, field).size(), 152u) << component;
  EXPECT_TRUE(setting_flag(record, "updater", "installEnabled"));
  EXPECT_TRUE(setting_flag(record, "updater", "requireSignedVersion"));
  for (std::string_view dangerous : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                                     "dangerousAcceptInvalidHostnames", "allowDowngrades", "allow-downgrades",
                                     "dangerous-accept-invalid-certs"})
    EXPECT_EQ(setting_value(record, "updater", dangerous), nullptr) << dangerous;
}

TEST(AppRecord, MissingOrMistypedSettingsReadAsNotSet) {
  AppRecord record;
  record.component_settings = json::Value::object(
      {{"account", json::Value::object({{"endpoint", json::Value(7)}, {"allowInsecureLocalhost", json::Value("true")}})},
       {"updater", json::Value("not an object")}});
  EXPECT_EQ(setting_text(record, "account", "endpoint"), "");
  EXPECT_FALSE(setting_flag(record, "account", "allowInsecureLocalhost"));
  EXPECT_EQ(setting_text(record, "account", "absent"), "");
  EXPECT_EQ(setting_text(record, "absent", "endpoint"), "");
  EXPECT_EQ(setting_value(record, "updater", "endpoints"), nullptr);
  EXPECT_FALSE(setting_flag(record, "updater", "installEnabled"));
}

TEST(AppContext, TheShellGetsTheHiddenMainWindowAndTheEmbeddedPage) {
  const AppContext context = build_context(embedded_asset_table());
  ASSERT_EQ(context.shell.windows.size(), 1u);
  const auto& window = context.shell.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1440u, 900u));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1180u, 760u));
  EXPECT_TRUE(window.centered);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(context.shell.identifier, "com.vendrel.brumel");
  const auto page = context.shell.asset("");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("lang=\"zh-CN\""), std::string::npos);
  ASSERT_TRUE(context.access);
  EXPECT_TRUE(check_shell_call(*context.access, "window.minimize", {"main", "main", true}));
  // Without a table nothing is served.
  EXPECT_EQ(build_app_context(AssetTable{}).asset(""), std::nullopt);
}

}  // namespace
}  // namespace kova::config

#include "config/app_context.h"

#include <charconv>

namespace kova::config {
namespace {

// The maker's service host; the three addresses share it.
constexpr std::string_view kServiceOrigin = "https://service.kova.example";

// Base64 of minisign public-key files (a comment line and a key line): the simulated
// maker's test keys, whose secret halves the outside test services sign with. A release
// build configures the maker's real keys.
constexpr std::string_view kComponentPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IGtvdmEgY29tcG9uZW50IGtleSBCNEFDNjJBOUY4RTJDQkUwICAKUldUZ3krTDRxV0tzdElVUStkNVM1"
    "MDRFdGNPb3NtMnNkaGJ3WUh4ZUhSQjNzaC9kUzFWTWJXMUkK";
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IGtvdmEgdXBkYXRlciBrZXkgNkEyN0MzNThENkFFODY2RSAgICAKUldSdWhxN1dXTU1uYXVJNkU0S1hP"
    "T2U3eDBjZ3htNmg2MVB2eVVDeXZWVXJmckQzbUlZb3lMbGUK";

json::Value component_settings() {
  const std::string origin(kServiceOrigin);
  json::Value account = json::Value::object();
  account.push("endpoint", json::Value(origin + "/"));
  account.push("allowInsecureLocalhost", json::Value(false));

  json::Value live_player = json::Value::object();
  live_player.push("endpoint", json::Value(origin + "/updates/component/test.json"));
  live_player.push("publicKey", json::Value(kComponentPublicKey));

  json::Value windows = json::Value::object();
  windows.push("installMode", json::Value("passive"));
  json::Value updater = json::Value::object();
  updater.push("endpoints", json::Value::array({json::Value(origin + "/updates/app/test.json")}));
  updater.push("pubkey", json::Value(kUpdaterPublicKey));
  updater.push("installEnabled", json::Value(true));
  updater.push("requireSignedVersion", json::Value(true));
  updater.push("windows", std::move(windows));

  json::Value all = json::Value::object();
  all.push("account", std::move(account));
  all.push("livePlayerUpdate", std::move(live_player));
  all.push("updater", std::move(updater));
  return all;
}

std::optional<unsigned> number_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PackageVersion> parse_package_version(std::string_view text) {
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = number_part(text.substr(0, first));
  const auto minor = number_part(text.substr(first + 1, second - first - 1));
  const auto patch = number_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return PackageVersion{*major, *minor, *patch};
}

AppRecord build_app_record() {
  AppRecord record;
  record.package_version = parse_package_version(record.version).value_or(PackageVersion{});
  record.description = "测得清楚，调得放心的游戏电脑助手";
  record.component_settings = component_settings();
  return record;
}

const json::Value* setting_value(const AppRecord& record, std::string_view component, std::string_view field) {
  const json::Value* settings = record.component_settings.find(component);
  if (!settings || !settings->is_object()) return nullptr;
  return settings->find(field);
}

std::string setting_text(const AppRecord& record, std::string_view component, std::string_view field) {
  const json::Value* value = setting_value(record, component, field);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : std::string();
}

bool setting_flag(const AppRecord& record, std::string_view component, std::string_view field) {
  const json::Value* value = setting_value(record, component, field);
  return value && value->as_bool().value_or(false);
}

AppContext build_context(AssetTable assets) {
  AppContext context;
  auto record = std::make_shared<const AppRecord>(build_app_record());
  auto provider = std::make_shared<const AssetProvider>(assets);
  context.record = record;
  context.access = std::make_shared<const AccessTable>(build_access_table());
  context.assets = provider;

  platform::shell::AppConfig& shell = context.shell;
  shell.identifier = record->identifier;
  shell.product_name = record->product_name;
  const MainWindowSettings& main = record->main_window;
  // Created hidden: the setup hook shows it unless the start is a hidden logon start.
  shell.windows.push_back({.label = main.label, .title = main.title, .url = main.entry, .width = main.width,
                           .height = main.height, .visible = main.visible, .min_width = main.min_width,
                           .min_height = main.min_height, .centered = main.centered,
                           .decorations = main.decorations, .shadow = main.shadow});
  shell.asset = [provider](std::string_view path) { return provider->serve(path); };
  shell.authorize_shell_call = [access = context.access](std::string_view operation, std::string_view window,
                                                         bool local_origin) {
    return check_shell_call(*access, operation, {window, window, local_origin});
  };
  // The page loads only its own files and talks only to its own host; this keeps a
  // text that slipped into the page as markup from running or reaching elsewhere.
  shell.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'";
  return context;
}

platform::shell::AppConfig build_app_context(AssetTable assets) { return build_context(assets).shell; }

}  // namespace kova::config

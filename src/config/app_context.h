#pragma once
// The application's compiled-in description of itself, and the context the desktop
// shell is built with: this record, the access table and the embedded front end.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "config/access_table.h"
#include "config/asset_provider.h"
#include "json/value.h"
#include "platform/shell.h"

namespace kova::config {

inline constexpr const char* kAppIdentifier = "com.vendrel.brumel";
inline constexpr const char* kProductName = "Kova";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kAppVersion = "0.1.123";

struct PackageVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  bool operator==(const PackageVersion&) const = default;
};

struct MainWindowSettings {
  std::string label = kMainWindowLabel;
  std::string title = kProductName;
  std::string entry = "index.html";
  unsigned width = 1440;
  unsigned height = 900;
  unsigned min_width = 1180;
  unsigned min_height = 760;
  bool centered = true;
  bool visible = false;
  // The page draws its own title bar and window buttons.
  bool decorations = false;
  bool shadow = true;
};

// Constant once built; read from any thread without a lock.
struct AppRecord {
  std::string product_name = kProductName;
  std::string main_binary_name = kProductName;
  std::string version = kAppVersion;
  std::string identifier = kAppIdentifier;
  // Parsed from `version` while the record is built.
  PackageVersion package_version;
  std::string package_name = "brumel";
  std::string authors = "you";
  std::string description;
  // Relative to the application's own folder; the build embeds it.
  std::string frontend_dist = "../src";
  MainWindowSettings main_window;
  std::array<std::string_view, 5> bundle_icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"};
  // Component name -> settings object ("account", "livePlayerUpdate", "updater").
  json::Value component_settings = json::Value::object();
};

// "0.1.123" -> {0, 1, 123}; nullopt for anything else.
std::optional<PackageVersion> parse_package_version(std::string_view text);

// The record of this build.
AppRecord build_app_record();

// Settings lookup: an absent component, an absent field or a field of another JSON
// type reads as not set (empty text, false, no list).
std::string setting_text(const AppRecord& record, std::string_view component, std::string_view field);
bool setting_flag(const AppRecord& record, std::string_view component, std::string_view field);
const json::Value* setting_value(const AppRecord& record, std::string_view component, std::string_view field);

// The built context: the shell's configuration plus the parts the program reads.
struct AppContext {
  platform::shell::AppConfig shell;
  std::shared_ptr<const AppRecord> record;
  std::shared_ptr<const AccessTable> access;
  std::shared_ptr<const AssetProvider> assets;
};

AppContext build_context(AssetTable assets);

// The context the desktop shell is built with (the shell's part of build_context).
platform::shell::AppConfig build_app_context(AssetTable assets);

}  // namespace kova::config

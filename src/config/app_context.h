#pragma once
// The generated application context: identifier, windows and the embedded front end.
#include <string_view>

#include "platform/shell.h"

namespace kova::config {

inline constexpr const char* kAppIdentifier = "com.kova.desktop";
inline constexpr const char* kProductName = "Kova";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kAppVersion = "0.1.0";

// The embedded front-end files by path; an empty table serves nothing.
struct AssetTable {
  std::function<std::optional<platform::shell::Asset>(std::string_view path)> find;
};

// The context the desktop shell is built with. Never fails.
platform::shell::AppConfig build_app_context(AssetTable assets);

}  // namespace kova::config

#include "config/app_context.h"

namespace kova::config {

platform::shell::AppConfig build_app_context(AssetTable assets) {
  platform::shell::AppConfig config;
  config.identifier = kAppIdentifier;
  config.product_name = kProductName;
  // The main window starts hidden; the setup hook shows it unless the start is a
  // hidden logon start.
  config.windows.push_back({.label = kMainWindowLabel, .title = kProductName, .url = "index.html",
                            .width = 1280, .height = 800, .visible = false});
  config.asset = assets.find ? assets.find : [](std::string_view) -> std::optional<platform::shell::Asset> {
    return std::nullopt;
  };
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'self'";
  return config;
}

}  // namespace kova::config
